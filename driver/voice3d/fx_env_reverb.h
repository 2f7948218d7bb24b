// The environment reverb: eight early taps read from a one-second copy of the
// send pair, and a four-line feedback delay network with a Householder matrix
// for the late tail. Runs in blocks of `blockFrames`.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_environment_node.h"
#include "driver/engine/fx_hand_over.h"
#include "driver/voice3d/fx_reverb_params.h"

// Where the reverbs take their jitter seed; tests can fix it or switch the
// jitter off.
struct FxReverbRandomSeam {
  ULONG (*seed)();  // null: the low 32 bits of the system time
  bool zeroJitter;
};
void SetFxReverbRandomSeam(const FxReverbRandomSeam* seam);

class CFxReverbBase : public IFxEnvironmentReverb {
 public:
  FX_ALLOCATED_CLASS
  CFxReverbBase() = default;
  ~CFxReverbBase() override = default;
  CFxReverbBase(const CFxReverbBase&) = delete;
  CFxReverbBase& operator=(const CFxReverbBase&) = delete;

  // 0, or 5 when an allocation fails.
  LONG Init(ULONG rate, ULONG channels, ULONG blockFrames) override = 0;
  void Free() override { Reset(); }
  // Takes the applied record; clears in the caller's change word the bits it acted on.
  virtual void Update(const CFxReverbParams* applied, ULONG* changed);
  // The same from a request thread while blocks may run: the next block takes the record whole (with
  // the change bits of every offer it has not taken yet). Clears the caller's change word.
  void Offer(const CFxReverbParams& applied, ULONG* changed);
  // A block's start: updates from an offered record, if there is one.
  void TakeOffered();
  virtual void Reset();

  virtual LONG Input(const float*, const float*, BOOL) { return 0; }
  virtual LONG FeedTaps() { return 0; }
  virtual LONG DecayLines() { return 0; }
  virtual LONG ReadLines() { return 0; }
  virtual LONG Render2(float*, float*) { return 0; }
  virtual LONG Render4(float*, float*, float*, float*, BOOL) { return 0; }

  // One block in the environment node's order; answers whether the reverb still
  // sounds.
  BOOL RunBlock(const float* left, const float* right, BOOL inputPresent, float* const* outputs,
                BOOL accumulate) override;

  ULONG TailBlocks() const { return tailBlocks_; }
  ULONG TailCounter() const { return tailCounter_; }
  ULONG LastChanged() const { return lastChanged_; }

 protected:
  static constexpr ULONG kTaps = 4;
  struct Position {
    ULONG read;
    ULONG copy;
    float gain;
    ULONG flag;
  };
  struct Tap {
    float* line;
    float* work;
    float earlyGainLeft;
    float earlyGainRight;
    float inputGain;
    float decayGain;
  };

  // A fresh jitter within +-5 %.
  double Jitter();
  void SeedJitter();
  // (from - delay) on the circular input, on a multiple of 16.
  ULONG InputReadPosition(ULONG delayAt11025, ULONG fixedDelay);
  // Runs the derived part of an update on the word its steps test.
  virtual void UpdateDerived(const CFxReverbParams&, ULONG) {}
  // What an update leaves of the change word `word` for the next one.
  virtual ULONG WordLeftByUpdate(ULONG word) const;
  static ULONG ActingWord(ULONG word);

  struct Offered {
    CFxReverbParams applied;
    ULONG changed;
  };
  CFxHandOver<Offered> offered_;
  ULONG lastChanged_ = 0;
  ULONG sampleRate_ = 0;
  ULONG channels_ = 0;
  ULONG blockFrames_ = 0;
  ULONG tapCount_ = 0;
  ULONG tailBlocks_ = 0;
  ULONG tailCounter_ = 0;
  ULONG inputLength_ = 0;
  ULONG inputWrite_ = 0;
  ULONG lineLength_ = 0;
  float* inputStorage_ = nullptr;
  Position earlyLeft_[kTaps]{};
  Position earlyRight_[kTaps]{};
  Position lateInput_[kTaps]{};
  ULONG lineWrite_ = 0;
  ULONG lineRead_[kTaps]{};
  Tap* taps_ = nullptr;
  float* inputLeft_ = nullptr;
  float* inputRight_ = nullptr;
  float feedbackSelf_ = 0.0f;
  float feedbackOther_ = 0.0f;

 private:
  ULONG random_ = 0;
  bool zeroJitter_ = false;
};

class CFxEnvReverb final : public CFxReverbBase {
 public:
  ~CFxEnvReverb() override { Free(); }

  LONG Init(ULONG rate, ULONG channels, ULONG blockFrames) override;
  void Free() override;

  LONG Input(const float* left, const float* right, BOOL present) override;
  LONG FeedTaps() override;
  LONG DecayLines() override;
  LONG ReadLines() override;
  LONG Render2(float* outLeft, float* outRight) override;
  LONG Render4(float* out0, float* out1, float* out2, float* out3, BOOL accumulate) override;

 protected:
  void UpdateDerived(const CFxReverbParams& applied, ULONG word) override;
  ULONG WordLeftByUpdate(ULONG word) const override;

 private:
  friend class EnvReverbProbe;
  // Adds gain x the circular input from `position` onto `out`.
  void AddEarly(const float* input, ULONG position, float gain, float* out, bool overwrite) const;
};
