// The handlers of the feature pages, each answering its name until its page family brings its logic.
#pragma once

#include "panel/handlers/eq_handler.h"
#include "panel/handlers/page_defaults.h"
#include "panel/handlers/virtual_handler.h"
#include "panel/shell/base_handler.h"

class CSpeakerKaraokeHandler : public CBaseHandler {
 public:
  CSpeakerKaraokeHandler() : CBaseHandler(u"SpeakerKaraokeHandler") {}
};

class CHeadPhoneKaraokeHandler : public CBaseHandler {
 public:
  CHeadPhoneKaraokeHandler() : CBaseHandler(u"HeadPhoneKaraokeHandler") {}
};

class CSPDIFOutKaraokeHandler : public CBaseHandler {
 public:
  CSPDIFOutKaraokeHandler() : CBaseHandler(u"SPDIFOutKaraokeHandler") {}
};

class CMicInVexoMagicVoiceHandler : public CBaseHandler {
 public:
  CMicInVexoMagicVoiceHandler() : CBaseHandler(u"MicInVexoMagicVoiceHandler") {}
};
