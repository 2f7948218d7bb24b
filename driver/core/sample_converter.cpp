/*
 * Converts interleaved PCM by turning it into per-channel floats, running these through a chain of
 * at most three stages and packing the last stage's samples into the output container. SetFormats
 * picks the chain from a table of rate pairs; Convert then moves data in rounds of at most 10 ms.
 * Each stage owns a buffer of its own output and the next stage takes samples from its front, so
 * whatever cannot move yet waits there for a later round or call. One interleaved float buffer
 * serves both the input and the output side, so a converter can run only one Convert at a time.
 * Creation must have succeeded before formats can be set.
 */
#include "driver/core/sample_converter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/core/sample_converter_tables.h"
#include "platform/dsp/convert.h"
#include "platform/dsp/fir.h"
#include "platform/dsp/interleave.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kStageTag = sim::PoolTagFromString("DSPS");
constexpr ULONG kBufferTag = sim::PoolTagFromString("SRCX");
// The positions here are also the row and column numbers of kChains, so both must change together.
constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr int kRateCount = 6;
constexpr ULONG kHeaderBytes = sizeof(WAVEFORMATEX);
constexpr ULONG kExtensibleExtraBytes = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

// The second and third stage for each pair of rates (the pass stage is always first).
struct ChainEntry {
  ChainStage second;
  ChainStage third;
};
constexpr ChainStage kNo{ResampleKind::kNone, false};
constexpr ChainStage kPUp{ResampleKind::kFamily, true}, kPDown{ResampleKind::kFamily, false};
constexpr ChainStage k2Up{ResampleKind::kHalf, true}, k2Down{ResampleKind::kHalf, false};
constexpr ChainStage k4Up{ResampleKind::kQuarter, true}, k4Down{ResampleKind::kQuarter, false};
// Rows are the input rate, columns the output rate. Halving or quartering comes before the family
// stage and the opposite steps after it, so the 147:160 filter runs at the lower rate: 192000 to
// 44100 goes by 4:1 to 48000, then down to 44100. There is one stage object per kind, so an entry
// must not name a kind twice, and a third stage needs a second.
constexpr ChainEntry kChains[kRateCount][kRateCount] = {
    // to 44100        48000            88200            96000            176400           192000
    {{kNo, kNo}, {kPUp, kNo}, {k2Up, kNo}, {kPUp, k2Up}, {k4Up, kNo}, {kPUp, k4Up}},                // 44100
    {{kPDown, kNo}, {kNo, kNo}, {kPDown, k2Up}, {k2Up, kNo}, {kPDown, k4Up}, {k4Up, kNo}},          // 48000
    {{k2Down, kNo}, {k2Down, kPUp}, {kNo, kNo}, {kPUp, kNo}, {k2Up, kNo}, {kPUp, k2Up}},            // 88200
    {{k2Down, kPDown}, {k2Down, kNo}, {kPDown, kNo}, {kNo, kNo}, {kPDown, k2Up}, {k2Up, kNo}},      // 96000
    {{k4Down, kNo}, {k4Down, kPUp}, {k2Down, kNo}, {k2Down, kPUp}, {kNo, kNo}, {kPUp, kNo}},        // 176400
    {{k4Down, kPDown}, {k4Down, kNo}, {k2Down, kPDown}, {k2Down, kNo}, {kPDown, kNo}, {kNo, kNo}},  // 192000
};

int RateIndex(ULONG rate) {
  for (int i = 0; i < kRateCount; ++i)
    if (kRates[i] == rate) return i;
  return -1;
}

// The sample type: the tag, or for the extensible tag the first 16 bits of the subformat.
USHORT SampleType(const WAVEFORMATEX* format) {
  if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return format->wFormatTag;
  // A record too short to hold the subformat gives type 0, which is not PCM, instead of a read
  // past its end.
  if (format->cbSize < kExtensibleExtraBytes) return 0;
  return USHORT(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat.Data1 & 0xFFFF);
}

bool IsConvertibleFormat(const WAVEFORMATEX* format) {
  const WORD bits = format->wBitsPerSample;
  // The block align test admits only packed frames: 24-bit stereo must have 2 x 24 / 8 = 6 bytes.
  return SampleType(format) == WAVE_FORMAT_PCM && format->nChannels >= 1 &&
         format->nChannels <= kConverterChannels && RateIndex(format->nSamplesPerSec) >= 0 &&
         (bits == 16 || bits == 24 || bits == 32) && format->nBlockAlign == format->nChannels * bits / 8;
}

