// The start-up defaults routine of each page family: called once per endpoint that supports the family's
// feature, it writes the family's default settings on that endpoint when its switch cannot be read. Each
// family's pages bring the body; until then the routine leaves the endpoint as it is. The pages that are
// their own family are also their page's handler, answering its name until the page brings its logic.
#pragma once

#include "panel/handlers/eq_handler.h"
#include "panel/handlers/karaoke_handler.h"
#include "panel/handlers/matrix_decoder_handlers.h"
#include "panel/handlers/mic_karaoke_handler.h"
#include "panel/handlers/vexo_surround_handler.h"
#include "panel/shell/base_handler.h"

class CVirtualHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CEMHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CDTSSSHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CDolbyHPVSHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CMicInBeamFormingHandler : public CBaseHandler {
 public:
  CMicInBeamFormingHandler() : CBaseHandler(u"MicInBeamForming") {}
  static void EnsureEndpointDefaults(int code);
};
class CMicInAECHandler : public CBaseHandler {
 public:
  CMicInAECHandler() : CBaseHandler(u"MicInAECHandler") {}
  static void EnsureEndpointDefaults(int code);
};
class CMicInENCHandler : public CBaseHandler {
 public:
  CMicInENCHandler() : CBaseHandler(u"MicInENCHandler") {}
  static void EnsureEndpointDefaults(int code);
};
class CMicInBoostHandler : public CBaseHandler {
 public:
  CMicInBoostHandler() : CBaseHandler(u"MicInBoostHandler") {}
  static void EnsureEndpointDefaults(int code);
};
class CFlexBassHandler : public CBaseHandler {
 public:
  CFlexBassHandler() : CBaseHandler(u"FlexBassHandler") {}
  static void EnsureEndpointDefaults(int code);
};
