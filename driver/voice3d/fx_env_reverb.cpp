/*
 * Turns a stereo send into four outputs, one block at a time. Input writes the block into a
 * circular buffer; the early taps go from there straight to the outputs, while the late taps feed
 * four delay lines that are mixed into one another, decayed and read back for the next block.
 * RunBlock fixes the order of these steps and takes an offered parameter record before the first
 * of them. Update and UpdateDerived turn the record's change bits into read positions and gains,
 * which needs an Init that succeeded. The tail counter, in blocks, decides when the reverb falls
 * silent.
 */
#include "driver/voice3d/fx_env_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/kernel/crt.h"
#include "platform/kernel/ktime.h"

namespace bits = fx_reverb_bits;

namespace {

// Tap delays in samples at 11025 Hz, left and right, and the line-length
// factors.
constexpr ULONG kLeftDelay[4] = {37, 70, 131, 175};
// The first and last entries of both delay tables reappear as literals in UpdateDerived, where 37
// and 138 (175 - 37) and 41 and 105 (146 - 41) scale the early gains. Change them together.
constexpr ULONG kRightDelay[4] = {41, 83, 109, 146};
// Scaled by the diffusion, these spread the line lengths apart; at diffusion 0 the four lines come
// out equally long.
constexpr double kLineFactor[4] = {0.477, 0.891, 0.153, 0.633};
// Added to the input samples as they are written, so that a fading tail does not sink into
// denormal floats, which are slow on many processors.
constexpr float kDenormalGuard = 1e-12f;

const FxReverbRandomSeam* g_randomSeam = nullptr;

ULONG SystemTimeSeed() {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return ULONG(now.QuadPart);
}

// The remainder of a negative number is negative in C++, so it is moved up by one length: Wrap(-5,
// 100) gives 95. The length must not be 0.
ULONG Wrap(LONGLONG position, ULONG length) {
  LONGLONG r = position % LONGLONG(length);
  return ULONG(r < 0 ? r + length : r);
}

// Visits a circular run of `frames` from `start` as at most two straight pieces
// (offset, block offset, count).
template <class Piece>
void Circular(ULONG start, ULONG length, ULONG frames, Piece piece) {
  // With start 90, length 100 and 16 frames the pieces are (90, 0, 10) and (0, 10, 6). Start must
  // lie below length and frames must not exceed it, as there is no third piece.
  ULONG first = std::min(frames, length - start);
  piece(start, 0u, first);
  if (first < frames) piece(0u, first, frames - first);
}

float* Fill(float* out, ULONG frames) {
  std::memset(out, 0, frames * sizeof(float));
  return out;
}

void AddBlock(float* out, const float* in, ULONG frames) {
  for (ULONG n = 0; n < frames; ++n) out[n] += in[n];
}

}  // namespace

// Keeps the pointer, not a copy, so the seam must outlive its use. It is read in SeedJitter, so a
// change shows at the next Init.
void SetFxReverbRandomSeam(const FxReverbRandomSeam* seam) { g_randomSeam = seam; }

// ---- base

void CFxReverbBase::SeedJitter() {
  random_ = g_randomSeam && g_randomSeam->seed ? g_randomSeam->seed() : SystemTimeSeed();
  zeroJitter_ = g_randomSeam && g_randomSeam->zeroJitter;
  // The dither draws from the kernel generator, which would otherwise start from the same seed each boot.
  kcrt::srand(random_);
}

double CFxReverbBase::Jitter() {
  // The run-time library's generator: 15 bits from a 32-bit linear congruence.
  random_ = random_ * 214013u + 2531011u;
  // r runs from 0 to 32767, so 2r - 32767 is odd and runs from -32767 to 32767: the jitter reaches
  // -0.05 and 0.05 but is not 0 unless switched off. The generator advances even then.
  const ULONG r = (random_ >> 16) & 0x7FFF;
  return zeroJitter_ ? 0.0 : (double(r) * 2.0 - 32767.0) * 0.05 / 32767.0;
}

