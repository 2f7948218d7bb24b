// The handlers of the feature pages, each answering its name until its page family brings its logic.
#pragma once

#include "panel/handlers/eq_handler.h"
#include "panel/handlers/page_defaults.h"
#include "panel/shell/base_handler.h"

class CSpeakerEMHandler : public CBaseHandler {
 public:
  CSpeakerEMHandler() : CBaseHandler(u"SpeakerEMHandler") {}
};

class CSpeakerDTSSSHandler : public CBaseHandler {
 public:
  CSpeakerDTSSSHandler() : CBaseHandler(u"SpeakerDTSSSHandler") {}
};

class CHeadPhoneDTSSSHandler : public CBaseHandler {
 public:
  CHeadPhoneDTSSSHandler() : CBaseHandler(u"HeadPhoneDTSSSHandler") {}
};

class CSpeakerDolbyHPVSHandler : public CBaseHandler {
 public:
  CSpeakerDolbyHPVSHandler() : CBaseHandler(u"SpeakerDolbyHPVSHandler") {}
};

class CHeadPhoneDolbyHPVSHandler : public CBaseHandler {
 public:
  CHeadPhoneDolbyHPVSHandler() : CBaseHandler(u"HeadPhoneDolbyHPVSHandler") {}
};

class CSpeakerVirtualHandler : public CBaseHandler {
 public:
  CSpeakerVirtualHandler() : CBaseHandler(u"SpeakerVirtualHandler") {}
};

class CHeadPhoneVirtualHandler : public CBaseHandler {
 public:
  CHeadPhoneVirtualHandler() : CBaseHandler(u"HeadPhoneVirtualHandler") {}
};

class CSPDIFOutVirtualHandler : public CBaseHandler {
 public:
  CSPDIFOutVirtualHandler() : CBaseHandler(u"SPDIFOutVirtualHandler") {}
};

class CHeadPhoneEMHandler : public CBaseHandler {
 public:
  CHeadPhoneEMHandler() : CBaseHandler(u"HeadPhoneEMHandler") {}
};

class CSPDIFOutEMHandler : public CBaseHandler {
 public:
  CSPDIFOutEMHandler() : CBaseHandler(u"SPDIFOutEMHandler") {}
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

