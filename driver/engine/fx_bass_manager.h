// CFxBassManager: bass management and speaker compensation over the main channels of an output layout.
// Each main channel is split at the corner frequency by an all-pass crossover; the low bands go to the
// LFE, or to the large speakers when the layout has none. Compensation delays and attenuates the nearer
// speakers so that every arrival lines up with the farthest one (or applies the three manual delays),
// and when the speakers stand away from their standard angles it re-pans each channel between the two
// real speakers that enclose its standard angle. The LFE output is never delayed.
//
// Main channel k is work line k, except in the seven-channel layout where 5 and 6 are lines 6 and 7;
// the LFE is line 5. Settings come from the parameter block's bass values, each taken when its change
// bit is set, at the start of the next block.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_phase_splitter.h"
#include "platform/base/types.h"

class CFxParams;

class CFxBassManager {
 public:
  FX_ALLOCATED_CLASS
  static constexpr ULONG kMaxFrames = 128;
  static constexpr int kMaxMains = 7;
  static constexpr int kLfe = 7;  // the LFE's entry in the angle, distance and gain arrays
  static constexpr ULONG kPanLawLinear = 0;
  static constexpr ULONG kPanLawArc = 1;

  struct Pan {
    ULONG lower, upper;
    float lowerGain, upperGain;
  };

  // `mains` is the layout: 2, 4, 5 or 7 main channels; `lowFrequency` says whether it has an LFE output.
  CFxBassManager(CFxParams* params, ULONG mains, ULONG lowFrequency, double corner, ULONG rate,
                 LONG fullRange, LONG largeKeep, ULONG panLaw = kPanLawArc);
  ~CFxBassManager() { Free(); }
  CFxBassManager(const CFxBassManager&) = delete;
  CFxBassManager& operator=(const CFxBassManager&) = delete;

  // Crossovers and 20 ms delay lines, then every setting but the speaker positions. 1, or 0 (with
  // everything freed) for another layout or without memory.
  LONG Init();
  // Takes the settings of the given change groups (kFxBass... bits) from the parameter block. Corner
  // frequencies outside 40..1000 Hz, gains outside -12..12 dB and impossible speaker positions are
  // ignored; delays are bounded by the delay line.
  void ApplyChanges(ULONG groups);
  // In place; 0 (untouched) above 128 frames or before Init, else 1.
  LONG Process(float* const* lines, ULONG frames);
  void Free();

  bool BassManagementOn() const { return bassOn_ != 0; }
  bool CompensationOn() const { return compensationOn_ != 0; }
  bool StandardPlacement() const { return standard_ != 0; }
  ULONG LineLength() const { return lineLength_; }
  // Samples by which main channel k is delayed.
  ULONG Delay(ULONG k) const { return (write_ + lineLength_ - read_[k]) % lineLength_; }
  FLOAT CompensationGain(ULONG k) const { return compensationGain_[k]; }
  FLOAT Angle(ULONG k) const { return angle_[k]; }
  FLOAT Distance(ULONG k) const { return distance_[k]; }
  FLOAT BassGain() const { return bassGain_; }
  FLOAT Corner() const { return corner_; }
  const Pan& PanOf(ULONG k) const { return pan_[k]; }

 private:
  void ApplyPositions(const FLOAT* x, const FLOAT* y);
  void ApplyDelays(LONG centreMs, LONG firstPairMs, LONG secondPairMs);
  void SetDelay(ULONG k, double samples);
  void Split(float* const* lines, ULONG frames);
  void Mix(float* const* lines, ULONG frames);
  void DelayBlock(ULONG k, const float* in, float* out, ULONG frames);

  CFxParams* params_;
  ULONG initialised_ = 0;
  ULONG bassOn_ = 0;
  ULONG compensationOn_ = 0;
  LONG fullRange_;
  LONG largeKeep_;
  ULONG mains_;
  ULONG lfeOut_;
  float standardAngle_[8] = {};
  float angle_[8] = {};
  float distance_[8] = {};
  LONG large_[8] = {};
  CFxPhaseSplitter splitter_[8];  // the mains', then the LFE's at kLfe
  float high_[8][kMaxFrames];
  float low_[8][kMaxFrames];
  float sums_[kMaxMains][kMaxFrames];  // the re-panned mains
  float* lines_ = nullptr;  // one delay line of lineLength_ per main channel
  ULONG lineLength_ = 0;
  ULONG write_ = 0;
  ULONG read_[kMaxMains] = {};
  float compensationGain_[8] = {};  // the LFE's at kLfe
  float baseGain_[8] = {};
  float bassGain_ = 1.0f;
  float corner_;
  float rate_;
  ULONG standard_ = 1;
  Pan pan_[kMaxMains] = {};
  ULONG panLaw_;
};
