// Passes a 96 kHz stereo WAV holding a 1 kHz and a 40 kHz tone through the enhancement-processor base
// with its pass-through subclass (processing rate 48 kHz), once with band split and once without, writes
// prints each tone's level and its phase against the expected delay. With band split both tones come back;
// without it only the 1 kHz tone does. Exit status 0 when that holds.
//
// Usage: fx_band_split_demo [--dir DIRECTORY] [--delay FRAMES]
// With --dir the input is written to DIRECTORY/tones_96k.wav and read back from there, and both results are
// written beside it; without it nothing is written.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "driver/effects/tests/pass_through_processor.h"
#include "driver/effects/tests/tone_measure.h"
#include "platform/dsp/convert.h"
#include "platform/dsp/interleave.h"
#include "platform/hw/wav_file.h"

namespace {

constexpr LONG kRate = 96000;
constexpr LONG kChannels = 2;
constexpr LONG kPeriod = 256;  // the engine's 128-frame period at 96 kHz
constexpr double kAmplitude = 8000.0;
constexpr double kTones[] = {1000.0, 40000.0};

using Planes = std::vector<std::vector<float>>;

bool WriteWav(const std::string& path, const Planes& planes) {
  const size_t frames = planes[0].size();
  std::vector<float> interleaved(frames * kChannels);
  const float* pointers[] = {planes[0].data(), planes[1].data()};
  dsp::Interleave(pointers, kChannels, interleaved.data(), frames);
  std::vector<std::int16_t> samples(interleaved.size());
  dsp::ConvertFloatToInt16(interleaved.data(), samples.data(), samples.size(), 1.0f,
                           dsp::Rounding::kNearestEven);
  sim::hw::WavWriter writer;
  if (!writer.Open(path, sim::hw::PcmFormat{kRate, 16, 16, kChannels})) return false;
  writer.Append(reinterpret_cast<const BYTE*>(samples.data()), samples.size() * sizeof(std::int16_t));
  writer.Close();
  return true;
}

bool ReadWav(const std::string& path, Planes* planes) {
  sim::hw::WavData data;
  std::string error;
  if (!sim::hw::ReadWavFile(path, &data, &error) || data.format.containerBits != 16 ||
      data.format.channels != kChannels || data.format.sampleRate != ULONG(kRate)) {
    std::fprintf(stderr, "%s: not a 96 kHz 16-bit stereo file %s\n", path.c_str(), error.c_str());
    return false;
  }
  const size_t count = data.samples.size() / sizeof(std::int16_t), frames = count / kChannels;
  std::vector<float> interleaved(count);
  dsp::ConvertInt16ToFloat(reinterpret_cast<const std::int16_t*>(data.samples.data()), interleaved.data(),
                           count, 1.0f);
  planes->assign(kChannels, std::vector<float>(frames));
  float* pointers[] = {(*planes)[0].data(), (*planes)[1].data()};
  dsp::Deinterleave(interleaved.data(), kChannels, pointers, frames);
  return true;
}

Planes RunThrough(fxtest::PassThroughProcessor& processor, Planes audio) {
  for (size_t done = 0; done < audio[0].size(); done += kPeriod) {
    const LONG n = LONG(std::min<size_t>(kPeriod, audio[0].size() - done));
    float* pointers[] = {audio[0].data() + done, audio[1].data() + done};
    processor.Process(pointers, kChannels, pointers, kChannels, n);
  }
  return audio;
}

// Prints every tone of both channels; true when each passes or is removed as `upperPasses` says.
bool Report(const char* name, const Planes& out, double delay, bool upperPasses) {
  const size_t settle = size_t(delay) + 4096, window = size_t(kRate / 100) * 50;
  bool ok = true;
  std::printf("%s (expected delay %.0f frames):\n", name, delay);
  for (double frequency : kTones) {
    for (LONG c = 0; c < kChannels; ++c) {
      const std::complex<double> tone = fxtest::Tone(out[size_t(c)], settle, window, frequency, kRate);
      const double level = fxtest::Db(std::abs(tone) / kAmplitude);
      const double w = 2 * std::numbers::pi * frequency / kRate;
      const double phaseError = std::arg(tone * std::polar(1.0, w * delay)) * 180 / std::numbers::pi;
      const bool passes = frequency < 24000 || upperPasses;
      const bool good = passes ? std::abs(level) < 0.1 && std::abs(phaseError) < 1.0 : level < -60.0;
      std::printf("  %6.0f Hz channel %ld: %8.3f dB, phase against the delay %7.3f deg  %s\n", frequency,
                  long(c), level, phaseError, good ? "ok" : "FAIL");
      ok = ok && good;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: fx_band_split_demo [--dir DIRECTORY] [--delay FRAMES]\n";
  std::string directory;
  LONG processDelay = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    if (arg == "--dir" && *value) {
      directory = value;
    } else if (arg == "--delay" && *value && !*end && value[0] != ' ' && number >= 0 && number <= kRate) {
      processDelay = LONG(number);
    } else {
      std::fprintf(stderr, "fx_band_split_demo: unexpected argument '%s'\n%s", arg.c_str(), usage);
      return 2;
    }
    ++i;
  }

  Planes tones(kChannels, std::vector<float>(size_t(kRate)));
  for (double frequency : kTones) {
    const std::vector<float> sine = fxtest::Sine(frequency, kRate, kAmplitude, size_t(kRate));
    for (auto& plane : tones)
      for (size_t t = 0; t < plane.size(); ++t) plane[t] += sine[t];
  }
  Planes audio = tones;
  const std::string input = directory + "/tones_96k.wav";
  if (!directory.empty() && (!WriteWav(input, tones) || !ReadWav(input, &audio))) return 2;

  bool ok = true;
  for (bool bandSplit : {true, false}) {
    fxtest::PassThroughProcessor processor({kRate, 48000, bandSplit, processDelay});
    if (!processor.IsReady()) return 2;
    const Planes out = RunThrough(processor, audio);
    const double delay = processor.BlockFrames() + 128 + 2.0 * processDelay;
    const std::string name = bandSplit ? "band_split" : "no_band_split";
    ok = Report(name.c_str(), out, delay, bandSplit) && ok;
    if (!directory.empty() && !WriteWav(directory + "/" + name + ".wav", out)) return 2;
  }
  return ok ? 0 : 1;
}
