/*
 * Renders five loudspeaker channels to a stereo pair in blocks of 512 frames. Process gathers
 * periods into a block, runs it once full and meanwhile plays out the last finished one, so output
 * lags input by 512 frames minus one period. The active room decides whether a block goes through
 * a plain gain matrix or through frequency-domain filters with a shared reverb tail.
 * CreateTransform comes first, then Reset, which fetches and indexes the records from which Decode
 * unpacks a filter set. A room requested while periods run is decoded into a spare set and swapped
 * in at the start of a period.
 */
#include "driver/engine/fx_headphone_room_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "driver/engine/fx_coefficient_reader.h"
#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_params.h"

namespace {

using Complex = dsp::ComplexFloat;
constexpr ULONG kBlock = CFxDolbyHeadphoneStage::kBlock;
constexpr ULONG kChannels = CFxDolbyHeadphoneStage::kChannels;
constexpr ULONG kPartitions = CFxDolbyHeadphoneStage::kPartitions;

// 2 to the power 9 is 512, so this has to change together with kBlock.
constexpr int kFftOrder = 9;
constexpr float kInputScale = 1.0f / 32768.0f;
// The sqrt(2) cancels the sqrt(0.5) inside Twiddles, leaving 1/256 on a filter. The tables used on
// the way in and out of a block bring another 0.5, which makes 1/512 in total, the 1/N of a
// 512-point inverse transform.
constexpr float kFilterScale = 0.0055242716f;  // sqrt(2) / 256
constexpr float kQ14 = 1.0f / 16384.0f;
constexpr ULONG kAnyRate = 0xFF;
constexpr ULONG kDefaultRoom = 1;
constexpr ULONG kDefaultRate = 48000;

// Work buffer of each stage channel, and the flag bit that says its filters are stored.
constexpr int kChannelBuffer[kChannels] = {0, 4, 1, 2, 3};
// Both front channels share bit 0x02, so their filters are present or absent together.
constexpr UCHAR kChannelFlag[kChannels] = {0x02, 0x04, 0x02, 0x08, 0x10};
constexpr int kLfeBuffer = 5;

// Record layout.
constexpr ULONG kTypeOffset = 0;
constexpr ULONG kRoomOffset = 9;
constexpr ULONG kRateOffset = 10;
constexpr ULONG kFlagsOffset = 11;
constexpr ULONG kWidthOffset = 12;
constexpr ULONG kScaleOffset = 13;
constexpr ULONG kSendOffset = 14;
constexpr ULONG kPartitionOffset = 24;
constexpr ULONG kMatrixOffset = 48;
constexpr ULONG kCountOffset = 69;
// The byte at kCountOffset is added to this: a count of 10 puts the first filter bit in byte 81.
constexpr ULONG kFiltersOffset = 71;
constexpr UCHAR kRecordType = 2;
constexpr UCHAR kReverbFlag = 0x01;
constexpr ULONG kGroups = 32;
constexpr ULONG kGroupValues = 16;

// These rooms use only the gain matrix. A cleared filter set has room 0 and zero gains, so it
// lands here and gives silence.
bool PlainMatrixRoom(ULONG room) { return room == 0 || room == 4; }

// Rate of a record's rate code: kAnyRate for any, 0 for a code the stage does not know.
ULONG RateOfCode(UCHAR code) {
  switch (code) {
    case 0: return 48000;
    case 1: return 44100;
    case 2: return 32000;
    case 3: return 22050;
    case 16: return 192000;
    case 17: return 96000;
    case 0xFF: return kAnyRate;
    default: return 0;
  }
}

// t[j] = sin(pi j / 1024) sqrt(0.5), rounded to six decimals as the stored table is.
const float* Twiddles() {
  // Built once, on the first call. The extra entry lets callers read the cosine as t[kBlock - j]
  // from j = 0 on: t[512] is 0.707107 and t[0] is 0.
  static const auto table = [] {
    struct Table {
      float t[kBlock + 1];
    } result;
    for (ULONG j = 0; j <= kBlock; ++j)
      result.t[j] = float(std::round(std::sin(M_PI * j / 1024.0) * std::sqrt(0.5) * 1e6) / 1e6);
    return result;
  }();
  return table.t;
}

// A record seen as bytes that read as 0 past its stored length.
class RecordView {
 public:
  explicit RecordView(const UCHAR* record)
      : data_(record), length_(record ? CFxCoefficientReader::RecordLength(record) : 0) {}
  UCHAR Byte(ULONG offset) const { return offset < length_ ? data_[offset] : 0; }
  float Q14(ULONG offset) const { return float(Int16(offset)) * kQ14; }
  // Low byte first, then reinterpreted as signed: bytes 00 C0 give 0xC000, which is -16384, or
  // -1.0 through Q14.
  SHORT Int16(ULONG offset) const { return SHORT(USHORT(Byte(offset) | Byte(offset + 1) << 8)); }
  ULONG Length() const { return length_; }
  bool Valid() const {
    return data_ && length_ >= kFxCoefficientMinRecord && Byte(kTypeOffset) == kRecordType &&
           RateOfCode(Byte(kRateOffset)) != 0;
  }

