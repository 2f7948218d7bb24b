// CFxNeoDecoder: derives five or seven full-range channels from a stereo pair in 32 bands. Each 32-frame
// sub-block is split by a cosine-modulated filterbank, the bands are gathered into 13 groups, and per
// group the left/right and centre/surround dominance, smoothed at one of four speeds, interpolates a
// 6 x 2 matrix in a 3 x 3 grid of corner matrices. The decoded bands are synthesised back to channels,
// 480 frames behind the input; a dimension control then moves energy between front and rear.
//
// Configured at Init (mode 0) and again on every change of mode; no allocation after construction.
#pragma once

#include "driver/effects/fx_neo_tables.h"
#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_decoder_module.h"

class CFxNeoDecoder final : public IFxNeoDecoder {
 public:
  FX_ALLOCATED_CLASS

  static constexpr ULONG kSubBlock = 32;
  static constexpr int kBands = 32;
  static constexpr int kHistory = 80;

  explicit CFxNeoDecoder(CFxEngine* engine) : engine_(engine) {}

  // IFxNeoDecoder
  HRESULT Init(ULONG outputs, ULONG rate) override;
  void SetCentreLevel(FLOAT level) override;
  void SetMode(ULONG mode) override;
  void SetDimension(ULONG dimension) override;
  void Decode(float* const* lines, ULONG lineCount, ULONG frames) override;

  ULONG Outputs() const { return outputs_; }
  // The group's chosen controls and second-stage coefficient, for inspection.
  double GroupLeftRight(int group) const { return choice_[group][0]; }
  double GroupCentreSurround(int group) const { return choice_[group][1]; }
  double SecondStage(int group) const { return a_[group]; }
  bool Tonal() const { return tonal_; }

  // The filterbank on its own: 32 samples in, 32 bands out, and back; for the round-trip checks.
  void AnalyseInto(int channel, const float* input, double* bands);
  void SynthesiseFrom(int output, const double* bands, double* output32);

 private:
  void Configure(ULONG mode, FLOAT level);
  void SubBlock(float* const* lines);
  void DimensionStep(float* const* lines);
  void Analyse(const double* history, double* bands);
  void Synthesise(int output, const double* bands, double* out);
  void Dct4(const double* in, double* out) const;
  void Interpolate(double x, double y, double* c) const;
  // Shifts the channel's analysis window on by one sub-block; returns the window, oldest value first.
  const double* Append(int channel, const float* input);

  CFxEngine* engine_;
  ULONG rate_ = 48000;
  ULONG outputs_ = 5;
  bool writeSides_ = false;  // seven outputs and a side pair among the lines of this call
  ULONG mode_ = 0;
  ULONG dimension_ = 7;
  FLOAT level_ = 1.0f, setLevel_ = 1.0f;
  FLOAT g0_ = 1.0f, g1_ = 0.0f, g2_ = 0.0f;

  double a_[kNeoGroups] = {}, b_[kNeoGroups] = {};
  double configuredA_[kNeoGroups] = {};
  double k_[4] = {};
  int widths_[kNeoGroups] = {};
  double th_[3][kNeoGroups] = {};
  int flags_[2][kHistory] = {};
  int historyIndex_ = 0;
  bool tonal_ = false;

  double env_[4][kNeoGroups] = {};     // EL, ER, EC, ES per group
  double second_[4][kNeoGroups] = {};  // FL, FR, FC, FS
  double raw_[kNeoGroups][2] = {};     // lr, cs
  double smooth_[4][kNeoGroups][2] = {};
  double choice_[kNeoGroups][2] = {};
  double corner_[9][kNeoCoefficients] = {};
  // Tables of the fast transform: pre- and post-twiddles as (cos, sin), and the FFT's own as the cosines
  // and sines of its four stages in a row.
  double pre_[kBands / 2][2] = {}, post_[kBands / 2][2] = {};
  double stageTwiddles_[2][kBands / 2 - 1] = {};

  // The analysis windows slide through a longer line and move back to its start only when they reach
  // its end, so a sub-block shifts no history.
  static constexpr int kAnalysisSpan = 4 * kNeoTaps;
  double analysis_[2][kAnalysisSpan] = {};
  int analysisStart_[2] = {};
  static constexpr int kSynthesisSlots = kNeoTaps / kSubBlock;
  double synthesis_[7][kSynthesisSlots][64] = {};  // folded transforms of the last 16 sub-blocks
  int synthesisHead_[7] = {};
  double accumulator_[7][kSubBlock] = {};  // the overlap-add's carry into the next sub-block
  double broadband_[4] = {};  // EL, ER, EC, ES
};