ULONG CFxReverbBase::InputReadPosition(ULONG delayAt11025, ULONG fixedDelay) {
  // An integer division: 44100 and 48000 both give 4, so a tap of 37 becomes 148 samples before
  // jitter.
  const double scale = double(sampleRate_ / 11025);
  const LONGLONG delay = LONGLONG(scale * delayAt11025 * (1.0 + Jitter())) + fixedDelay;
  // Counted back from where the coming block will be written, so positions must be set before
  // Input moves inputWrite_. Rounding down to 16 lengthens the delay by up to 15 samples: write
  // position 0, length 48000 and delay 148 give 47852, then 47840.
  return Wrap(LONGLONG(inputWrite_) + inputLength_ - delay, inputLength_) & ~15u;
}

// The word the steps test: the restart bit stands for the room bit, the roll-off bit is dropped, and a
// reflections-delay change moves the late input taps too.
ULONG CFxReverbBase::ActingWord(ULONG word) {
  if (word & bits::kRestart) word = (word & ~bits::kRestart) | bits::kRoom;
  word &= ~bits::kRoomRolloff;
  if (word & bits::kReflectionsDelay) word |= bits::kReverbDelay;
  return word;
}

// The reverb-delay bit stays in the result, also when ActingWord has added it. A second Update
// with the word left over therefore places the late taps again with new jitter.
ULONG CFxReverbBase::WordLeftByUpdate(ULONG word) const { return ActingWord(word) & ~bits::kReflectionsDelay; }

void CFxReverbBase::Update(const CFxReverbParams* applied, ULONG* changed) {
  // Without taps the word keeps its bits, and the divisions by blockFrames_ and inputLength_
  // further down are not reached while those are still 0.
  if (!applied || !changed || !taps_) return;
  const CFxReverbParams& a = *applied;
  lastChanged_ = *changed;
  const ULONG word = ActingWord(*changed);

  if (word & (bits::kDecayTime | bits::kDecayHFRatio)) {
    // Takes the longer of the low and high frequency decays and adds a quarter. At 48000 Hz with
    // 160 frames, a decay of 2 s gives 750 blocks at ratio 0.5 and 1125 at ratio 1.5.
    const double d = a.decayHFRatio < 1.0f ? a.decayTime : double(a.decayTime) * a.decayHFRatio;
    tailBlocks_ = ULONG(std::floor(d * 1.25 * sampleRate_ / blockFrames_ + 0.5));
    // A tail that is sounding restarts at the new length; a silent reverb stays silent.
    if (tailCounter_) tailCounter_ = tailBlocks_;
  }
  // The delays stay well inside the one-second input whatever the record says.
  const double maxDelay = 0.4;
  if (word & bits::kReflectionsDelay) {
    // Levels are in hundredths of a decibel, so a sum of -2000 gives a gain of 0.1.
    const float g = std::pow(10.0f, FLOAT(a.reflections + a.room) / 2000.0f);
    const ULONG d = ULONG(std::clamp(double(a.reflectionsDelay), 0.0, maxDelay) * sampleRate_);
    for (ULONG i = 0; i < kTaps; ++i) {
      earlyLeft_[i] = {InputReadPosition(kLeftDelay[i], d), 0, g, 0};
      earlyLeft_[i].copy = earlyLeft_[i].read;
      earlyRight_[i] = {InputReadPosition(kRightDelay[i], d), 0, g, 0};
      earlyRight_[i].copy = earlyRight_[i].read;
    }
  }
  if (word & bits::kReverbDelay) {
    // The late delay counts from the reflections, so the two are added before the limit applies:
    // 0.3 s and 0.2 s give 0.4 s, or 19200 samples at 48000 Hz.
    const double delay = std::clamp(double(a.reverbDelay) + a.reflectionsDelay, 0.0, maxDelay);
    const ULONG d = ULONG(delay * sampleRate_);
    for (ULONG i = 0; i < kTaps; ++i) {
      lateInput_[i] = {InputReadPosition(kLeftDelay[i], d), 0, 0.0f, 0};
      lateInput_[i].copy = lateInput_[i].read;
    }
  }
  UpdateDerived(a, word);
  // The bits no step acted on stay for the next update.
  *changed = WordLeftByUpdate(*changed);
}