 private:
  const UCHAR* data_;
  ULONG length_;
};

// The coded filters' bit stream: least significant bit first, zeros past the record's end.
class BitReader {
 public:
  // Keeps a reference, so the record view has to outlive the reader. The position is counted in 64
  // bits so that byte offset times 8 cannot wrap.
  BitReader(const RecordView& record, ULONG start) : record_(record), bit_(uint64_t(start) * 8) {}
  uint32_t Read(ULONG bits) {
    uint32_t value = 0;
    for (ULONG b = 0; b < bits; ++b, ++bit_) {
      const uint64_t byte = bit_ / 8;
      const uint32_t bitValue = byte < record_.Length() ? (record_.Byte(ULONG(byte)) >> (bit_ % 8)) & 1 : 0;
      value |= bitValue << b;
    }
    return value;
  }

 private:
  const RecordView& record_;
  uint64_t bit_;
};

// One coded filter of 512 values. A width code of 0 carries no bits: its values are 0.
void DecodeFilter(BitReader& bits, ULONG largestWidth, float scale, float* values) {
  for (ULONG g = 0; g < kGroups; ++g) {
    ULONG width = bits.Read(5);
    ULONG shift = 0;
    // A width above the limit is stored at the limit and scaled back up. With a limit of 12 and a
    // code of 14, each value takes 12 bits and is multiplied by 4.
    if (width > largestWidth) {
      shift = width - largestWidth;
      width = largestWidth;
    }
    for (ULONG v = 0; v < kGroupValues; ++v) {
      int64_t value = 0;
      if (width) {
        const uint32_t raw = bits.Read(width);
        // Sign extension: with 12 bits, raw 0x800 has its top bit set and becomes 2048 - 4096 =
        // -2048.
        value = int64_t(raw) - ((raw >> (width - 1)) & 1 ? int64_t(1) << width : 0);
      }
      values[g * kGroupValues + v] = float(double(value * (int64_t(1) << shift)) * scale);
    }
  }
}

Complex Mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
// a += conj(b c)
void AddConjProduct(Complex& a, Complex b, Complex c) {
  // Sums are kept conjugated because RunFilters goes back to the time domain with the forward
  // transform, which acts as an inverse on conjugated input.
  const Complex p = Mul(b, c);
  a.re += p.re;
  a.im -= p.im;
}

}  // namespace

CFxDolbyHeadphoneStage::CFxDolbyHeadphoneStage(CFxCoefficientReader* reader, CFxEngine* engine)
    : reader_(reader), engine_(engine), params_(engine ? engine->params : nullptr) {
  std::memset(input_, 0, sizeof input_);
  std::memset(output_, 0, sizeof output_);
  std::memset(records_, 0, sizeof records_);
  std::memset(directory_, 0, sizeof directory_);
  ClearBlocks();
}

// Keeps an existing transform, so repeated calls are harmless. Decode needs it, so it has to
// succeed before Reset or a room request.
LONG CFxDolbyHeadphoneStage::CreateTransform() {
  if (!fft_) fft_ = dsp::CreateComplexFft(kFftOrder);
  return fft_ ? 1 : 0;
}

void CFxDolbyHeadphoneStage::DestroyTransform() {
  dsp::DestroyComplexFft(fft_);
  fft_ = nullptr;
}

void CFxDolbyHeadphoneStage::ClearFilters(FilterSet& set) { std::memset(&set, 0, sizeof set); }

// Wipes the running signal state but not the filters. A partly gathered block is dropped too, and
// the output stays silent until the next block is complete.
void CFxDolbyHeadphoneStage::ClearBlocks() {
  std::memset(previous_, 0, sizeof previous_);
  std::memset(history_, 0, sizeof history_);
  std::memset(ring_, 0, sizeof ring_);
  std::memset(&send_, 0, sizeof send_);
  std::memset(ears_, 0, sizeof ears_);
  std::memset(spectrum_, 0, sizeof spectrum_);
  std::memset(left_, 0, sizeof left_);
  std::memset(right_, 0, sizeof right_);
  std::memset(input_, 0, sizeof input_);
  std::memset(output_, 0, sizeof output_);
  historySlot_ = 0;
  ringSlot_ = 0;
  position_ = 0;
}

