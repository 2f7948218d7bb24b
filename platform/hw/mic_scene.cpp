/*
 * Synthesises what two microphones pick up, one frame at a time. The constructor turns each
 * configured source into a unit-level signal, a gain and a pair of delay filters, and adds two
 * pink noises with their own filters if diffuse noise is asked for. Render draws one sample from
 * each signal per frame, filters it towards both microphones and sums the results; Read calls
 * Render and packs its output as interleaved PCM. Generators, filters and delay line keep their
 * state between calls, so Read and Render both advance the same stream.
 */
#include "platform/hw/mic_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace sim::hw {

namespace {

constexpr double kPi = std::numbers::pi;

// Gaussian samples from a fixed generator (the library's distributions differ between implementations).
class Gaussian {
 public:
  explicit Gaussian(std::uint32_t seed) : generator_(seed) {}
  // Box-Muller: two uniform words give two independent normal samples. The second is kept in
  // spare_, so every other call draws nothing from the generator.
  double Next() {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    // The added 0.5 keeps u1 strictly between 0 and 1, so the logarithm below stays finite even
    // when the generator returns 0.
    const double u1 = (double(generator_()) + 0.5) / 4294967296.0;
    const double u2 = (double(generator_()) + 0.5) / 4294967296.0;
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(2.0 * kPi * u2);
    hasSpare_ = true;
    return radius * std::cos(2.0 * kPi * u2);
  }
  std::uint32_t NextWord() { return generator_(); }

 private:
  std::mt19937 generator_;
  double spare_ = 0.0;
  bool hasSpare_ = false;
};

class Signal {
 public:
  virtual ~Signal() = default;
  virtual double Next() = 0;  // unit RMS over the long run
};

// Independent white noises through one-pole low-passes with corners a factor r apart, each r^(-1/2) as
// loud as the one below: the staircase of their spectra follows 1/f.
class PinkNoise : public Signal {
 public:
  PinkNoise(double rate, std::uint32_t seed) : white_(seed) {
    double corner = 10.0, variance = 0.0;
    for (int i = 0; i < kSections; ++i, corner *= kRatio) {
      // The corners run from 10 Hz up to 10 * 3.2^7, about 34 kHz. The limit of 0.45 * rate holds
      // them below half the sample rate; at 48 kHz it is 21.6 kHz and affects just the last
      // section.
      pole_[i] = std::exp(-2.0 * kPi * std::min(corner, 0.45 * rate) / rate);
      gain_[i] = std::pow(kRatio, -0.5 * i);
      // A one-pole low-pass fed with unit white noise has variance (1 - p) / (1 + p). The sections
      // are independent, so their variances add, and dividing the gains by the root of the total
      // gives unit RMS.
      variance += gain_[i] * gain_[i] * (1.0 - pole_[i]) / (1.0 + pole_[i]);
    }
    for (double& g : gain_) g /= std::sqrt(variance);
  }
  double Next() override {
    double sum = 0.0;
    for (int i = 0; i < kSections; ++i) {
      // Each section takes a fresh white sample; sharing one would correlate the sections and
      // break the variance sum of the constructor.
      state_[i] = pole_[i] * state_[i] + (1.0 - pole_[i]) * white_.Next();
      sum += gain_[i] * state_[i];
    }
    return sum;
  }