void CFxReverbBase::Offer(const CFxReverbParams& applied, ULONG* changed) {
  const ULONG word = *changed;
  // The newest record replaces the waiting one, but the change bits add up. If a room change and
  // then a decay change are offered between two blocks, the next block gets the second record with
  // both bits. Once a record has been taken, its bits no longer count.
  offered_.Write(
      [&](Offered& offered, bool pending) {
        offered.applied = applied;
        offered.changed = (pending ? offered.changed : 0) | word;
      },
      /*fromLatest=*/false);
  // The hand-over's word is clear: its caller hands over again whenever the word is not, and the echo
  // reverb's listener does so every block, so leftover bits would give the late taps fresh jitter each time.
  *changed = 0;
}

void CFxReverbBase::TakeOffered() {
  if (!offered_.Take()) return;
  // Update writes the leftover bits back, so it gets a local copy; they are discarded and the
  // active record keeps its word.
  ULONG changed = offered_.Active().changed;
  Update(&offered_.Active().applied, &changed);
}

// Drops the buffer pointers without freeing them, so an owner must release them first, as
// CFxEnvReverb::Free does. The last change word and an offer still waiting survive.
void CFxReverbBase::Reset() {
  const ULONG last = lastChanged_;
  sampleRate_ = channels_ = blockFrames_ = tapCount_ = 0;
  tailBlocks_ = tailCounter_ = inputLength_ = inputWrite_ = lineLength_ = lineWrite_ = 0;
  inputStorage_ = inputLeft_ = inputRight_ = nullptr;
  taps_ = nullptr;
  for (ULONG i = 0; i < kTaps; ++i) {
    earlyLeft_[i] = earlyRight_[i] = lateInput_[i] = Position{};
    lineRead_[i] = 0;
  }
  feedbackSelf_ = feedbackOther_ = 0.0f;
  random_ = 0;
  lastChanged_ = last;
}

BOOL CFxReverbBase::RunBlock(const float* left, const float* right, BOOL inputPresent, float* const* outputs,
                             BOOL accumulate) {
  TakeOffered();
  Input(left, right, inputPresent);
  if (tailCounter_) {
    FeedTaps();
    DecayLines();
  }
  // Must run between FeedTaps and ReadLines: the work buffers now hold the line output fetched a
  // block ago plus the fresh late input, and ReadLines overwrites them.
  Render4(outputs[0], outputs[1], outputs[2], outputs[3], accumulate);
  ReadLines();
  for (ULONG i = 0; i < kTaps; ++i) {
    // The early positions move in silent blocks too, because Input advances the write position
    // even then; otherwise the tap delays would grow.
    earlyLeft_[i].read = (earlyLeft_[i].read + blockFrames_) % inputLength_;
    earlyRight_[i].read = (earlyRight_[i].read + blockFrames_) % inputLength_;
  }
  return tailCounter_ != 0;
}

// ---- the reverb

