// The handlers of the feature pages, each answering its name until its page family brings its logic.
#pragma once

#include "panel/handlers/eq_handler.h"
#include "panel/handlers/page_defaults.h"
#include "panel/shell/base_handler.h"

// Only the name passed to CBaseHandler sets this class and the ones below it apart. They override
// nothing and hold no fields, so initialising, clicks, slider moves and staleness checks get the
// base class's behaviour.
class CSpeakerEMHandler : public CBaseHandler {
 public:
  CSpeakerEMHandler() : CBaseHandler(u"SpeakerEMHandler") {}
};

// The DTSSS start-up defaults come from CDTSSSHandler through the table in page_defaults.cpp, not
// from this page or its headphone counterpart.
class CSpeakerDTSSSHandler : public CBaseHandler {
 public:
  CSpeakerDTSSSHandler() : CBaseHandler(u"SpeakerDTSSSHandler") {}
};

class CHeadPhoneDTSSSHandler : public CBaseHandler {
 public:
  CHeadPhoneDTSSSHandler() : CBaseHandler(u"HeadPhoneDTSSSHandler") {}
};

// Speaker, SPDIF and headphone pages are separate classes because a class carries exactly one
// name.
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

// CDolbyHPVSHandler writes the defaults for this feature, independently of the two page classes
// here.
class CSpeakerDolbyHPVSHandler : public CBaseHandler {
 public:
  CSpeakerDolbyHPVSHandler() : CBaseHandler(u"SpeakerDolbyHPVSHandler") {}
};

class CHeadPhoneDolbyHPVSHandler : public CBaseHandler {
 public:
  CHeadPhoneDolbyHPVSHandler() : CBaseHandler(u"HeadPhoneDolbyHPVSHandler") {}
};

// EnsureFeaturePageDefaults calls CVirtualHandler for this feature before it walks its table.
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

// The name is a literal and is not derived from the class, so renaming the class does not change
// the name the page answers to.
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
