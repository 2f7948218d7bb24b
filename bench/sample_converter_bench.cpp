// The capture path's conversion round trip: one second of stereo from the card's format to 48 kHz 16-bit
// for the microphone processing and back, in the 10 ms pieces the capture service converts at most.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "driver/core/sample_converter.h"
#include "platform/kernel/pool.h"

namespace {

WAVEFORMATEXTENSIBLE Stereo(ULONG rate, WORD bits) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = rate;
  f.Format.nBlockAlign = WORD(2 * bits / 8);
  f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
  f.Format.wBitsPerSample = bits;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = 3;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// Arguments: hardware rate, hardware container bits. One iteration is one second of audio both ways.
void BM_CaptureConversionRoundTrip(benchmark::State& state) {
  const ULONG rate = ULONG(state.range(0));
  const WORD bits = WORD(state.range(1));
  const WAVEFORMATEXTENSIBLE hardware = Stereo(rate, bits), processing = Stereo(48000, 16);
  CFormatConverter* in = CreateFormatConverter(sim::PoolTagFromString("PHCP"));
  CFormatConverter* out = CreateFormatConverter(sim::PoolTagFromString("PHCP"));
  in->SetFormats(&hardware.Format, &processing.Format);
  out->SetFormats(&processing.Format, &hardware.Format);

  const ULONG frameBytes = hardware.Format.nBlockAlign;
  std::vector<BYTE> audio(size_t(rate) * frameBytes);
  const double fullScale = std::ldexp(1.0, bits - 1);
  for (ULONG n = 0; n < 2 * rate; ++n) {
    auto value = std::int32_t(0.5 * fullScale * std::sin(2.0 * std::numbers::pi * 1000.0 * (n / 2) / rate));
    for (int b = 0; b < bits / 8; ++b)
      audio[size_t(n) * bits / 8 + b] = BYTE(std::uint32_t(value) >> (8 * b));
  }
  std::vector<BYTE> work(480 * 4), back(size_t(rate / 100) * frameBytes);
  const ULONG piece = rate / 100;
  for (auto _ : state) {
    for (ULONG done = 0; done < rate; done += piece) {
      ULONG inFrames = piece, midFrames = 480;
      in->Convert(audio.data() + size_t(done) * frameBytes, &inFrames, work.data(), &midFrames);
      ULONG backIn = midFrames, backFrames = piece;
      out->Convert(work.data(), &backIn, back.data(), &backFrames);
    }
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  DestroyFormatConverter(in);
  DestroyFormatConverter(out);
}
BENCHMARK(BM_CaptureConversionRoundTrip)
    ->Args({96000, 24})
    ->Args({192000, 24})
    ->Args({192000, 32})
    ->Unit(benchmark::kMillisecond);

}  // namespace