LONG CFxEnvReverb::Init(ULONG rate, ULONG channels, ULONG blockFrames) {
  Free();
  // A rate below 11025 would make the delay scale 0, and a block longer than the rate would make
  // the buffer length 0.
  if (rate < 11025 || blockFrames == 0 || blockFrames > rate) return 5;
  sampleRate_ = rate;
  channels_ = channels;
  blockFrames_ = blockFrames;
  tapCount_ = kTaps;
  // Cut to whole blocks so that a block write does not straddle the end: 44100 Hz with 128 frames
  // gives 344 blocks, or 44032 samples.
  inputLength_ = blockFrames * (rate / blockFrames);
  lineLength_ = inputLength_;
  inputWrite_ = lineWrite_ = 0;
  SeedJitter();

  inputStorage_ = static_cast<float*>(FxAlloc(2 * size_t(inputLength_) * sizeof(float)));
  if (!inputStorage_) return 5;
  Fill(inputStorage_, 2 * inputLength_);
  inputLeft_ = inputStorage_;
  inputRight_ = inputStorage_ + inputLength_;
  taps_ = static_cast<Tap*>(FxAlloc(kTaps * sizeof(Tap)));
  if (!taps_) return 5;
  // Cleared before the lines are made, so that after a failure halfway Free finds null instead of
  // garbage in the remaining taps. The failing paths below leave the cleanup to Free.
  std::memset(static_cast<void*>(taps_), 0, kTaps * sizeof(Tap));
  for (ULONG i = 0; i < kTaps; ++i) {
    taps_[i].line = static_cast<float*>(FxAlloc(lineLength_ * sizeof(float)));
    if (!taps_[i].line) return 5;
    Fill(taps_[i].line, lineLength_);
    taps_[i].work = static_cast<float*>(FxAlloc(blockFrames_ * sizeof(float)));
    if (!taps_[i].work) return 5;
    Fill(taps_[i].work, blockFrames_);
  }
  return 0;
}

void CFxEnvReverb::Free() {
  if (taps_) {
    for (ULONG i = 0; i < kTaps; ++i) {
      FxFree(taps_[i].work);
      FxFree(taps_[i].line);
    }
    FxFree(taps_);
  }
  FxFree(inputStorage_);
  // Ends in Reset, which nulls the pointers just released, so Init and the destructor can call
  // Free again without a double release.
  CFxReverbBase::Free();
}

void CFxEnvReverb::UpdateDerived(const CFxReverbParams& a, ULONG word) {
  if (word & (bits::kSize | bits::kDiffusion | bits::kPresetWord14 | bits::kPresetWord15)) {
    // The two branches meet at size 2.5, where both give 17.5.
    const double s = a.size < 2.5f ? 5.0 * (double(a.size) + 1.0) : double(a.size) + 15.0;
    for (ULONG i = 0; i < kTaps; ++i) {
      const double h = ((1.0 + Jitter()) * kLineFactor[i] * a.diffusion + 1.0) * sampleRate_;
      // Size 7.5, diffusion 1, no jitter and factor 0.477 at 48000 Hz: s is 22.5, h is 70896 and
      // the line is 4834 samples long.
      LONGLONG l = LONGLONG(std::floor(s / 330.0 * h + 0.5));
      // A line shorter than a block or longer than its buffer would read what
      // is being written.
      l = std::clamp(l, LONGLONG(blockFrames_), LONGLONG(lineLength_ - blockFrames_));
      lineRead_[i] = Wrap(LONGLONG(lineWrite_) - l, lineLength_) & ~7u;
    }
  }
  if (word & bits::kRenormalise) {
    // With four taps this is -0.5 for the own line and 0.5 for the others. The mix keeps the
    // energy: (1, 0, 0, 0) becomes (-0.5, 0.5, 0.5, 0.5). The decay therefore comes from decayGain
    // alone.
    feedbackSelf_ = 2.0f / FLOAT(kTaps) - 1.0f;
    feedbackOther_ = 2.0f / FLOAT(kTaps);
  }
  if (word & (bits::kRoom | bits::kReflections)) {
    const double g = std::pow(10.0, double(a.reflections + a.room) / 2000.0);
    for (ULONG i = 0; i < kTaps; ++i) {
      const double jl = Jitter();
      // The gain falls from full at the shortest tap to half at the longest; a delay of 131 gives
      // about 0.66. The sign of the jitter also picks the polarity, in opposite senses left and
      // right. With jitter off, left gains are negative and right ones positive.
      const double left = (1.0 + jl) * g * (1.0 - (double(kLeftDelay[i]) - 37.0) * 0.5 / 138.0);
      taps_[i].earlyGainLeft = float(jl > 0.0 ? left : -left);
      const double jr = Jitter();
      const double right = (1.0 + jr) * g * (1.0 - (double(kRightDelay[i]) - 41.0) * 0.5 / 105.0);
      taps_[i].earlyGainRight = float(jr > 0.0 ? -right : right);
    }
  }
  if (word & (bits::kRoom | bits::kReverb)) {
    const float b = std::pow(10.0f, FLOAT(a.reverb + a.room) / 2000.0f);
    for (ULONG i = 0; i < kTaps; ++i) taps_[i].inputGain = i % 2 ? -b : b;
  }
  if (word & (bits::kDecayTime | bits::kSize)) {
    for (ULONG i = 0; i < kTaps; ++i) {
      // Runs after the line positions are set, since it measures them. A block is added because
      // what ReadLines fetches is written back one block later. The gain reaches -60 dB after
      // decayTime: 5000 samples at 48000 Hz and 1 s give about 0.49.
      const ULONG di = Wrap(LONGLONG(lineWrite_) - lineRead_[i] + blockFrames_, lineLength_);
      taps_[i].decayGain = float(std::pow(10.0, -3.0 * di / sampleRate_ / a.decayTime));
    }
  }
}