// The header and as much of the extensible part as the record carries; the rest stays zero.
WAVEFORMATEXTENSIBLE CopyFormat(const WAVEFORMATEX* format) {
  WAVEFORMATEXTENSIBLE copy{};
  // The minimum keeps an oversized cbSize from writing past the copy.
  std::memcpy(&copy, format, kHeaderBytes + std::min<ULONG>(format->cbSize, kExtensibleExtraBytes));
  return copy;
}

}  // namespace

// One resampling stage: per channel a buffer of its output samples, which the next stage (or the output)
// takes from the front.
class ResampleStage {
 public:
  // Since this is noexcept, a null from the pool makes the new expression yield null without
  // running the constructor; CFormatConverter::Create relies on that.
  static void* operator new(size_t bytes) noexcept {
    return ExAllocatePoolWithTag(NonPagedPool, bytes, kStageTag);
  }
  static void operator delete(void* block) noexcept {
    if (block) ExFreePool(block);
  }

  // Virtual because the converter deletes its stages through base pointers. Null entries are
  // skipped, as a failed Create can leave some buffers unmade.
  virtual ~ResampleStage() {
    for (float* samples : samples_)
      if (samples) ExFreePool(samples);
  }

  // Makes the buffers and filters; false when an allocation fails.
  virtual bool Create() {
    for (float*& samples : samples_) {
      samples = static_cast<float*>(
          ExAllocatePoolWithTag(NonPagedPool, kConverterCapacity * sizeof(float), kBufferTag));
      if (!samples) return false;
    }
    return true;
  }
  // Filters input[0 .. count) of `channel`, appending the outputs (up to the capacity); answers the inputs
  // consumed.
  virtual ULONG Process(int channel, const float* input, ULONG count) { return 0; }
  // Zeroing the counts is enough to empty the buffers; the old samples are overwritten by later
  // appends.
  virtual void Reset() { std::fill(std::begin(count_), std::end(count_), 0); }

  void SetDirection(bool up) { up_ = up; }
  bool Up() const { return up_; }
  float* Samples(int channel) { return samples_[channel]; }
  ULONG Count(int channel) const { return count_[channel]; }
  ULONG Room(int channel) const { return kConverterCapacity - count_[channel]; }
  // Only moves the count: the caller has already written the samples behind the old ones and kept
  // within Room.
  void Append(int channel, ULONG count) { count_[channel] += count; }
  // Drops the first `count` samples; the rest moves to the front.
  void Remove(int channel, ULONG count) {
    // `count` must not exceed the samples held, or the unsigned difference wraps. The ranges can
    // overlap, hence memmove.
    std::memmove(samples_[channel], samples_[channel] + count, (count_[channel] - count) * sizeof(float));
    count_[channel] -= count;
  }

 protected:
  float* samples_[kConverterChannels] = {};
  ULONG count_[kConverterChannels] = {};
  bool up_ = false;
};

namespace {

// An exact rate step of 2 or 4 on the kit's multirate FIR, with one filter per direction and channel so
// that choosing the direction allocates nothing.
class RateStepStage final : public ResampleStage {
 public:
  // The taps are kept by pointer, so the table must outlive the stage.
  RateStepStage(int factor, const float* taps, int tapCount)
      : factor_(factor), taps_(taps), tapCount_(tapCount) {}
  ~RateStepStage() override {
    for (int c = 0; c < kConverterChannels; ++c) {
      dsp::DestroyMultirateFirFilter(upFilters_[c]);
      dsp::DestroyMultirateFirFilter(downFilters_[c]);
    }
  }

  bool Create() override {
    if (!ResampleStage::Create()) return false;
    for (int c = 0; c < kConverterChannels; ++c) {
      upFilters_[c] = dsp::CreateMultirateFirFilter(taps_, tapCount_, {.upFactor = factor_});
      downFilters_[c] = dsp::CreateMultirateFirFilter(taps_, tapCount_, {.downFactor = factor_});
      // Filters made so far stay in the arrays and are released by the destructor.
      if (!upFilters_[c] || !downFilters_[c]) return false;
    }
    return true;
  }

