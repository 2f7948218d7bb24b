// Treble brilliance: adds air to the front pair. A harmonic exciter full-wave rectifies the upper mid band
// (3.5 to 13 kHz) and keeps what lies above 12 kHz of the result; a treble-shelved copy of the signal is
// added on top. Every path runs through zero-phase filters and delay lines that keep them aligned, 128
// samples behind the input (plus the base's block). Further channels are only delayed; below 32 kHz the
// processor is transparent.
#pragma once

#include "driver/effects/fx_delay_line.h"
#include "driver/effects/fx_enhancement_base.h"
#include "driver/effects/fx_zero_phase_filter.h"
#include "platform/base/types.h"

// What the engine's mix node holds: SetFormat first, then the level, Process, and Destroy last.
class IFxBrillianceProcessor {
 public:
  // Answers 1; every filter and delay line restarts from silence.
  virtual LONG SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) = 0;
  // 0 (or less) leaves only the delayed signal; the gains and the shelf follow the level clamped to
  // [0, 10], the getter answers the value as given.
  virtual void SetLevel(LONG level) = 0;
  virtual LONG GetLevel() const = 0;
  virtual LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
                       LONG frames) = 0;
  virtual void Destroy() = 0;

 protected:
  ~IFxBrillianceProcessor() = default;
};

// Stores the processor for rate and channels (inputs = outputs), or null when it could not be allocated;
// answers 1.
LONG CreateFxGlissaro(LONG streamRate, LONG channels, IFxBrillianceProcessor** processor);

// The exciter's band-pass (fourth order) and its first-order 12 kHz high-pass for a stream rate; rates
// without a row of their own take the 192 kHz row.
struct FxBrillianceRow {
  float bandPass[5];  // numerator b0..b4
  float bandPassDenominator[5];
  float highPass[2];
  float highPassDenominator[2];
};
const FxBrillianceRow& FxBrillianceRowFor(LONG rate);

class CFxGlissaro final : public CFxSfxProcessor, public IFxBrillianceProcessor {
 public:
  static constexpr LONG kHistory = 64;
  static constexpr LONG kPathDelay = 2 * kHistory;
  static constexpr LONG kMinRate = 32000;

  CFxGlissaro(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels, float fullScale);
  ~CFxGlissaro() override;

  LONG SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) override;
  void SetLevel(LONG level) override;
  LONG GetLevel() const override { return level_; }
  LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
               LONG frames) override;
  void Destroy() override { delete this; }

  float ExciterGain() const { return exciterGain_; }
  float ShelfGain() const { return shelfGain_; }
  float ShelfCorner() const { return shelfCorner_; }

 protected:
  void ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs, LONG inputCount,
                    LONG frames) override;
  void Initialize() override;

 private:
  struct FrontPath {
    float* exciter = nullptr;
    float* shelf = nullptr;
    CFxZeroPhaseFilter* bandPass = nullptr;  // F1
    CFxZeroPhaseFilter* highPass = nullptr;  // F2
    CFxZeroPhaseFilter* shelfFilter = nullptr;  // F3
    CFxDelayLine* direct = nullptr;  // D1: the input, in step with the shelf
    CFxDelayLine* sum = nullptr;     // D2: the shelved sum, in step with the exciter
  };

  void FreeMembers();
  // The shelf for a level; the first load (at set-up) allocates, later ones only replace coefficients.
  bool LoadShelf(float level, bool initial);
  void RunFront(FrontPath& path, const float* x, float* y, LONG n);

  FrontPath front_[2];
  CFxDelayLine* further_[kMaxChannels] = {};  // channels 3 to 8
  LONG frontCount_ = 0;
  bool bypass_ = false;  // below the lowest rate with a design
  float exciterGain_ = 0.0f;
  float shelfGain_ = 1.0f;
  float shelfCorner_ = 12000.0f;
  float shelfNumerator_[2] = {};
  float shelfDenominator_[2] = {1.0f, 0.0f};
  LONG level_ = 5;
  bool active_ = true;
};
