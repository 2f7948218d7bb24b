// The PC EE v4 pages: the effect's settings live in an outside application, which every button of the
// page starts by the path the configuration DLL reports.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// The path answer's buffer: at most 255 units and the terminating zero.
inline constexpr int kPCEEv4PathBytes = 512;

// The path as the application may be started by it: ended at unit 255 whatever the answer holds, and
// empty unless it is an absolute path with a drive to an existing file ending ".exe".
std::u16string PCEEv4StartablePath(const char16_t* answer);

class CDolbyPCEEv4Handler : public CBaseHandler {
 public:
  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;

  // ---- The family's own operation ----
  virtual void LaunchApplication();

 protected:
  explicit CDolbyPCEEv4Handler(std::u16string name) : CBaseHandler(u"PCEEv4Handler") { m_strName = std::move(name); }
};

class CSpeakerDolbyPCEEv4Handler : public CDolbyPCEEv4Handler {
 public:
  CSpeakerDolbyPCEEv4Handler() : CDolbyPCEEv4Handler(u"SpeakerDolbyPCEEv4Handler") {}
};

class CHeadPhoneDolbyPCEEv4Handler : public CDolbyPCEEv4Handler {
 public:
  CHeadPhoneDolbyPCEEv4Handler() : CDolbyPCEEv4Handler(u"HeadPhoneDolbyPCEEv4Handler") {}
};

class CSPDIFOutDolbyPCEEv4Handler : public CDolbyPCEEv4Handler {
 public:
  CSPDIFOutDolbyPCEEv4Handler() : CDolbyPCEEv4Handler(u"SPDIFOutDolbyPCEEv4Handler") {}
};