  ULONG Process(int channel, const float* input, ULONG count) override {
    float* out = samples_[channel] + count_[channel];
    const ULONG factor = ULONG(factor_);
    // Upward, only inputs whose outputs all fit are taken: with factor 4 and room for 10, two
    // inputs give 8 outputs and two places stay free.
    if (up_) {
      // One input gives `factor` outputs; the inserted zeros lower the level by the factor.
      ULONG inputs = std::min(count, Room(channel) / factor);
      dsp::ProcessMultirateFirFilter(upFilters_[channel], input, out, inputs);
      for (ULONG i = 0; i < inputs * factor; ++i) out[i] *= float(factor_);
      count_[channel] += inputs * factor;
      return inputs;
    }
    // Downward, only whole groups are taken: 441 inputs at factor 4 give 110 outputs and consume
    // 440, and the last input waits in the previous stage's buffer.
    ULONG groups = std::min(count / factor, Room(channel));
    dsp::ProcessMultirateFirFilter(downFilters_[channel], input, out, groups);
    count_[channel] += groups;
    return groups * factor;
  }

  // Clears the filters of both directions, so a later SetDirection finds no old history. Needs a
  // completed Create.
  void Reset() override {
    ResampleStage::Reset();
    for (int c = 0; c < kConverterChannels; ++c) {
      dsp::ResetMultirateFirFilter(upFilters_[c]);
      dsp::ResetMultirateFirFilter(downFilters_[c]);
    }
  }

 private:
  int factor_;
  const float* taps_;
  int tapCount_;
  dsp::MultirateFirFilter* upFilters_[kConverterChannels] = {};
  dsp::MultirateFirFilter* downFilters_[kConverterChannels] = {};
};

// 147:160 polyphase stage. Up: output m lies at m x 147 on the 7.056 MHz grid, input n at n x 160; the
// phase is the distance of the output from the newest input, whose row of 20 taps weighs it and the 19
// before. Down: the same with 147 and 160 exchanged and 24 taps.
class FamilyStage final : public ResampleStage {
 public:
  FamilyStage() : tables_(GetConverterTables()) {}

  ULONG Process(int channel, const float* input, ULONG count) override {
    return up_ ? ProcessUp(state_[channel], channel, input, count)
               : ProcessDown(state_[channel], channel, input, count);
  }

  void Reset() override {
    ResampleStage::Reset();
    for (State& state : state_) state = State{};
  }

 private:
  // Sized for the longer of the two filters, so one history serves both directions.
  static constexpr int kHistory = kDownPhaseTaps;

  struct State {
    // Distance of the next output from its newest input in grid steps; it also selects the row of
    // taps.
    int phase = 0;
    int needed = 1;                    // inputs to take in before the next output
    int index = 0;                     // where the next input goes
    float history[2 * kHistory] = {};  // each input twice, so the newest `taps` read as one run
  };

  // With 20 taps and index 5, the sample goes to slots 5 and 25 and the index becomes 6. The
  // window of slots 6 to 25 is then unbroken, oldest first, and ends in the new sample. `taps`
  // must stay the same between resets, because it sets the distance between the two copies.
  static void Push(State& state, int taps, float sample) {
    state.history[state.index] = sample;
    state.history[state.index + taps] = sample;
    state.index = (state.index + 1) % taps;
  }

  // Oldest first in the history, so tap k (which meets the input k steps back) runs backwards.
  static float Filter(const State& state, const float* row, int taps) {
    const float* window = state.history + state.index;
    float sum = 0.0f;
    for (int j = 0; j < taps; ++j) sum += window[j] * row[taps - 1 - j];
    return sum;
  }

