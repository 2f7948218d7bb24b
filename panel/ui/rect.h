// The rectangle the markup calls take: the window manager's RECT.
#pragma once

#include "platform/gui/user_types.h"
