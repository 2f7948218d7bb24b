#include "panel/handlers/page_defaults.h"

void CVirtualHandler::EnsureEndpointDefaults(int) {}
void CEMHandler::EnsureEndpointDefaults(int) {}
void CDTSSSHandler::EnsureEndpointDefaults(int) {}
void CDolbyHPVSHandler::EnsureEndpointDefaults(int) {}
void CMicInBeamFormingHandler::EnsureEndpointDefaults(int) {}
void CMicInAECHandler::EnsureEndpointDefaults(int) {}
void CMicInENCHandler::EnsureEndpointDefaults(int) {}
void CMicInBoostHandler::EnsureEndpointDefaults(int) {}
void CFlexBassHandler::EnsureEndpointDefaults(int) {}