  // Outputs are closer together than inputs, so an input yields one or two of them. The first
  // input gives phases 0 and 147; the next step reaches 294, which becomes 134 after the second
  // input is taken. Over a full cycle 147 inputs give 160 outputs.
  ULONG ProcessUp(State& state, int channel, const float* input, ULONG count) {
    ULONG consumed = 0;
    float* out = samples_[channel];
    while (count_[channel] < kConverterCapacity) {
      if (state.needed > 0) {
        // `needed` stays at 1 when the input runs out, so the next call resumes at the same phase.
        if (consumed == count) break;
        Push(state, kUpPhaseTaps, input[consumed++]);
        state.needed = 0;
      }
      out[count_[channel]++] = Filter(state, tables_.up[state.phase], kUpPhaseTaps);
      state.phase += kDownPhases;
      if (state.phase >= kUpPhases) {
        // One subtraction suffices: the phase is at most 159 before the step, so at most 306 after
        // it.
        state.phase -= kUpPhases;
        state.needed = 1;
      }
    }
    return consumed;
  }

  // Each output lies 160 grid steps on and an input covers 147, so the phase grows by 13 for each
  // input taken. After phase 143 it reaches 156, wraps to 9 and needs two inputs instead of one.
  // Thus 160 inputs give 147 outputs.
  ULONG ProcessDown(State& state, int channel, const float* input, ULONG count) {
    ULONG consumed = 0;
    float* out = samples_[channel];
    while (count_[channel] < kConverterCapacity) {
      while (state.needed > 0 && consumed < count) {
        Push(state, kDownPhaseTaps, input[consumed++]);
        --state.needed;
      }
      // One of two needed inputs may already be in the history; `needed` remembers the rest for
      // the next call.
      if (state.needed > 0) break;
      out[count_[channel]++] = Filter(state, tables_.down[state.phase], kDownPhaseTaps);
      state.phase += kUpPhases - kDownPhases;
      state.needed = 1;
      if (state.phase >= kDownPhases) {
        state.phase -= kDownPhases;
        state.needed = 2;
      }
    }
    return consumed;
  }

  const ConverterTables& tables_;
  State state_[kConverterChannels];
};

}  // namespace

void* CFormatConverter::operator new(size_t bytes, ULONG tag) noexcept {
  return ExAllocatePoolWithTag(NonPagedPool, bytes, tag);
}

void CFormatConverter::operator delete(void* block) noexcept {
  if (block) ExFreePool(block);
}

// The form that matches the tagged operator new; the language calls it if a constructor throws
// after the allocation.
void CFormatConverter::operator delete(void* block, ULONG) noexcept { operator delete(block); }

CFormatConverter::CFormatConverter() = default;

// Also cleans up after a Create that stopped halfway: the members not reached are still null.
CFormatConverter::~CFormatConverter() {
  delete pass_;
  delete half_;
  delete quarter_;
  delete family_;
  if (floats_) ExFreePool(floats_);
}

void CFormatConverter::Create() {
  const ConverterTables& tables = GetConverterTables();
  // A plain base stage: it has buffers but no filter, and holds the input floats for the rest of
  // the chain.
  pass_ = new ResampleStage;
  half_ = new RateStepStage(2, tables.halfRate, kHalfRateTaps);
  quarter_ = new RateStepStage(4, tables.quarterRate, kQuarterRateTaps);
  family_ = new FamilyStage;
  // An early return leaves ready_ false, which makes SetFormats refuse and Reset do nothing.
  for (ResampleStage* stage : {pass_, half_, quarter_, family_})
    if (!stage || !stage->Create()) return;
  floats_ = static_cast<float*>(
      ExAllocatePoolWithTag(NonPagedPool, kConverterCapacity * sizeof(float), kBufferTag));
  ready_ = floats_ != nullptr;
}

bool CFormatConverter::SetFormats(const WAVEFORMATEX* input, const WAVEFORMATEX* output) {
  // Every check comes before the first change, so a refused pair leaves the previous conversion
  // working.
  if (!ready_ || !FormatConverterTakes(input, output)) return false;
  input_ = CopyFormat(input);
  output_ = CopyFormat(output);
  // Empties all four stages, not just the chosen ones, so no samples of the previous conversion
  // reach the new output.
  Reset();
  // Neither index can be -1, because FormatConverterTakes has already looked up both rates.
  const ChainEntry& entry = kChains[RateIndex(input->nSamplesPerSec)][RateIndex(output->nSamplesPerSec)];
  auto stageOf = [&](const ChainStage& stage) -> ResampleStage* {
    switch (stage.kind) {
      case ResampleKind::kHalf: return half_;
      case ResampleKind::kQuarter: return quarter_;
      case ResampleKind::kFamily: return family_;
      // Null ends the chain. If only the container differs, as from 16 to 24 bits at 48000 Hz, the
      // pass stage stands alone.
      default: return nullptr;
    }
  };
  chain_[0] = pass_;
  chain_[1] = stageOf(entry.second);
  chain_[2] = stageOf(entry.third);
  for (const ChainStage& stage : {entry.second, entry.third}) {
    if (ResampleStage* chosen = stageOf(stage)) {
      chosen->SetDirection(stage.up);
      chosen->Reset();
    }
  }
  return true;
}

