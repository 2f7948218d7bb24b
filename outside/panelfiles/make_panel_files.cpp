// Writes the data files that ship beside the control panel into a folder:
//   make_panel_files <folder>
// "sound\<speaker>.wav": the speaker test's sounds, one second each of band-limited noise bursts at
// 48 kHz, 16 bits, mono; "ASIO.ini": a section per codec the driver accepts naming the ASIO driver's class.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "asio/asio_driver.h"
#include "platform/hw/codec_ids.h"
#include "platform/hw/wav_file.h"

namespace {

// The index is the channel number main counts through; WriteSound gives the low band to number 5,
// so "Subwoofer" must stay in sixth place.
constexpr const char* kSoundFiles[8] = {"L-Front",        "R-Front",   "L-BackSurround", "R-BackSurround",
                                        "Center",         "Subwoofer", "L-Surround",     "R-Surround"};
constexpr int kRate = 48000;

// Replaces `target` by the finished temporary file, so a reader never sees half a file.
bool Publish(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  // The error_code form of rename reports failure through the result instead of throwing.
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) std::fprintf(stderr, "make_panel_files: cannot write %s: %s\n", target.c_str(), error.message().c_str());
  return !error;
}

// Bursts of noise through a band pass: 150 ms on, 100 ms off, each with short fades. The subwoofer's band
// is low, every other speaker's is the voice band.
std::vector<int16_t> NoiseBursts(bool low) {
  std::vector<int16_t> samples(kRate);
  // A fixed seed gives the same samples in every run, and the same noise to each speaker that
  // shares a band.
  uint32_t seed = 0x1234567u;
  const double lowCut = low ? 30.0 : 300.0, highCut = low ? 120.0 : 5000.0;
  // One-pole coefficients, exp(-2 pi f / rate): 300 Hz gives about 0.961 and 5000 Hz about 0.520.
  const double hp = std::exp(-2 * M_PI * lowCut / kRate), lp = std::exp(-2 * M_PI * highCut / kRate);
  double lowState = 0, highPassIn = 0, highPassOut = 0, lowPass2 = 0;
  // In samples: burst 7200, period 12000, fade 240, so the second holds exactly four periods.
  const int burst = kRate * 150 / 1000, period = kRate * 250 / 1000, fade = kRate * 5 / 1000;
  for (int i = 0; i < kRate; ++i) {
    // The unsigned product wraps modulo 2^32, which the generator relies on; read as signed and
    // divided by 2^31 it lies in -1 up to just below 1.
    seed = seed * 1664525u + 1013904223u;
    const double white = (static_cast<int32_t>(seed) / 2147483648.0);
    // Two one-pole low passes, then a one-pole high pass.
    lowState = (1 - lp) * white + lp * lowState;
    lowPass2 = (1 - lp) * lowState + lp * lowPass2;
    // The high pass needs the previous input and output, so both states are updated after this
    // line. The filters run on through the pauses, since the envelope is applied to their output.
    const double band = hp * (highPassOut + lowPass2 - highPassIn);
    highPassIn = lowPass2;
    highPassOut = band;
    const int at = i % period;
    double envelope = at < burst ? 1.0 : 0.0;
    // Ramps up from 0 at the burst's first sample: sample 120 gets 0.5. The ramp down starts at
    // 6960 with 1 and reaches 1/240 at 7199, so neither edge clicks.
    if (at < fade) envelope = double(at) / fade;
    else if (at >= burst - fade && at < burst) envelope = double(burst - at) / fade;
    // The clamp comes before the scaling, so the result stays within -20000..20000 and the cast to
    // 16 bits cannot overflow.
    samples[i] = static_cast<int16_t>(std::lrint(std::clamp(band * envelope * (low ? 3.0 : 1.2), -1.0, 1.0) * 20000));
  }
  return samples;
}

bool WriteSound(const std::filesystem::path& folder, int channel) {
  const std::filesystem::path target = folder / (std::string(kSoundFiles[channel]) + ".wav");
  const std::filesystem::path temporary = target.string() + ".tmp";
  const std::vector<int16_t> samples = NoiseBursts(channel == 5);
  sim::hw::WavWriter writer;
  sim::hw::PcmFormat format;
  format.sampleRate = kRate;
  format.validBits = 16;
  format.containerBits = 16;
  format.channels = 1;
  if (!writer.Open(temporary.string(), format)) {
    std::fprintf(stderr, "make_panel_files: cannot write %s\n", temporary.c_str());
    return false;
  }
  // The length is in bytes: 48000 samples make 96000.
  writer.Append(reinterpret_cast<const BYTE*>(samples.data()), samples.size() * sizeof(int16_t));
  // Close has to succeed before Publish, or an incomplete sound could replace a good one.
  if (!writer.Close()) {
    std::fprintf(stderr, "make_panel_files: cannot write %s\n", temporary.c_str());
    return false;
  }
  return Publish(temporary, target);
}

// Upper-case hex, padded with zeros to at least `digits`; a longer value is not cut.
std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

bool WriteAsioIni(const std::filesystem::path& folder) {
  const GUID& id = CLSID_ASIO_DRIVER;
  // Builds the 8-4-4-4-12 form without braces: the first two bytes of Data4 make the fourth group,
  // the other six the last.
  std::string guid = Hex(id.Data1, 8) + "-" + Hex(id.Data2, 4) + "-" + Hex(id.Data3, 4) + "-" + Hex(id.Data4[0], 2) +
                     Hex(id.Data4[1], 2) + "-";
  for (int i = 2; i < 8; ++i) guid += Hex(id.Data4[i], 2);
  std::vector<ULONG> codecs;
  // The family is a run of consecutive ids; the three single codecs follow it.
  for (ULONG i = 0; i < product_ids::kCodecFamilyCount; ++i) codecs.push_back(product_ids::kCodecFamilyFirst + i);
  for (ULONG codec : {product_ids::kCodecA, product_ids::kCodecB, product_ids::kCodecC}) codecs.push_back(codec);
  std::string text = "; ASIO drivers of the supported devices: a section \"VVVVDDDD\" (vendor and device id) with the key GUID.\r\n";
  for (ULONG codec : codecs) text += "[" + Hex(codec, 8) + "]\r\nGUID=" + guid + "\r\n";
  const std::filesystem::path target = folder / "ASIO.ini";
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    // The block closes the stream before Publish renames the file.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes buffered text out so that a write error shows in the test below.
    out.flush();
    if (!out) {
      std::fprintf(stderr, "make_panel_files: cannot write %s\n", temporary.c_str());
      return false;
    }
  }
  return Publish(temporary, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: make_panel_files <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  // Also creates the folder itself, which WriteAsioIni needs.
  std::filesystem::create_directories(folder / "sound", error);
  if (error) {
    std::fprintf(stderr, "make_panel_files: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  bool ok = WriteAsioIni(folder);
  // WriteSound stands left of &&, so the remaining sounds are still written after a failure.
  for (int channel = 0; channel < 8; ++channel) ok = WriteSound(folder / "sound", channel) && ok;
  return ok ? 0 : 1;
}
