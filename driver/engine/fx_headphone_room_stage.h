// The headphone room stage: five loudspeaker channels rendered to two ears through per-channel ear filters
// and a shared late reverberation, by block convolution in a 512-point lapped complex transform. Its
// filters are decoded from one room record of the coefficient file (one room at one rate).
#pragma once

#include "driver/engine/fx_alloc.h"
#include "driver/engine/fx_coefficient_key.h"
#include "driver/engine/fx_hand_over.h"
#include "platform/base/types.h"
#include "platform/dsp/fft.h"

class CFxCoefficientReader;
class CFxEngine;
class CFxParams;

class CFxDolbyHeadphoneStage {
 public:
  FX_ALLOCATED_CLASS

  static constexpr ULONG kBlock = 512;
  static constexpr ULONG kChannels = 5;  // front left, centre, front right, surround left, surround right
  static constexpr ULONG kPartitions = 12;

  CFxDolbyHeadphoneStage(CFxCoefficientReader* reader, CFxEngine* engine);
  ~CFxDolbyHeadphoneStage() { DestroyTransform(); }
  CFxDolbyHeadphoneStage(const CFxDolbyHeadphoneStage&) = delete;
  CFxDolbyHeadphoneStage& operator=(const CFxDolbyHeadphoneStage&) = delete;

  LONG CreateTransform();
  void DestroyTransform();
  // Takes the records, checks all of them and loads room 1 at 48 kHz; 1 only when both succeed.
  LONG Reset();
  // The next call starts over with this room and rate, as after Reset and LoadRoom. The room is decoded
  // here, on the caller's passive path, into a second filter set that the next call swaps in, so the
  // period only swaps. Safe against a period running at the same time.
  LONG RequestRoom(ULONG room, ULONG rate);
  // 0 when no record has the room at the rate (or at any rate) or it is invalid; the filters stay.
  LONG LoadRoom(ULONG room, ULONG rate);
  // Work buffers 0..5 in (front left, front right, surround left, surround right, centre, LFE), the stereo
  // pair out in buffers 0 and 1. `frames` must divide 512.
  void Process(float* const* input, float* const* output, ULONG frames);

  ULONG Room() const { return sets_.Active().room; }

 private:
  using Complex = dsp::ComplexFloat;

  // Real and imaginary parts apart, so that the per-bin products vectorise.
  struct SplitSpectrum {
    float re[kBlock];
    float im[kBlock];
  };
  // The filters decoded from one record.
  struct FilterSet {
    ULONG room;
    SplitSpectrum direct[kChannels][4];  // left current, right current, left previous, right previous
    float sendGain[kChannels];
    Complex reverb[kBlock][kPartitions][2];
    ULONG partitionCount[kBlock];
    float matrix[kChannels][2];
  };

  struct DirectoryEntry {
    ULONG rate;
    ULONG room;
    bool valid;
  };

  static void ClearFilters(FilterSet& set);
  LONG Decode(FilterSet& set, Complex* scratch, ULONG room, ULONG rate) const;
  void TakePendingRoom();
  void ClearBlocks();
  bool ReadDirectory();
  void RunBlock();
  void RunPlainMatrix();
  void RunFilters();
  static void AccumulateChannel(const Complex* x, const SplitSpectrum* filters, float sendGain, SplitSpectrum& now,
                                const SplitSpectrum& before, SplitSpectrum& send, SplitSpectrum* ears);
  // z_j = (a_j + i b_j)(c_j + i s_j), then the transform, into `out`.
  void LappedForward(const float* a, const float* b, Complex* out);

  CFxCoefficientReader* reader_;
  CFxEngine* engine_;
  CFxParams* params_;
  dsp::ComplexFft* fft_ = nullptr;

  float input_[kBlock * kChannels];
  float output_[kBlock * 2];
  ULONG position_ = 0;
  const UCHAR* records_[kFxCoefficientRecords];
  DirectoryEntry directory_[kFxCoefficientRecords];

  float previous_[kChannels][kBlock];
  Complex spectrum_[kBlock];
  Complex left_[kBlock];
  Complex right_[kBlock];
  Complex scratch_[kBlock];
  Complex pendingScratch_[kBlock];

  // The filters in use and the set a request decodes into; the history, send and ring are the running
  // state.
  CFxHandOver<FilterSet> sets_;
  SplitSpectrum history_[kChannels][2];
  ULONG historySlot_ = 0;
  SplitSpectrum send_;
  SplitSpectrum ears_[2];
  // Each slot is held twice, at s and s + 12, so that the partitions of a bin read one run.
  Complex ring_[kBlock][2 * kPartitions];
  ULONG ringSlot_ = 0;
};
