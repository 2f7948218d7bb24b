#include "panel/handlers/page_defaults.h"

void CVirtualHandler::EnsureEndpointDefaults(int) {}
void CKaraokeHandler::EnsureEndpointDefaults(int) {}
void CMicInKaraokeHandler::EnsureEndpointDefaults(int, int, int) {}
void CEMHandler::EnsureEndpointDefaults(int) {}
void CFlexBassHandler::EnsureEndpointDefaults(int) {}