 private:
  static constexpr int kSections = 8;
  static constexpr double kRatio = 3.2;
  Gaussian white_;
  double pole_[kSections], gain_[kSections], state_[kSections] = {};
};

// Harmonics of a pitch that wanders around 110-135 Hz, weighted by three formant peaks that move to a new
// vowel at every syllable boundary, under a 4 Hz sin^2 envelope (zero at the boundaries, so the changes
// do not click).
class SpeechLike : public Signal {
 public:
  // The order matters: Weigh reads both the base pitch and the formants that NextVowel chooses,
  // and the order of the random draws fixes which voice a seed gives.
  SpeechLike(double rate, std::uint32_t seed) : rate_(rate), random_(seed) {
    basePitch_ = 110.0 + 25.0 * Uniform();
    vibratoPhase_ = 2.0 * kPi * Uniform();
    NextVowel();
    Weigh();
  }
  double Next() override {
    const double t = double(sample_) / rate_;
    // The two sines move the pitch by at most 16 percent, so a base of 120 Hz stays between 100.8
    // and 139.2 Hz.
    const double pitch = basePitch_ * (1.0 + 0.12 * std::sin(2.0 * kPi * 0.37 * t) +
                                       0.04 * std::sin(2.0 * kPi * 1.9 * t + vibratoPhase_));
    // The phase is accumulated rather than computed from t, so a change of pitch bends the wave
    // without a jump. Wrapping at 2 pi is inaudible because each harmonic uses a whole multiple of
    // theta_.
    theta_ = std::fmod(theta_ + 2.0 * kPi * pitch / rate_, 2.0 * kPi);
    if (sample_ % kUpdateSamples == 0) Weigh(pitch);
    const long syllable = long(std::floor(t * kSyllablesPerSecond));
    // The first syllable keeps the constructor's vowel. A new one reaches the amplitudes at the
    // next Weigh, within 48 samples, while the envelope is still close to zero.
    if (syllable != syllable_) {
      syllable_ = syllable;
      NextVowel();
    }
    double sum = 0.0;
    for (int k = 0; k < harmonics_; ++k) sum += amplitude_[k] * std::sin((k + 1) * theta_);
    const double envelope = std::pow(std::sin(kPi * kSyllablesPerSecond * t), 2.0);
    ++sample_;
    return sum * envelope / std::sqrt(3.0 / 8.0);  // sin^2 has a mean square of 3/8
  }

 private:
  static constexpr int kMaxHarmonics = 64;
  static constexpr long kUpdateSamples = 48;
  static constexpr double kSyllablesPerSecond = 4.0;

  double Uniform() { return (double(random_.NextWord()) + 0.5) / 4294967296.0; }
  void NextVowel() {
    static constexpr double kVowels[][3] = {
        {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};
    const auto& v = kVowels[random_.NextWord() % 5];
    for (int i = 0; i < 3; ++i) formant_[i] = v[i];
  }
  // Harmonic amplitudes for the pitch, scaled to unit power.
  void Weigh(double pitch = 0.0) {
    if (pitch <= 0.0) pitch = basePitch_;
    const double top = std::min(5000.0, 0.45 * rate_);
    // Harmonics stop at 5 kHz or 0.45 * rate, whichever is lower, which prevents aliasing; a pitch
    // of 120 Hz gets 41 of them. The cap protects the fixed-size array.
    harmonics_ = std::min(kMaxHarmonics, int(top / pitch));
    double power = 0.0;
    for (int k = 0; k < harmonics_; ++k) {
      const double f = (k + 1) * pitch;
      double a = 0.0;
      for (int i = 0; i < 3; ++i) {
        const double bandwidth = 60.0 + 0.06 * formant_[i];
        // Each formant adds a resonance peak of height 1 that falls to one half at one bandwidth
        // from its centre.
        a += 1.0 / (1.0 + std::pow((f - formant_[i]) / bandwidth, 2.0));
      }
      // The 0.02 floor keeps harmonics between formants present and the power above zero; the root
      // tilts the spectrum down, halving the amplitude at 1200 Hz.
      amplitude_[k] = (a + 0.02) / std::sqrt(1.0 + f / 400.0);
      // A sine of amplitude a has power a^2 / 2.
      power += 0.5 * amplitude_[k] * amplitude_[k];
    }
    for (int k = 0; k < harmonics_; ++k) amplitude_[k] /= std::sqrt(power);
  }

  double rate_;
  Gaussian random_;
  double basePitch_ = 0.0, vibratoPhase_ = 0.0, theta_ = 0.0;
  double formant_[3] = {};
  double amplitude_[kMaxHarmonics] = {};
  int harmonics_ = 0;
  long sample_ = 0, syllable_ = 0;
};

std::unique_ptr<Signal> MakeSignal(SceneSignal kind, double rate, std::uint32_t seed) {
  if (kind == SceneSignal::kPinkNoise) return std::make_unique<PinkNoise>(rate, seed);
  return std::make_unique<SpeechLike>(rate, seed);
}

// An FIR on a stream, its history kept across calls.
class Fir {
 public:
  // taps_ must stay declared before history_, whose size is taken from it after the move. At least
  // one tap is needed, as Next stores into the history at once.
  explicit Fir(std::vector<double> taps) : taps_(std::move(taps)), history_(taps_.size(), 0.0) {}
  // The history is a ring: the newest sample goes to position_ and the loop walks backwards from
  // there, so the first tap weighs the newest sample.
  double Next(double x) {
    history_[position_] = x;
    double y = 0.0;
    std::size_t j = position_;
    for (double tap : taps_) {
      y += tap * history_[j];
      j = j == 0 ? history_.size() - 1 : j - 1;
    }
    position_ = position_ + 1 == history_.size() ? 0 : position_ + 1;
    return y;
  }