// One bad record makes the result false, yet the valid entries can still be loaded.
bool CFxDolbyHeadphoneStage::ReadDirectory() {
  bool complete = true;
  for (ULONG i = 0; i < kFxCoefficientRecords; ++i) {
    const RecordView record(records_[i]);
    if (record.Valid()) {
      directory_[i] = {RateOfCode(record.Byte(kRateOffset)), record.Byte(kRoomOffset), true};
    } else {
      directory_[i] = {0, 0, false};
      complete = false;
    }
  }
  return complete;
}

// Needs the period stopped, since it writes the active set directly. Discarding a waiting set
// first keeps a later period from swapping old filters over the ones loaded here, and the
// directory is read before LoadRoom searches it.
LONG CFxDolbyHeadphoneStage::Reset() {
  if (!reader_ || !reader_->GetRecords(records_)) std::memset(records_, 0, sizeof records_);
  std::memset(previous_, 0, sizeof previous_);
  sets_.Discard();
  ClearFilters(sets_.ActiveForSetup());
  const bool directory = ReadDirectory();
  const bool loaded = LoadRoom(kDefaultRoom, kDefaultRate) != 0;
  ClearBlocks();
  return directory && loaded ? 1 : 0;
}

// The default room is decoded first and the wanted one over it; a Decode that finds nothing leaves
// the set alone, so an unknown room plays the default one. The result is 1 in either case. Claim
// admits one writer at a time, so a single scratch buffer serves all requests.
LONG CFxDolbyHeadphoneStage::RequestRoom(ULONG room, ULONG rate) {
  sets_.Write(
      [&](FilterSet& set, bool) {
        ClearFilters(set);
        Decode(set, pendingScratch_, kDefaultRoom, kDefaultRate);
        Decode(set, pendingScratch_, room, rate);
      },
      /*fromLatest=*/false);
  return 1;
}

void CFxDolbyHeadphoneStage::TakePendingRoom() {
  // Clearing the history keeps sound gathered under the old room from ringing on through the new
  // filters.
  if (!sets_.Take()) return;
  std::memset(previous_, 0, sizeof previous_);
  ClearBlocks();
}

LONG CFxDolbyHeadphoneStage::LoadRoom(ULONG room, ULONG rate) { return Decode(sets_.ActiveForSetup(), scratch_, room, rate); }

LONG CFxDolbyHeadphoneStage::Decode(FilterSet& set, Complex* scratch, ULONG room, ULONG rate) const {
  const RecordView* found = nullptr;
  RecordView record(nullptr);
  for (ULONG i = 0; i < kFxCoefficientRecords && !found; ++i) {
    const DirectoryEntry& entry = directory_[i];
    // The first match in record order wins, even when an any-rate record stands before one with
    // the exact rate.
    if (entry.valid && entry.room == room && (entry.rate == rate || entry.rate == kAnyRate)) {
      record = RecordView(records_[i]);
      found = &record;
    }
  }
  if (!found || !record.Valid()) return 0;

  set.room = record.Byte(kRoomOffset);
  for (ULONG ch = 0; ch < kChannels; ++ch) {
    set.sendGain[ch] = record.Q14(kSendOffset + 2 * ch);
    set.matrix[ch][0] = record.Q14(kMatrixOffset + 4 * ch);
    set.matrix[ch][1] = record.Q14(kMatrixOffset + 4 * ch + 2);
  }
  // Partition lengths beyond half the bins would count a bin twice; counts stop at the ring's size.
  std::memset(set.partitionCount, 0, sizeof set.partitionCount);
  for (ULONG p = 0; p < kPartitions; ++p) {
    // A partition of length 3 counts in bins 0, 1, 2 and 511, 510, 509, the two ends of the
    // spectrum. RunFilters then uses partitions 0 to count - 1 of a bin, which fits lengths that
    // do not grow with p.
    const LONG length = std::clamp<LONG>(record.Int16(kPartitionOffset + 2 * p), 0, kBlock / 2);
    for (LONG k = 0; k < length; ++k) {
      ++set.partitionCount[k];
      ++set.partitionCount[kBlock - 1 - k];
    }
  }
  for (ULONG& count : set.partitionCount) count = std::min(count, kPartitions);

  const UCHAR flags = record.Byte(kFlagsOffset);
  const ULONG largestWidth = std::min<ULONG>(record.Byte(kWidthOffset), 31);
  // A scale byte of 15 gives 2^-14, so a decoded value of -8192 becomes -0.5.
  const float scale = float(std::ldexp(1.0, 1 - int(record.Byte(kScaleOffset))));
  BitReader bits(record, kFiltersOffset + record.Byte(kCountOffset));
  const float* t = Twiddles();
  float values[kBlock];
  // Decodes one filter (or zeros it when absent) and stores its transform through `store`.
  auto load = [&](bool present, auto&& store) {
    if (present) {
      DecodeFilter(bits, largestWidth, scale, values);
    } else {
      std::memset(values, 0, sizeof values);
    }
    // Same layout as LappedForward with the second half zero. An absent filter also passes through
    // here, so its zeros replace what an earlier room left in the set.
    for (ULONG j = 0; j < kBlock; ++j) {
      const float v = values[j] * kFilterScale;
      scratch[j] = {v * t[kBlock - j], v * t[j]};
    }
    dsp::ForwardFft(fft_, scratch, scratch);
    for (ULONG k = 0; k < kBlock; ++k) store(k, scratch[k]);
  };
  // The filters follow each other in one bit stream without an index, so this order of loads is
  // part of the format. An absent filter takes no bits.
  for (ULONG ear = 0; ear < 2; ++ear)
    for (ULONG p = 0; p < kPartitions; ++p)
      load(flags & kReverbFlag, [&](ULONG k, Complex c) { set.reverb[k][p][ear] = c; });
  // Stored order per channel: left current, left previous, right current, right previous.
  constexpr ULONG kStoredSlot[4] = {0, 2, 1, 3};
  for (ULONG ch = 0; ch < kChannels; ++ch) {
    const bool present = flags & kChannelFlag[ch];
    for (ULONG f = 0; f < 4; ++f) load(present, [&](ULONG k, Complex c) {
      set.direct[ch][kStoredSlot[f]].re[k] = c.re;
      set.direct[ch][kStoredSlot[f]].im[k] = c.im;
    });
  }
  return 1;
}