void CFormatConverter::Reset() {
  if (!ready_) return;
  for (ResampleStage* stage : {pass_, half_, quarter_, family_}) stage->Reset();
}

ChainStage CFormatConverter::StageAt(int position) const {
  if (position < 0 || position >= kConverterChainLength || !chain_[position])
    return {ResampleKind::kNone, false};
  const ResampleStage* stage = chain_[position];
  // Stages do not record their kind, so it is found by comparing pointers.
  ResampleKind kind = stage == pass_      ? ResampleKind::kPass
                      : stage == half_    ? ResampleKind::kHalf
                      : stage == quarter_ ? ResampleKind::kQuarter
                                          : ResampleKind::kFamily;
  return {kind, kind != ResampleKind::kPass && stage->Up()};
}

ResampleStage* CFormatConverter::LastStage() const {
  // Works because the chain is filled from the front without gaps.
  return chain_[2] ? chain_[2] : chain_[1] ? chain_[1] : chain_[0];
}

// `frames` times the channel count must fit floats_, and each pass buffer must have room for
// `frames`. Convert sees to both: 10 ms at 192000 Hz in stereo is 1920 x 2 = 3840 floats.
void CFormatConverter::ConvertToFloats(const BYTE* data, ULONG frames) {
  const ULONG channels = input_.Format.nChannels;
  const ULONG samples = frames * channels;
  switch (input_.Format.wBitsPerSample) {
    case 16:
      // The scale maps full range to one: -32768 x 2^-15 is -1.0. The other containers do the same
      // with their own widths.
      dsp::ConvertInt16ToFloat(reinterpret_cast<const std::int16_t*>(data), floats_, samples,
                               dsp::ScaleOfPowerOfTwo(-15));
      break;
    case 24: dsp::ConvertInt24ToFloat(data, floats_, samples, dsp::ScaleOfPowerOfTwo(-23)); break;
    default:
      dsp::ConvertInt32ToFloat(reinterpret_cast<const std::int32_t*>(data), floats_, samples,
                               dsp::ScaleOfPowerOfTwo(-31));
      break;
  }
  float* planes[kConverterChannels] = {};
  // The new samples go behind those the next stage has not taken yet.
  for (ULONG c = 0; c < channels; ++c) planes[c] = pass_->Samples(int(c)) + pass_->Count(int(c));
  dsp::Deinterleave(floats_, channels, planes, frames);
  for (ULONG c = 0; c < channels; ++c) pass_->Append(int(c), frames);
}

// The caller limits `frames` to what the last stage holds and to what floats_ can take
// interleaved.
void CFormatConverter::WriteFromLastStage(BYTE* data, ULONG frames) {
  const ULONG channels = output_.Format.nChannels;
  ResampleStage* last = LastStage();
  const float* planes[kConverterChannels] = {};
  for (ULONG c = 0; c < channels; ++c) planes[c] = last->Samples(int(c));
  dsp::Interleave(planes, channels, floats_, frames);
  // Only after interleaving, since removal moves the remaining samples over the ones just read.
  for (ULONG c = 0; c < channels; ++c) last->Remove(int(c), frames);
  const ULONG samples = frames * channels;
  switch (output_.Format.wBitsPerSample) {
    case 16:
      // The 16- and 32-bit outputs drop the fraction, while 24-bit rounds to nearest: a scaled
      // 5.75 becomes 5 here but 6 there.
      dsp::ConvertFloatToInt16(floats_, reinterpret_cast<std::int16_t*>(data), samples,
                               dsp::ScaleOfPowerOfTwo(15), dsp::Rounding::kTowardZero);
      break;
    case 24:
      dsp::ConvertFloatToInt24(floats_, data, samples, dsp::ScaleOfPowerOfTwo(23),
                               dsp::Rounding::kNearestEven);
      break;
    default:
      dsp::ConvertFloatToInt32(floats_, reinterpret_cast<std::int32_t*>(data), samples,
                               dsp::ScaleOfPowerOfTwo(31), dsp::Rounding::kTowardZero);
      break;
  }
}

