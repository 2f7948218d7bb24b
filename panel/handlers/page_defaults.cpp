#include "panel/handlers/page_defaults.h"

void CKaraokeHandler::EnsureEndpointDefaults(int) {}
void CMicInKaraokeHandler::EnsureEndpointDefaults(int, int, int) {}