// An early return leaves the output buffers untouched. A requested room then stays pending,
// because the swap comes after these checks.
void CFxDolbyHeadphoneStage::Process(float* const* input, float* const* output, ULONG frames) {
  const ULONG mode = params_ ? params_->SpeakerModeCode() : 0;
  if (params_ && mode == 1 && !params_->dolbyHeadphoneEnable) return;
  if (params_ && (mode == 4 || mode == 20) && !params_->dolbyVirtualSpeakerEnable) return;
  // Equal periods have to fill a block exactly: four periods of 128 do, while a period of 480 is
  // not processed.
  if (!fft_ || frames == 0 || kBlock % frames != 0) return;
  const float gain = params_ && params_->outputBoost ? 65536.0f : 32768.0f;
  TakePendingRoom();

  const bool lfeToFronts = mode == 1;
  for (ULONG n = 0; n < frames; ++n) {
    float* frame = input_ + (position_ + n) * kChannels;
    for (ULONG ch = 0; ch < kChannels; ++ch) frame[ch] = input[kChannelBuffer[ch]][n] * kInputScale;
    if (lfeToFronts) {
      const float lfe = input[kLfeBuffer][n] * kInputScale;
      frame[0] += lfe;
      frame[2] += lfe;
    }
  }
  // With periods of 128 the fourth call completes the block, resets the position and plays frames
  // 0 to 127 of the new result; the next three calls play the rest.
  position_ += frames;
  if (position_ >= kBlock) {
    RunBlock();
    position_ = 0;
  }
  for (ULONG n = 0; n < frames; ++n) {
    output[0][n] = output_[2 * (position_ + n)] * gain;
    output[1][n] = output_[2 * (position_ + n) + 1] * gain;
  }
}

void CFxDolbyHeadphoneStage::RunBlock() {
  if (PlainMatrixRoom(sets_.Active().room)) {
    RunPlainMatrix();
  } else {
    RunFilters();
  }
}

void CFxDolbyHeadphoneStage::RunPlainMatrix() {
  const FilterSet& active = sets_.Active();
  for (ULONG n = 0; n < kBlock; ++n) {
    float left = 0, right = 0;
    for (ULONG ch = 0; ch < kChannels; ++ch) {
      left += input_[n * kChannels + ch] * active.matrix[ch][0];
      right += input_[n * kChannels + ch] * active.matrix[ch][1];
    }
    output_[2 * n] = left;
    output_[2 * n + 1] = right;
  }
}

