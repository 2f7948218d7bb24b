// The handlers of the feature pages, each answering its name until its page family brings its logic.
#pragma once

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

class CHDMIVolHandler : public CBaseHandler {
 public:
  CHDMIVolHandler() : CBaseHandler(u"HDMIVolHandler") {}
};

class CHeadPhoneVolHandler : public CBaseHandler {
 public:
  CHeadPhoneVolHandler() : CBaseHandler(u"HeadPhoneVolHandler") {}
};

class CLineInVolHandler : public CBaseHandler {
 public:
  CLineInVolHandler() : CBaseHandler(u"LineInVolHandler") {}
};

class CMicrophoneVolHandler : public CBaseHandler {
 public:
  CMicrophoneVolHandler() : CBaseHandler(u"MicrophoneVolHandler") {}
};

class CSPDIFInVolHandler : public CBaseHandler {
 public:
  CSPDIFInVolHandler() : CBaseHandler(u"SPDIFInVolHandler") {}
};

class CSPDIFOutVolHandler : public CBaseHandler {
 public:
  CSPDIFOutVolHandler() : CBaseHandler(u"SPDIFOutVolHandler") {}
};

class CSpeakerVolHandler : public CBaseHandler {
 public:
  CSpeakerVolHandler() : CBaseHandler(u"SpeakerVolHandler") {}
};

class CStereoMixVolHandler : public CBaseHandler {
 public:
  CStereoMixVolHandler() : CBaseHandler(u"StereoMixVolHandler") {}
};

class CAuxInVolHandler : public CBaseHandler {
 public:
  CAuxInVolHandler() : CBaseHandler(u"AuxInVolHandler") {}
};

class CSpeakerHWEQHandler : public CBaseHandler {
 public:
  CSpeakerHWEQHandler() : CBaseHandler(u"SpeakerHWEQ") {}
};

class CSpeakerEQHandler : public CBaseHandler {
 public:
  CSpeakerEQHandler() : CBaseHandler(u"SpeakerEQHandler") {}
};

class CHeadPhoneEQHandler : public CBaseHandler {
 public:
  CHeadPhoneEQHandler() : CBaseHandler(u"HeadPhoneEQHandler") {}
};

class CSPDIFOutEQHandler : public CBaseHandler {
 public:
  CSPDIFOutEQHandler() : CBaseHandler(u"SPDIFOutEQHandler") {}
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