// On entry the counts are the frames offered and the room available. With 480 frames at 48000 Hz
// going to 44100, the first round after a reset takes them all and yields 441. Without output room
// the loop does not start and no input is consumed.
BOOLEAN CFormatConverter::Convert(const BYTE* input, ULONG* inputFrames, BYTE* output, ULONG* outputFrames) {
  if (!IsSetUp()) {
    *inputFrames = 0;
    *outputFrames = 0;
    return TRUE;
  }
  const ULONG channels = input_.Format.nChannels;
  const ULONG inFrameBytes = input_.Format.nBlockAlign;
  const ULONG outFrameBytes = output_.Format.nBlockAlign;
  const ULONG stepFrames = input_.Format.nSamplesPerSec / 100;  // 10 ms
  // A stage holds up to 3840 samples per channel, but floats_ holds 3840 in total, so stereo
  // output is written at most 1920 frames at a time.
  const ULONG chunkFrames = kConverterCapacity / channels;
  ResampleStage* last = LastStage();

  ULONG consumed = 0, written = 0;
  while (consumed < *inputFrames && written < *outputFrames) {
    // Channel 0 speaks for both, as the channels always move the same counts. The step can be 0
    // when the pass buffer is full; the stages below still run and may make room.
    const ULONG step = std::min({*inputFrames - consumed, stepFrames, pass_->Room(0)});
    if (step > 0) ConvertToFloats(input + consumed * inFrameBytes, step);
    consumed += step;

    for (ULONG c = 0; c < channels; ++c) {
      // Running front to back lets samples pass through the whole chain in one round. What a stage
      // does not consume stays at the front of its predecessor's buffer.
      for (int s = 1; s < kConverterChainLength && chain_[s]; ++s) {
        ResampleStage* from = chain_[s - 1];
        ULONG taken = chain_[s]->Process(int(c), from->Samples(int(c)), from->Count(int(c)));
        from->Remove(int(c), taken);
      }
    }

    // Samples beyond the output room stay in the last stage and come out first in the next call.
    ULONG produced = std::min(last->Count(0), *outputFrames - written);
    for (ULONG done = 0; done < produced;) {
      ULONG frames = std::min(produced - done, chunkFrames);
      WriteFromLastStage(output + (written + done) * outFrameBytes, frames);
      done += frames;
    }
    written += produced;
    if (step == 0 && produced == 0) break;  // every buffer is full: nothing can move
  }
  *inputFrames = consumed;
  *outputFrames = written;
  return TRUE;
}

CFormatConverter* CreateFormatConverter(ULONG tag) {
  // The tag selects the class's own operator new, which can answer null. Create runs separately
  // because a constructor could not report a failed allocation; the caller learns of it from
  // IsReady.
  auto* converter = new (tag) CFormatConverter;
  if (converter) converter->Create();
  return converter;
}

void DestroyFormatConverter(CFormatConverter* converter) { delete converter; }

bool FormatConverterTakes(const WAVEFORMATEX* input, const WAVEFORMATEX* output) {
  if (!input || !output || !IsConvertibleFormat(input) || !IsConvertibleFormat(output)) return false;
  // Channels are never mixed or duplicated, so mono to stereo is refused.
  if (input->nChannels != output->nChannels) return false;
  // An identical pair is refused too, so false does not by itself mean that the formats are
  // unsupported.
  return input->nSamplesPerSec != output->nSamplesPerSec || input->wBitsPerSample != output->wBitsPerSample;
}

bool FormatsNeedConversion(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
  // Comparing sample types instead of tags makes plain PCM equal to extensible PCM with the same
  // layout. Unlike FormatConverterTakes, this needs both pointers to be non-null.
  return SampleType(a) != SampleType(b) || a->nChannels != b->nChannels ||
         a->nSamplesPerSec != b->nSamplesPerSec || a->wBitsPerSample != b->wBitsPerSample;
}
