// Virtual bass: suggests bass that small speakers cannot play by adding harmonics of the content below a
// crossover to the front pair. Processor A works in the time domain at one eighth of its processing rate
// with recursive filters and feedback harmonic generators; processor B weights the bass band of a
// short-time spectrum by the energy found at a half, a quarter and a sixth of each frequency. The wrapper
// owns one of each, gives every setting to both and runs the selected one.
#pragma once

#include "driver/effects/fx_delay_line.h"
#include "driver/effects/fx_enhancement_base.h"
#include "driver/effects/fx_iir_section.h"
#include "driver/engine/fx_alloc.h"
#include "platform/base/types.h"

// True for the crossovers that have a design: 100, 150, 200, 300 and 400 Hz.
bool FxVirtualBassCrossoverKnown(LONG hz);

// Processor A's signal path: band filter, generators and the ×8 interpolation back to the processing rate.
class CFxBassHarmonicCore {
 public:
  FX_ALLOCATED_CLASS

  // Null when an allocation failed; designed for 200 Hz.
  static CFxBassHarmonicCore* Create(float processRate, float fullScale);
  ~CFxBassHarmonicCore();
  CFxBassHarmonicCore(const CFxBassHarmonicCore&) = delete;
  CFxBassHarmonicCore& operator=(const CFxBassHarmonicCore&) = delete;

  // False for a crossover without a design or a failed allocation (the previous design then stays, or
  // the core has none and must not run).
  bool Design(LONG crossover);
  void SetOutputGain(float level) { outputGain_ = level * 0.1f; }
  // n is 256: the bass for a mono or stereo input, in sample units.
  void ProcessMono(const float* x, float* out, LONG n);
  void ProcessStereo(const float* l, const float* r, float* out, LONG n);

  LONG Latency() const { return latency_; }
  // The bass before the final gains (within ±1.6 of full scale), of the last block.
  const float* Bass() const { return bass_; }

 private:
  struct Generator;
  CFxBassHarmonicCore(float processRate, float fullScale);
  bool Build();
  void Run(float* work, float* out, LONG n, float inputGain);

  float processRate_;
  float fullScale_;
  float outputGain_ = 0.5f;
  LONG crossover_ = 0;
  LONG latency_ = 0;
  LONG path2Delay_ = 0;
  bool designed_ = false;
  float* buffers_ = nullptr;  // work, the two paths at both rates, the path-2 tail
  float* work_ = nullptr;
  float* low_ = nullptr;
  float* band_ = nullptr;
  float* path1Low_ = nullptr;
  float* path2Low_ = nullptr;
  float* path1_ = nullptr;
  float* path2_ = nullptr;
  float* bass_ = nullptr;
  float* tail_ = nullptr;
  CFxIirSection antiAlias_;
  CFxIirSection bandFilter_;
  CFxIirSection path2LowPass_;
  CFxIirSection path2HighPass_;
  CFxIirSection interpolator_[2][2];  // per path: the Hann stage, then U
  CFxIirSection postHighPass_;
  CFxIirSection postLowPass_[2];
  Generator* generator_[2] = {};
};

// Processor B's signal path.
class CFxBassSpectralCore {
 public:
  FX_ALLOCATED_CLASS

  // hop = the processing frames; frame = 2 hop; N the FFT size. Null when an allocation failed.
  static CFxBassSpectralCore* Create(LONG rate, LONG fftSize, LONG frame, LONG hop, float fullScale);
  ~CFxBassSpectralCore();
  CFxBassSpectralCore(const CFxBassSpectralCore&) = delete;
  CFxBassSpectralCore& operator=(const CFxBassSpectralCore&) = delete;

  // Recomputes the bin indices only; every index stays inside the accumulator and the spectrum.
  void SetCutoff(LONG crossover);
  void SetLevel(float level) { level_ = level; }
  void Reset();
  // hop new samples of each input (the same pointer for mono) to hop samples of bass.
  void ProcessFrame(const float* a, const float* b, float* out);

  LONG FftSize() const { return n_; }
  LONG FrameLength() const { return frame_; }
  LONG Hop() const { return hop_; }
  LONG AccumulatorLength() const { return m_; }
  LONG LowBin() const { return kLo_; }
  LONG HighBin() const { return kHi_; }
  // The overlap-add tail and the input history that the next frame uses.
  const float* Tail() const { return tail_; }
  const float* History() const { return history_; }
  LONG Overlap() const { return overlap_; }

 private:
  CFxBassSpectralCore(LONG rate, LONG fftSize, LONG frame, LONG hop, float fullScale, float* block);
  void StretchAdd(LONG by, LONG first, LONG last, LONG position);

  float fullScale_;
  LONG rate_, n_, frame_, hop_, overlap_, m_;
  float level_ = 0.5f;
  LONG crossover_ = 100;
  LONG k1_ = 0, k2_ = 0, k3_ = 0, k4_ = 0, k6_ = 0, kLo_ = 0, kHi_ = 0;
  float* block_;
  float* power_;
  float* accumulator_;
  float* window_;
  float* re_;
  float* im_;
  float* magnitude_;
  float* tail_;
  float* overlapSum_;
  float* history_;
};