ULONG CFxEnvReverb::WordLeftByUpdate(ULONG word) const {
  return CFxReverbBase::WordLeftByUpdate(word) &
         ~(bits::kDiffusion | bits::kReflections | bits::kRoom | bits::kReverb | bits::kDecayTime | bits::kSize |
           bits::kPresetWord14 | bits::kPresetWord15);
}

LONG CFxEnvReverb::Input(const float* left, const float* right, BOOL present) {
  if (!taps_) return 0;
  float* blockLeft = inputLeft_ + inputWrite_;
  float* blockRight = inputRight_ + inputWrite_;
  bool written = false;
  if (present) {
    for (auto [to, from] : {std::pair{blockLeft, left}, std::pair{blockRight, right}}) {
      if (from)
        std::memcpy(to, from, blockFrames_ * sizeof(float));
      else
        Fill(to, blockFrames_);
    }
    // Any block marked present refills the whole tail, even if its samples are silent or both
    // pointers are null.
    tailCounter_ = tailBlocks_;
    written = true;
  } else if (tailCounter_ > 0) {
    --tailCounter_;
    // Silence has to be written while the tail runs, because the taps still read this buffer and
    // would otherwise replay sound from the previous lap.
    Fill(blockLeft, blockFrames_);
    Fill(blockRight, blockFrames_);
    written = true;
  }
  if (written) {
    for (ULONG n = 0; n < blockFrames_; ++n) {
      blockLeft[n] += kDenormalGuard;
      blockRight[n] += kDenormalGuard;
    }
  }
  inputWrite_ += blockFrames_;
  if (inputWrite_ >= inputLength_) inputWrite_ = 0;
  return 0;
}

LONG CFxEnvReverb::FeedTaps() {
  if (!taps_) return 0;
  for (ULONG j = 0; j < kTaps; ++j) {
    float* work = taps_[j].work;
    const float gain = taps_[j].inputGain;
    Circular(lateInput_[j].read, inputLength_, blockFrames_, [&](ULONG at, ULONG n0, ULONG count) {
      // Adds to what ReadLines left in the work buffer, so the feedback and the new input, summed
      // to mono, enter the lines together.
      for (ULONG n = 0; n < count; ++n) work[n0 + n] += gain * (inputLeft_[at + n] + inputRight_[at + n]);
    });
    lateInput_[j].read = (lateInput_[j].read + blockFrames_) % inputLength_;
  }
  // Householder feedback: self x own line + other x each other line.
  for (ULONG n = 0; n < blockFrames_; ++n) {
    float sum = 0.0f;
    for (ULONG k = 0; k < kTaps; ++k) sum += taps_[k].work[n];
    for (ULONG k = 0; k < kTaps; ++k) {
      const float own = taps_[k].work[n];
      // Writes at lineWrite_ without moving it; DecayLines scales this same block and then
      // advances, so the two must run as a pair.
      taps_[k].line[lineWrite_ + n] = feedbackSelf_ * own + feedbackOther_ * (sum - own);
    }
  }
  return 0;
}

