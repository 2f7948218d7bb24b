// The sample-rate pages: the device format of the current endpoint (six rates, 16 or 24 bits) and the two
// real-time encoding modes, with the rates the device accepts packed into the markup's places.
#pragma once

#include <cstdint>
#include <string>

#include "panel/shell/base_handler.h"
#include "platform/base/types.h"

// Implemented in this header by CSamplingRateHandler, which inherits it next to CBaseHandler, so a
// caller can drive the format and the encoding modes without seeing any page controls.
class ISamplingRateHandler {
 public:
  // Rates travel as 32-bit values because they outgrow 16 bits: 96000 is already above 65535,
  // while a bit depth of 16 or 24 fits a uint16_t with ease.
  virtual int SetSampleRate(int32_t rate) = 0;
  virtual int32_t GetSampleRate() = 0;
  virtual int SetBitDepth(uint16_t bits) = 0;
  virtual uint16_t GetBitDepth() = 0;
  virtual BOOL IsSupportDolbyDigitalLive() = 0;
  virtual int SetDolbyDigitalLive(BOOL on) = 0;
  virtual BOOL GetDolbyDigitalLive() = 0;
  virtual BOOL IsSupportDTSInteractive() = 0;
  virtual int SetDTSInteractive(BOOL on) = 0;
  virtual BOOL GetDTSInteractive() = 0;

 protected:
  // Protected and non-virtual: nobody can delete a handler through this interface, so its lifetime
  // is managed through the concrete class or its handler base.
  ~ISamplingRateHandler() = default;
};

// One row ties a rate to the names of its three controls. The row holds bare pointers and owns
// nothing, so the strings have to outlive the table, as literals do.
struct SampleRateEntry {
  int32_t rate;
  const char16_t* canvas;
  const char16_t* radio;
  const char16_t* diagram;
};

// Sizes both SampleRateTable and ratePositions. Raising it without adding a row to the table's
// definition leaves a zero-filled entry with rate 0 and null names.
inline constexpr int kSampleRateCount = 6;
// Ascending by rate; the second entry (48000) stands in for a rate the table lacks.
extern const SampleRateEntry SampleRateTable[kSampleRateCount];

class CSamplingRateHandler : public CBaseHandler, public ISamplingRateHandler {
 public:
  CSamplingRateHandler() : CBaseHandler(u"SamplingRateHandler") {}

  // ---- ISamplingRateHandler ----
  int SetSampleRate(int32_t rate) override;
  int32_t GetSampleRate() override;
  int SetBitDepth(uint16_t bits) override;
  uint16_t GetBitDepth() override;
  BOOL IsSupportDolbyDigitalLive() override;
  int SetDolbyDigitalLive(BOOL on) override;
  BOOL GetDolbyDigitalLive() override;
  BOOL IsSupportDTSInteractive() override;
  int SetDTSInteractive(BOOL on) override;
  BOOL GetDTSInteractive() override;

  // ---- IHandler and listeners ----
  void OnInitialize() override;
  BOOL IsStale() override;
  BOOL OnButtonClick(const std::u16string& name) override;

  // Names the two halves of a device format, so that UpdateDiagram can be told which of them to
  // work on.
  enum class Diagram { Rate, Bits };
  void ReadSurround71Lock();
  void RecordCanvasPositions();
  void LayoutRateCanvases();
  void SelectBitDepthRadio();
  void UpdateBitDepthSection(BOOL enabled);
  void UpdateDiagram(Diagram group);
  // 1 when the current endpoint takes that format.
  BOOL ProbeFormat(uint16_t channels, uint16_t bits, uint32_t rate);

 protected:
  // For the page classes below, which hand in their own handler name; the public constructor fixes
  // the name to the general one.
  explicit CSamplingRateHandler(std::u16string name) : CBaseHandler(std::move(name)) {}

  int32_t surround71Lock = 0;
  // Starts zeroed, and (0, 0) is also a possible position, so the array by itself cannot tell
  // whether anything was recorded.
  POINT ratePositions[kSampleRateCount] = {};
  int32_t positionsRecorded = 0;

 private:
  int32_t ReadInt(LPCWSTR key, int size);
  int WriteInt(LPCWSTR key, int32_t value, int size);
  uint16_t ReadChannelCount();
  void Report(LPCWSTR key, BOOL bStatus);
  void SelectRadio(const std::u16string& name);
  void NotifyModes();
};

// This class and the page classes after it add no behaviour or state. They differ in the name they
// pass on, so a change in CSamplingRateHandler reaches all of them.
class CAuxInSamplingRateHandler : public CSamplingRateHandler {
 public:
  CAuxInSamplingRateHandler() : CSamplingRateHandler(u"AuxInSamplingRateHandler") {}
};
class CHDMISamplingRateHandler : public CSamplingRateHandler {
 public:
  CHDMISamplingRateHandler() : CSamplingRateHandler(u"HDMISamplingRateHandler") {}
};
class CHeadPhoneSamplingRateHandler : public CSamplingRateHandler {
 public:
  CHeadPhoneSamplingRateHandler() : CSamplingRateHandler(u"HeadPhoneSamplingRateHandler") {}
};
class CLineInSamplingRateHandler : public CSamplingRateHandler {
 public:
  CLineInSamplingRateHandler() : CSamplingRateHandler(u"LineInSamplingRateHandler") {}
};
class CMicInSamplingRateHandler : public CSamplingRateHandler {
 public:
  CMicInSamplingRateHandler() : CSamplingRateHandler(u"MicInSamplingRateHandler") {}
};
class CSPDIFInSamplingRateHandler : public CSamplingRateHandler {
 public:
  CSPDIFInSamplingRateHandler() : CSamplingRateHandler(u"SPDIFInSamplingRateHandler") {}
};
class CSPDIFOutSamplingRateHandler : public CSamplingRateHandler {
 public:
  CSPDIFOutSamplingRateHandler() : CSamplingRateHandler(u"SPDIFOutSamplingRateHandler") {}
};
class CSpeakerSamplingRateHandler : public CSamplingRateHandler {
 public:
  CSpeakerSamplingRateHandler() : CSamplingRateHandler(u"SpeakerSamplingRateHandler") {}
};
class CStereoMixSamplingRateHandler : public CSamplingRateHandler {
 public:
  CStereoMixSamplingRateHandler() : CSamplingRateHandler(u"StereoMixSamplingRateHandler") {}
};