void CFxDolbyHeadphoneStage::LappedForward(const float* a, const float* b, Complex* out) {
  const float* t = Twiddles();
  // Previous samples go in as the real part and current ones as the imaginary part, so 512 complex
  // points carry 1024 real samples.
  for (ULONG j = 0; j < kBlock; ++j) {
    const float c = t[kBlock - j], s = t[j];
    out[j] = {a[j] * c - b[j] * s, a[j] * s + b[j] * c};
  }
  dsp::ForwardFft(fft_, out, out);
}

// One channel's block: the history slot about to be overwritten (two blocks ago) feeds the reverb send,
// then takes the new spectrum x; each ear adds conj(C_current x) + conj(C_previous x_before).
void CFxDolbyHeadphoneStage::AccumulateChannel(const Complex* __restrict x, const SplitSpectrum* filters,
                                               float sendGain, SplitSpectrum& now, const SplitSpectrum& before,
                                               SplitSpectrum& send, SplitSpectrum* ears) {
  float* __restrict nowRe = now.re;
  float* __restrict nowIm = now.im;
  const float* __restrict beforeRe = before.re;
  const float* __restrict beforeIm = before.im;
  float* __restrict sendRe = send.re;
  float* __restrict sendIm = send.im;
  for (ULONG ear = 0; ear < 2; ++ear) {
    const SplitSpectrum& current = filters[ear];
    const SplitSpectrum& previous = filters[2 + ear];
    float* __restrict re = ears[ear].re;
    float* __restrict im = ears[ear].im;
    for (ULONG k = 0; k < kBlock; ++k) {
      const float xr = x[k].re, xi = x[k].im, br = beforeRe[k], bi = beforeIm[k];
      re[k] += current.re[k] * xr - current.im[k] * xi + previous.re[k] * br - previous.im[k] * bi;
      im[k] -= current.re[k] * xi + current.im[k] * xr + previous.re[k] * bi + previous.im[k] * br;
    }
  }
  for (ULONG k = 0; k < kBlock; ++k) {
    // Must read the slot before it is overwritten. The direct filters cover the current and the
    // previous block, so the reverb starts with the block two back.
    sendRe[k] += nowRe[k] * sendGain;
    sendIm[k] += nowIm[k] * sendGain;
    nowRe[k] = x[k].re;
    nowIm[k] = x[k].im;
  }
}

void CFxDolbyHeadphoneStage::RunFilters() {
  const FilterSet& active = sets_.Active();
  float current[kBlock];
  for (ULONG ch = 0; ch < kChannels; ++ch) {
    for (ULONG j = 0; j < kBlock; ++j) current[j] = input_[j * kChannels + ch];
    LappedForward(previous_[ch], current, spectrum_);
    std::memcpy(previous_[ch], current, sizeof current);
    // Once per block, before the first channel accumulates: the slots swap roles and the sums
    // start from zero.
    if (ch == 0) {
      historySlot_ ^= 1;
      std::memset(&send_, 0, sizeof send_);
      std::memset(ears_, 0, sizeof ears_);
    }
    AccumulateChannel(spectrum_, active.direct[ch], active.sendGain[ch], history_[ch][historySlot_],
                      history_[ch][historySlot_ ^ 1], send_, ears_);
  }

  // Stepping backwards makes ring[p] the send of p blocks ago. At slot 11 the copies go to 11 and
  // 23, and the partitions read 11 to 22 without wrapping.
  ringSlot_ = ringSlot_ == 0 ? kPartitions - 1 : ringSlot_ - 1;
  for (ULONG k = 0; k < kBlock; ++k) {
    ring_[k][ringSlot_] = ring_[k][ringSlot_ + kPartitions] = Complex{send_.re[k], send_.im[k]};
    const Complex(*reverb)[2] = active.reverb[k];
    const Complex* ring = ring_[k] + ringSlot_;
    Complex left = {ears_[0].re[k], ears_[0].im[k]}, right = {ears_[1].re[k], ears_[1].im[k]};
    for (ULONG p = 0; p < active.partitionCount[k]; ++p) {
      AddConjProduct(left, reverb[p][0], ring[p]);
      AddConjProduct(right, reverb[p][1], ring[p]);
    }
    left_[k] = left;
    right_[k] = right;
  }

  dsp::ForwardFft(fft_, left_, left_);
  dsp::ForwardFft(fft_, right_, right_);
  const float* t = Twiddles();
  for (ULONG j = 0; j < kBlock; ++j) {
    const float c = t[kBlock - j], s = t[j];
    // Undoes the twist and keeps only the imaginary part, which belongs to the current block; the
    // real half holds wrapped-around convolution and is dropped.
    output_[2 * j] = -(left_[j].im * c + left_[j].re * s);
    output_[2 * j + 1] = -(right_[j].im * c + right_[j].re * s);
  }
}