LONG CFxEnvReverb::DecayLines() {
  if (!taps_) return 0;
  for (ULONG k = 0; k < kTaps; ++k) {
    float* block = taps_[k].line + lineWrite_;
    const float gain = taps_[k].decayGain;
    for (ULONG n = 0; n < blockFrames_; ++n) block[n] *= gain;
  }
  lineWrite_ += blockFrames_;
  if (lineWrite_ >= lineLength_) lineWrite_ = 0;
  return 0;
}

LONG CFxEnvReverb::ReadLines() {
  if (!taps_) return 0;
  for (ULONG k = 0; k < kTaps; ++k) {
    const float* line = taps_[k].line;
    float* work = taps_[k].work;
    // The line is at least one block long, so this run ends at or before the block just written.
    Circular(lineRead_[k], lineLength_, blockFrames_, [&](ULONG at, ULONG n0, ULONG count) {
      std::memcpy(work + n0, line + at, count * sizeof(float));
    });
    lineRead_[k] = (lineRead_[k] + blockFrames_) % lineLength_;
  }
  return 0;
}

void CFxEnvReverb::AddEarly(const float* input, ULONG position, float gain, float* out,
                            bool overwrite) const {
  Circular(position, inputLength_, blockFrames_, [&](ULONG at, ULONG n0, ULONG count) {
    // Overwriting with the first tap saves clearing the output beforehand.
    if (overwrite) {
      for (ULONG n = 0; n < count; ++n) out[n0 + n] = gain * input[at + n];
    } else {
      for (ULONG n = 0; n < count; ++n) out[n0 + n] += gain * input[at + n];
    }
  });
}

LONG CFxEnvReverb::Render2(float* outLeft, float* outRight) {
  if (!taps_ || tailCounter_ == 0) {
    Fill(outLeft, blockFrames_);
    Fill(outRight, blockFrames_);
    return 0;
  }
  for (ULONG i = 0; i < kTaps; ++i) {
    AddEarly(inputLeft_, earlyLeft_[i].read, taps_[i].earlyGainLeft, outLeft, i == 0);
    AddEarly(inputRight_, earlyRight_[i].read, taps_[i].earlyGainRight, outRight, i == 0);
  }
  AddBlock(outLeft, taps_[0].work, blockFrames_);
  AddBlock(outLeft, taps_[1].work, blockFrames_);
  AddBlock(outRight, taps_[2].work, blockFrames_);
  AddBlock(outRight, taps_[3].work, blockFrames_);
  return 0;
}

LONG CFxEnvReverb::Render4(float* out0, float* out1, float* out2, float* out3, BOOL accumulate) {
  float* outs[4] = {out0, out1, out2, out3};
  if (!taps_ || tailCounter_ == 0) {
    // When accumulating, a silent reverb leaves the outputs as they are, since they hold other
    // sound.
    if (!accumulate) {
      for (float* out : outs) Fill(out, blockFrames_);
    }
    return 0;
  }
  // Each output: two early taps of one side and one line.
  struct Group {
    bool left;
    ULONG firstTap;
    ULONG line;
  };
  // Outputs 0 and 2 share the left taps and outputs 1 and 3 the right ones, so each tap and each
  // line is heard exactly once.
  constexpr Group kGroups[4] = {{true, 0, 0}, {false, 0, 3}, {true, 2, 1}, {false, 2, 2}};
  for (ULONG o = 0; o < 4; ++o) {
    const Group& g = kGroups[o];
    for (ULONG i = g.firstTap; i < g.firstTap + 2; ++i) {
      const bool overwrite = !accumulate && i == g.firstTap;
      if (g.left)
        AddEarly(inputLeft_, earlyLeft_[i].read, taps_[i].earlyGainLeft, outs[o], overwrite);
      else
        AddEarly(inputRight_, earlyRight_[i].read, taps_[i].earlyGainRight, outs[o], overwrite);
    }
    AddBlock(outs[o], taps_[g.line].work, blockFrames_);
  }
  return 0;
}
