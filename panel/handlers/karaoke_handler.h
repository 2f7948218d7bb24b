// The karaoke pages of the outputs: key shift (the music's pitch in semitones) and vocal cancellation (the
// voice faded out of the music), each with its switch, level slider, ticks, labels and reset button.
#pragma once

#include <cstdint>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

class IKaraokeHandler {
 public:
  virtual BOOL ToggleKeyShift() = 0;
  virtual BOOL SetKeyShiftLevel(float level) = 0;
  virtual BOOL ToggleVocalCancel() = 0;
  virtual BOOL SetVocalCancelLevel(float level) = 0;

 protected:
  ~IKaraokeHandler() = default;
};

// One row of the page: the key-shift element and the vocal-cancellation element of the same role.
struct KaraokeElementRow {
  const char16_t* keyShift;
  const char16_t* vocalCancel;
};
inline constexpr int kKaraokeElementRows = 11;
extern const KaraokeElementRow KaraokeElementTable[kKaraokeElementRows];

class CKaraokeHandler : public CBaseHandler, public IKaraokeHandler {
 public:
  // ---- IKaraokeHandler ----
  BOOL ToggleKeyShift() override;
  BOOL SetKeyShiftLevel(float level) override;
  BOOL ToggleVocalCancel() override;
  BOOL SetVocalCancelLevel(float level) override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnSliderPosChanged(const std::u16string& name, float pos, int code) override;

  // Writes the family's defaults on the endpoint when its key-shift switch cannot be read.
  static void EnsureEndpointDefaults(int code);

 protected:
  explicit CKaraokeHandler(std::u16string name) : CBaseHandler(u"KaraokeHandler") { m_strName = std::move(name); }

 private:
  // One section of the page: its column of the element table, switch, level and capability.
  struct Section {
    int column;
    int32_t* on;
    int32_t* level;
    const char16_t* feature;
    const char16_t* reset;
    const char16_t* switchKey;
    const char16_t* levelKey;
    int levelType;
  };
  Section KeyShift();
  Section VocalCancel();
  void ReadKaraokeState();
  void UpdateKaraokeControls(BOOL doKeyShift, BOOL doVocalCancel);
  void UpdateSection(const Section& section);
  BOOL Toggle(const Section& section);
  BOOL SetLevel(const Section& section, float level);
  void Reset(const Section& section, int32_t value);
  void Report(const char16_t* key, BOOL status);

  int32_t keyShiftOn = 0;
  int32_t vocalCancelOn = 0;
  int32_t keyShiftLevel = 0;
  int32_t vocalCancelLevel = 50;
};

class CSpeakerKaraokeHandler : public CKaraokeHandler {
 public:
  CSpeakerKaraokeHandler() : CKaraokeHandler(u"SpeakerKaraokeHandler") {}
};

class CSPDIFOutKaraokeHandler : public CKaraokeHandler {
 public:
  CSPDIFOutKaraokeHandler() : CKaraokeHandler(u"SPDIFOutKaraokeHandler") {}
};

class CHeadPhoneKaraokeHandler : public CKaraokeHandler {
 public:
  CHeadPhoneKaraokeHandler() : CKaraokeHandler(u"HeadPhoneKaraokeHandler") {}
};
