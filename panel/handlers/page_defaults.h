// The start-up defaults routine of each page family: called once per endpoint that supports the family's
// feature, it writes the family's default settings on that endpoint when its switch cannot be read. Each
// family's pages bring the body; until then the routine leaves the endpoint as it is. The pages that are
// their own family are also their page's handler, answering its name until the page brings its logic.
#pragma once

#include "panel/handlers/dolby_hpvs_handler.h"
#include "panel/handlers/dts_ss_handler.h"
#include "panel/handlers/em_handler.h"
#include "panel/handlers/eq_handler.h"
#include "panel/handlers/flex_bass_handler.h"
#include "panel/handlers/matrix_decoder_handlers.h"
#include "panel/handlers/mic_effect_handlers.h"
#include "panel/handlers/vexo_surround_handler.h"
#include "panel/handlers/virtual_handler.h"
#include "panel/shell/base_handler.h"

class CKaraokeHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CMicInKaraokeHandler : public CBaseHandler {
 public:
  CMicInKaraokeHandler() : CBaseHandler(u"MicInKaraokeHandler") {}
  static void EnsureEndpointDefaults(int code, int karaokeSupported, int magicVoiceSupported);
};
