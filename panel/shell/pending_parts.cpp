#include "panel/shell/pending_parts.h"