// What the two processors share: the dry path delayed to meet the bass, the bass added to the front pair
// (for 4, 6 and 8 channels derived from half the sum of all channels and added with the mix gain), the
// settings and the format change.
class CFxBassProcessorBase : public CFxSfxProcessor {
 public:
  // The wrapper's level as given to this processor; only known crossovers reach it.
  virtual void SetLevel(float level) = 0;
  virtual void SetCutoff(LONG crossover) = 0;
  virtual void SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) = 0;
  // 0 means 1.0.
  void SetMixGain(float gain) { mixGain_ = gain == 0.0f ? 1.0f : gain; }
  LONG ProcessingRate() const { return processRate_; }

 protected:
  struct RateChoice {
    LONG rate;
    LONG frames;
    bool bandSplit;
    LONG processDelay;
  };

  CFxBassProcessorBase(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                       float fullScale, LONG crossover);
  ~CFxBassProcessorBase() override;

  // Stores the format and the rate choice, then Setup and Initialize.
  void ApplyFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames,
                   const RateChoice& choice);
  // The work buffers and one dry line per input channel of `delay`; false when an allocation failed.
  bool BuildDryPath(LONG delay);
  void FreeDryPath();
  // The bass of one block from the left and right input (right null for a mono source), at unit gain.
  virtual void MakeBass(const float* left, const float* right, float* bass, LONG n) = 0;

  void ProcessBlock(float* const* outputs, LONG outputCount, float* const* inputs, LONG inputCount,
                    LONG frames) final;

  LONG crossover_;

 private:
  float mixGain_ = 2.0f;
  float* work_ = nullptr;  // the half-sum, then the bass
  float* bass_ = nullptr;
  CFxDelayLine* dry_[kMaxChannels] = {};
};

class CFxVirtualBassProcessor final : public CFxBassProcessorBase {
 public:
  CFxVirtualBassProcessor(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                          float fullScale, float level, LONG crossover);
  ~CFxVirtualBassProcessor() override;
  void SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) override;
  void SetLevel(float level) override;
  void SetCutoff(LONG crossover) override;

  LONG CoreLatency() const { return core_ ? core_->Latency() : 0; }
  const CFxBassHarmonicCore* Core() const { return core_; }

 protected:
  void Initialize() override;
  void MakeBass(const float* left, const float* right, float* bass, LONG n) override;

 private:
  float level_;
  CFxBassHarmonicCore* core_ = nullptr;
};

class CFxVirtualBassProcessorB final : public CFxBassProcessorBase {
 public:
  CFxVirtualBassProcessorB(LONG streamRate, LONG nominalFrames, LONG inputChannels, LONG outputChannels,
                           float fullScale, float level, LONG crossover);
  ~CFxVirtualBassProcessorB() override;
  void SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames) override;
  void SetLevel(float level) override;
  void SetCutoff(LONG crossover) override;

  const CFxBassSpectralCore* Core() const { return core_; }

 protected:
  void Initialize() override;
  void MakeBass(const float* left, const float* right, float* bass, LONG n) override;

 private:
  float level_;  // the wrapper's level / 10
  LONG fftSize_ = 1024;
  CFxBassSpectralCore* core_ = nullptr;
};

// The wrapper the render pass's virtual-bass stage holds.
class CFxVirtualBass {
 public:
  FX_ALLOCATED_CLASS

  // Null when the wrapper could not be allocated; a processor that could not be is left out.
  static CFxVirtualBass* Create(LONG streamRate, LONG channels);
  ~CFxVirtualBass();
  CFxVirtualBass(const CFxVirtualBass&) = delete;
  CFxVirtualBass& operator=(const CFxVirtualBass&) = delete;

  LONG SetFormat(LONG streamRate, LONG inputChannels, LONG outputChannels, LONG nominalFrames);
  // 0 processor A, 1 processor B, anything else leaves the samples untouched.
  void SetSelector(LONG value) { selector_ = value; }
  // The processors and the getter take the level as given.
  void SetLevel(LONG level);
  // Only 100, 150, 200, 300 and 400 Hz reach the processors; another value is kept for the getter only.
  void SetCutoff(LONG hz);
  void SetLevelFloat(float level);
  void SetMixGain(float gain);
  LONG GetSelector() const { return selector_; }
  LONG GetLevel() const { return level_; }
  LONG GetCutoff() const { return cutoff_; }
  float GetLevelFloat() const { return levelFloat_; }
  // Answers the block ends crossed, or the selector when no processor runs.
  LONG Process(float* const* outputs, LONG outputCount, const float* const* inputs, LONG inputCount,
               LONG frames);
  void Destroy() { delete this; }

  CFxVirtualBassProcessor* ProcessorA() const { return a_; }
  CFxVirtualBassProcessorB* ProcessorB() const { return b_; }

 private:
  CFxVirtualBass() = default;
  // Every setting goes to both processors (a processor that could not be made is skipped).
  template <class Operation>
  void ForBoth(Operation operation) {
    for (CFxBassProcessorBase* p : {static_cast<CFxBassProcessorBase*>(a_), static_cast<CFxBassProcessorBase*>(b_)})
      if (p) operation(*p);
  }

  LONG selector_ = 0;
  LONG level_ = 5;
  LONG cutoff_ = 150;
  float levelFloat_ = 5.0f;
  CFxVirtualBassProcessor* a_ = nullptr;
  CFxVirtualBassProcessorB* b_ = nullptr;
};

// Stores the wrapper for rate and channels, or null; answers 1.
LONG CreateFxVirtualBass(LONG streamRate, LONG channels, CFxVirtualBass** wrapper);
