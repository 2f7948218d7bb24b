// The SurroundMax pages: channel copy spreads a stereo or few-channel source over every output, with a
// diagram of the result for the device's channel count.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

class ISurroundMaxHandler {
 public:
  virtual BOOL ToggleChannelCopy() = 0;

 protected:
  ~ISurroundMaxHandler() = default;
};

// The diagram of a channel count; null for a count that has none.
const char16_t* SurroundMaxDiagram(int channels);

class CSurroundMaxHandler : public CBaseHandler, public ISurroundMaxHandler {
 public:
  // ---- ISurroundMaxHandler ----
  BOOL ToggleChannelCopy() override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;

  void HideDiagrams();
  // The channel copy flag every SurroundMax page shares.
  static BOOL IsChannelCopyOn();

 protected:
  explicit CSurroundMaxHandler(std::u16string name) : CBaseHandler(u"SurroundMaxHandler") { m_strName = std::move(name); }
};

class CSpeakerSurroundMaxHandler : public CSurroundMaxHandler {
 public:
  CSpeakerSurroundMaxHandler() : CSurroundMaxHandler(u"SpeakerSurroundMaxHandler") {}
};

class CHeadPhoneSurroundMaxHandler : public CSurroundMaxHandler {
 public:
  CHeadPhoneSurroundMaxHandler() : CSurroundMaxHandler(u"HeadPhoneSurroundMaxHandler") {}
};
