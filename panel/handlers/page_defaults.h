// The page families, each with its start-up defaults routine: called once per endpoint that supports the
// family's feature, it writes the family's default settings on that endpoint when its switch cannot be read.
#pragma once

#include "panel/handlers/dolby_hpvs_handler.h"
#include "panel/handlers/dts_ss_handler.h"
#include "panel/handlers/em_handler.h"
#include "panel/handlers/eq_handler.h"
#include "panel/handlers/flex_bass_handler.h"
#include "panel/handlers/karaoke_handler.h"
#include "panel/handlers/matrix_decoder_handlers.h"
#include "panel/handlers/mic_effect_handlers.h"
#include "panel/handlers/mic_karaoke_handler.h"
#include "panel/handlers/vexo_surround_handler.h"
#include "panel/handlers/virtual_handler.h"
