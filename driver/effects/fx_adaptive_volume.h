// Adaptive volume: keeps a render stream's loudness near a target. A mono mix is K-weighted and measured in
// 10 ms frames; the level is integrated over a window of up to 10 s with two gates, and the window
// shortens after loud onsets and long dips. A low-energy ratio in four bands tells speech (pauses) from
// music: boosts for music are held for 2 s and then relaxed to 0 dB. One broadband gain moves smoothly
// over all channels. The output trails the input by three frames, so each frame's gain is decided with two
// frames of look-ahead.
#pragma once

#include "driver/effects/fx_enhancement_base.h"
#include "platform/base/types.h"

// What the engine's adaptive-volume stage holds: SetFormat first, then the setters and getters, Process,
// and Destroy last.
class IFxAdaptiveVolumeProcessor {
 public:
  // Answers 1; the analysis restarts from silence.
  virtual LONG SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) = 0;
  // 0 to 100 (clamped); 70 is the curve's own reference of -23 dB.
  virtual void SetTargetLevel(float value) = 0;
  // 0 the gentle curve, any other value the strong one.
  virtual void SetCurve(LONG value) = 0;
  virtual float GetTargetLevel() const = 0;
  virtual LONG GetCurve() const = 0;
  virtual LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
                       LONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IFxAdaptiveVolumeProcessor() = default;
};

// Stores the processor for rate and channels (inputs = outputs), or null when it could not be allocated;
// answers 1.
LONG CreateFxAdaptiveVolume(LONG streamRate, LONG channels, IFxAdaptiveVolumeProcessor** processor);

// A second-order section in transposed direct form II.
struct FxBiquad {
  float b0, b1, b2, a1, a2;
  float s1 = 0.0f, s2 = 0.0f;
  float Run(float x) {
    const float y = b0 * x + s1;
    s1 = b1 * x + s2 - a1 * y;
    s2 = b2 * x - a2 * y;
    return y;
  }
};
// A 48 kHz section redesigned for `rate` with the same analogue prototype; identity at 48 kHz.
FxBiquad FxConvertSectionFrom48k(const FxBiquad& section, double rate);
// The adaptive-volume filters at 48 kHz: K-weighting shelf and high-pass, then the band splitters
// (low-pass 1, 2, 4 kHz, high-pass 1, 2, 4 kHz).
enum FxLoudnessSection { kFxKShelf, kFxKHighPass, kFxLow1k, kFxLow2k, kFxLow4k, kFxHigh1k, kFxHigh2k, kFxHigh4k };
inline constexpr int kFxLoudnessSections = 8;
const FxBiquad& FxLoudnessSection48k(int index);
// Gain in dB for a level in dB, for the curve selector and the target level in dB.
float FxAdaptiveVolumeCurve(float level, LONG curve, float targetLevel);

class CFxAdaptiveVolume final : public CFxSfxProcessor, public IFxAdaptiveVolumeProcessor {
 public:
  static constexpr LONG kLookAhead = 2;
  static constexpr LONG kHistory = 1002;
  static constexpr LONG kMaxWindow = 1000;

  CFxAdaptiveVolume(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                    float fullScale);
  ~CFxAdaptiveVolume() override;

  LONG SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) override;
  void SetTargetLevel(float value) override;
  void SetCurve(LONG value) override { curve_ = value; }
  float GetTargetLevel() const override { return (targetLevel_ + 37.0f) * 100.0f / 20.0f; }
  LONG GetCurve() const override { return curve_; }
  LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
               LONG frames) override;
  void Destroy() override { delete this; }

  LONG FrameLength() const { return frame_; }
  float GainDb() const { return gainDb_; }
  // The integrated level of the frame decided last, and the 400 ms level of the newest frame.
  float IntegratedLevel() const { return integrated_ ? integrated_[Slot(newest_ - kLookAhead - 1)] : 0.0f; }
  float MomentaryLevel() const { return momentary_ ? momentary_[Slot(newest_ - 1)] : 0.0f; }
  bool Analysing() const { return analysis_ != nullptr; }
  LONG OnsetRun() const { return onsetRun_; }

 protected:
  void ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs, LONG inputCount,
                    LONG frames) override;

 private:
  static LONG Slot(LONG index) { return ((index % kHistory) + kHistory) % kHistory; }

  void FreeAnalysis();
  bool SetUpAnalysis();
  void ResetAnalysis();
  float MonoMix(const float* row, LONG channels) const;
  void AnalyseFrame();
  float LowEnergyRatio(LONG n);
  float IntegratedOver(LONG first, LONG last) const;
  void MoveGain(float g, float gl, LONG n);
  void DirectRamp(float* rows, float a, float b);
  void TableRamp(float* rows, float a, float b, const float* table, bool rising);
  float MaxOf(const float* history, LONG first, LONG last) const;
  float MeanOf(const float* history, LONG first, LONG last) const;

  LONG curve_ = 0;
  float targetLevel_ = -23.0f;
  LONG frame_ = 0;        // F: samples per 10 ms
  LONG ringLength_ = 0;   // 4F rows
  FxBiquad section_[kFxLoudnessSections] = {};

  // IPP pool blocks: the sample ring with the mono and band rings, the frame histories, the step tables.
  float* analysis_ = nullptr;
  float* histories_ = nullptr;
  float* tables_ = nullptr;
  float* ring_ = nullptr;  // ringLength rows of 8
  float* mono_ = nullptr;
  float* band_[4] = {};
  float* energy_ = nullptr;  // E
  float* level_ = nullptr;   // D
  float* peak_ = nullptr;    // Pk
  float* momentaryEnergy_ = nullptr;  // Em
  float* momentary_ = nullptr;        // Dm
  float* momentarySlope_ = nullptr;   // Sm
  float* slopePeak_ = nullptr;        // SmPk
  float* shortTerm_ = nullptr;        // Ds
  float* shortSlope_ = nullptr;       // Ss
  float* integrated_ = nullptr;       // I
  float* ratio_ = nullptr;            // LER
  float* bandEnergy_[4] = {};         // B0..B3
  float* up6_ = nullptr;
  float* down6_ = nullptr;
  float* up3_ = nullptr;
  float* down3_ = nullptr;

  LONG writeIndex_ = 0;
  LONG outputIndex_ = 0;
  LONG frameStart_ = 0;
  LONG gainRow_ = 0;
  LONG newest_ = 0;  // L; P, N and Q follow from it
  LONG windowSlot_ = 0;  // R
  LONG frameCount_ = 0;
  LONG frameCountN_ = 0;
  LONG windowStart_ = 0;
  LONG dipWindowStart_ = 0;
  LONG peakTime_ = 0;
  LONG onsetRun_ = 0;
  LONG steadyRun_ = 0;
  LONG musicRun_ = 0;
  LONG dipCount_ = 0;
  float dipSum_ = 0.0f;
  LONG quietestSlot_ = -1;
  float quietestLevel_ = 0.0f;
  float onsetBase_ = 0.0f;
  bool signReset_ = false;
  float gain_ = 1.0f;
  float gainDb_ = 0.0f;
};
