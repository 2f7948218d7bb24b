// The handlers of the feature pages, each answering its name until its page family brings its logic.
#pragma once

#include "panel/handlers/eq_handler.h"
#include "panel/handlers/page_defaults.h"
#include "panel/handlers/virtual_handler.h"
#include "panel/shell/base_handler.h"

class CSpeakerDolbyPCEEv4Handler : public CBaseHandler {
 public:
  CSpeakerDolbyPCEEv4Handler() : CBaseHandler(u"SpeakerDolbyPCEEv4Handler") {}
};

class CSPDIFOutDolbyPCEEv4Handler : public CBaseHandler {
 public:
  CSPDIFOutDolbyPCEEv4Handler() : CBaseHandler(u"SPDIFOutDolbyPCEEv4Handler") {}
};

class CHeadPhoneDolbyPCEEv4Handler : public CBaseHandler {
 public:
  CHeadPhoneDolbyPCEEv4Handler() : CBaseHandler(u"HeadPhoneDolbyPCEEv4Handler") {}
};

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

class CSpeakerDTSUltraPCIIHandler : public CBaseHandler {
 public:
  CSpeakerDTSUltraPCIIHandler() : CBaseHandler(u"SpeakerDTSUltraPCIIHandler") {}
};

class CHeadPhoneDTSUltraPCIIHandler : public CBaseHandler {
 public:
  CHeadPhoneDTSUltraPCIIHandler() : CBaseHandler(u"HeadPhoneDTSUltraPCIIHandler") {}
};

class CSPDIFOutDTSUltraPCIIHandler : public CBaseHandler {
 public:
  CSPDIFOutDTSUltraPCIIHandler() : CBaseHandler(u"SPDIFOutDTSUltraPCIIHandler") {}
};