 private:
  std::vector<double> taps_, history_;
  std::size_t position_ = 0;
};

// The window is 1 at t = 0 and falls to 0 at halfLength on either side; t need not be whole.
double Blackman(double t, double halfLength) {
  if (std::fabs(t) >= halfLength) return 0.0;
  return 0.42 + 0.5 * std::cos(kPi * t / halfLength) + 0.08 * std::cos(2.0 * kPi * t / halfLength);
}

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// 2L + 1 taps delaying by `delay` samples (0 < delay < 2L), normalised to unit gain at DC.
std::vector<double> FractionalDelay(double delay, int halfLength) {
  std::vector<double> taps(std::size_t(2 * halfLength + 1));
  double sum = 0.0;
  for (std::size_t j = 0; j < taps.size(); ++j) {
    const double t = double(j) - delay;
    // Sinc and window are both centred on the delay, not on the middle tap. With a delay of 33.5,
    // taps 33 and 34 lie at -0.5 and +0.5 and get equal weight.
    taps[j] = Sinc(t) * Blackman(t, halfLength);
    sum += taps[j];
  }
  for (double& tap : taps) tap /= sum;
  return taps;
}

// A zero-phase response sampled on a fine grid, as a linear-phase FIR of 2M + 1 taps (delay M).
template <typename Response>
std::vector<double> LinearPhase(Response response, double rate, int halfLength) {
  constexpr int kGrid = 4096;
  std::vector<double> taps(std::size_t(2 * halfLength + 1));
  for (int m = -halfLength; m <= halfLength; ++m) {
    // An inverse DFT of a real, even spectrum: DC and half the rate occur once, the bins between
    // them twice. The sign is cos(pi m).
    double sum = response(0.0) + response(rate / 2.0) * (m % 2 ? -1.0 : 1.0);
    for (int k = 1; k < kGrid / 2; ++k)
      sum += 2.0 * response(rate * k / kGrid) * std::cos(2.0 * kPi * k * m / kGrid);
    // Shifting by halfLength makes the filter causal. The window is one sample wider than the
    // taps, so the outermost ones are not forced to zero.
    taps[std::size_t(m + halfLength)] = sum / kGrid * Blackman(m, halfLength + 1);
  }
  return taps;
}

// Amplitude, not power: -20 dB gives 0.1.
double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

double MicDelaySeconds(const MicSceneConfig& config, double directionDegrees) {
  const double theta = directionDegrees * kPi / 180.0;
  // The result is signed: negative means that microphone 1 hears the wave first. For 40 mm
  // end-fire and a source straight ahead it is about 117 microseconds, or 5.61 samples at 48 kHz.
  const double along = config.array == MicArray::kEndFire ? std::cos(theta) : std::sin(theta);
  return config.spacingMm / 1000.0 * along / kSpeedOfSound;
}

struct MicScene::State {
  struct Wave {
    std::unique_ptr<Signal> signal;
    double gain;
    Fir toMic0, toMic1;
  };
  std::vector<Wave> waves;
  // Diffuse noise: microphone 0 hears the first noise (delayed to match), microphone 1 the part of it
  // that the coherence keeps plus the second noise through the rest.
  std::unique_ptr<Signal> diffuseFirst, diffuseSecond;
  double diffuseGain = 0.0;
  std::vector<double> delayLine;
  std::size_t delayPosition = 0;
  std::unique_ptr<Fir> coherent, incoherent;
  double micGain[2] = {1.0, 1.0};
};

MicScene::MicScene(MicSceneConfig config) : state_(std::make_unique<State>()) {
  const double rate = double(config.sampleRate);
  // Each microphone is up to half the spacing's travel time from the array's centre.
  const double spread = std::fabs(config.spacingMm / 1000.0 / kSpeedOfSound * rate) / 2.0;
  // This leaves at least 32 taps on both sides of the delay, whatever the direction. 40 mm at 48
  // kHz has a spread of 2.81 samples, hence a half-length of 35.
  const int halfLength = 32 + int(std::ceil(spread));
  // Each signal takes the next number as its seed, so inserting a source changes the seeds of
  // those after it and of the diffuse noise. The factor keeps the ranges of neighbouring scene
  // seeds apart.
  std::uint32_t stream = config.seed * 7919u;
  for (const SceneSource& source : config.sources) {
    // Half the delay goes to each microphone, with opposite signs. In the 40 mm example the
    // filters delay by 32.19 and 37.81 samples, 5.61 apart.
    const double lag = MicDelaySeconds(config, source.directionDegrees) * rate / 2.0;
    state_->waves.push_back(State::Wave{MakeSignal(source.signal, rate, ++stream), DbToGain(source.levelDbfs),
                                        Fir(FractionalDelay(halfLength - lag, halfLength)),
                                        Fir(FractionalDelay(halfLength + lag, halfLength))});
  }
  if (config.diffuseNoiseDbfs) {
    constexpr int kCoherenceHalfLength = 128;
    const double d = config.spacingMm / 1000.0;
    const auto coherence = [d](double f) {
      const double kd = 2.0 * kPi * f / kSpeedOfSound * d;
      // The limit at zero avoids 0 / 0; with zero spacing it holds at all frequencies and both
      // microphones hear the same noise.
      return kd == 0.0 ? 1.0 : std::sin(kd) / kd;
    };
    state_->diffuseFirst = MakeSignal(SceneSignal::kPinkNoise, rate, ++stream);
    state_->diffuseSecond = MakeSignal(SceneSignal::kPinkNoise, rate, ++stream);
    state_->diffuseGain = DbToGain(*config.diffuseNoiseDbfs);
    state_->delayLine.assign(kCoherenceHalfLength + 1, 0.0);
    state_->coherent = std::make_unique<Fir>(LinearPhase(coherence, rate, kCoherenceHalfLength));
    // The squares of the two responses add up to 1, so microphone 1 gets the same noise power as
    // microphone 0: a coherence of 0.6 leaves 0.8 for the second noise. The max absorbs rounding
    // below zero.
    state_->incoherent = std::make_unique<Fir>(
        LinearPhase([&](double f) { return std::sqrt(std::max(0.0, 1.0 - coherence(f) * coherence(f))); },
                    rate, kCoherenceHalfLength));
  }
  for (int m = 0; m < 2; ++m) state_->micGain[m] = DbToGain(config.micGainDb[m]);
}

// Defined here because destroying state_ needs the complete State type.
MicScene::~MicScene() = default;

void MicScene::Render(float* mic0, float* mic1, size_t frames) {
  State& s = *state_;
  for (size_t i = 0; i < frames; ++i) {
    double m0 = 0.0, m1 = 0.0;
    for (State::Wave& wave : s.waves) {
      // One draw feeds both filters, so the microphones differ just by the delay of the wave.
      const double x = wave.gain * wave.signal->Next();
      m0 += wave.toMic0.Next(x);
      m1 += wave.toMic1.Next(x);
    }
    if (s.diffuseFirst) {
      const double first = s.diffuseGain * s.diffuseFirst->Next();
      const double second = s.diffuseGain * s.diffuseSecond->Next();
      // After the write the position moves on to the oldest slot, which in a ring of 129 entries
      // was written 128 samples ago.
      s.delayLine[s.delayPosition] = first;
      s.delayPosition = (s.delayPosition + 1) % s.delayLine.size();
      m0 += s.delayLine[s.delayPosition];  // the oldest: as late as the linear-phase filters
      m1 += s.coherent->Next(first) + s.incoherent->Next(second);
    }
    mic0[i] = float(m0 * s.micGain[0]);
    mic1[i] = float(m1 * s.micGain[1]);
  }
}

void MicScene::Read(const PcmFormat& format, BYTE* data, size_t frames) {
  mic0_.resize(frames);
  mic1_.resize(frames);
  Render(mic0_.data(), mic1_.data(), frames);
  const size_t bytes = format.containerBits / 8;
  for (size_t f = 0; f < frames; ++f) {
    for (USHORT c = 0; c < format.channels; ++c) {
      const double x = c == 0 ? mic0_[f] : c == 1 ? mic1_[f] : 0.0;
      // Clamping comes first so that the rounded value fits a 32-bit LONG; 1.0 becomes 2147483647.
      const LONG value = static_cast<LONG>(std::lround(std::clamp(x, -1.0, 1.0) * 2147483647.0));
      WriteSample(data + (f * format.channels + c) * bytes, format.containerBits, format.validBits, value);
    }
  }
}

}  // namespace sim::hw
