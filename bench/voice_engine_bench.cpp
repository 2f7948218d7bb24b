// The voice engine on 10 s of a 48 kHz stereo microphone pair (a talker straight ahead of an end-fire
// pair in diffuse noise) in 96-frame calls, as the capture timer hands them over: with every switch off,
// with a switch on but no processor, so that the decimators and interpolators alone run, and in the modes
// whose processors exist (the beamformers each on a pair of their own geometry). The
// iteration time is the CPU time for 10 s of audio; ms_per_s is the time spent in the calls per second of
// audio, worst_call_us the slowest single call (of the quietest iteration, so that a preemption does not
// stand in for it), and pool_allocations_after_1s is 1 when anything took pool memory after the first
// second (it must be 0).
// The echo-cancelling modes (1 and 0) run on a far-end talker played through a synthetic room into both
// microphones, with the played signal as the reference; echo_reduction_db is the microphone's echo energy
// over that of the output from 3 s to the end, in the first iteration. The noise reducer's
// noise_reduction_db is the same ratio on the scene's noise alone (no talker), processed once after the
// timed iterations.
// In the same run, when the libraries are there, libsoxr's 48 -> 16 -> 48 kHz conversion of the same signal
// in the same calls, as the resamplers' peer, and speexdsp's preprocessor denoising the primary microphone
// of the same scene at 16 kHz in 256-sample frames, as the noise reducer's peer (with its
// noise_reduction_db on the noise alone), and
// webrtc-audio-processing's beamformer on the broadside pair in its 10 ms frames, as the beamformers' peer;
// and, as the echo modes' peers, speexdsp's echo canceller (512 taps at 16 kHz, 256-sample frames) and
// webrtc-audio-processing's echo cancellation (16 kHz, 10 ms frames) on the same echo scene rendered at
// 16 kHz, with the same echo_reduction_db.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "bench/pool_probe.h"
#include "driver/voice/voip_engine_interface.h"
#include "platform/hw/mic_scene.h"
#include "platform/kernel/pool.h"

#ifdef RV_HAVE_SOXR
#include <soxr.h>
#endif
#ifdef RV_HAVE_SPEEXDSP
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#endif
#ifdef RV_HAVE_WEBRTC_APM
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace {

constexpr ULONG kRate = 48000;
constexpr ULONG kSeconds = 10;
constexpr ULONG kCall = 96;

SHORT ToSample(float x) { return SHORT(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)); }

// Both microphones of the scene at `rate`, interleaved.
// Without the talker when `noiseOnly`.
std::vector<SHORT> RenderScene(ULONG rate, sim::hw::MicArray array = sim::hw::MicArray::kEndFire,
                               bool noiseOnly = false) {
  sim::hw::MicSceneConfig config;
  config.sampleRate = rate;
  config.array = array;
  config.spacingMm = array == sim::hw::MicArray::kEndFire ? 40.0 : 70.0;
  if (!noiseOnly) config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  config.diffuseNoiseDbfs = -35.0;
  sim::hw::MicScene scene(config);
  std::vector<float> mic0(rate * kSeconds), mic1(mic0.size());
  scene.Render(mic0.data(), mic1.data(), mic0.size());
  std::vector<SHORT> interleaved(2 * mic0.size());
  for (std::size_t i = 0; i < mic0.size(); ++i) {
    interleaved[2 * i] = ToSample(mic0[i]);
    interleaved[2 * i + 1] = ToSample(mic1[i]);
  }
  return interleaved;
}

const std::vector<SHORT>& Capture() {
  static const std::vector<SHORT> frames = RenderScene(kRate);
  return frames;
}

const std::vector<SHORT>& NoiseCapture() {
  static const std::vector<SHORT> frames = RenderScene(kRate, sim::hw::MicArray::kEndFire, true);
  return frames;
}

const std::vector<SHORT>& BroadsideCapture() {
  static const std::vector<SHORT> frames = RenderScene(kRate, sim::hw::MicArray::kBroadside);
  return frames;
}

// A far-end talker as the loudspeaker plays it, and its echo in both microphones (each through its own
// room: 2 ms of travel, then 20 ms of reflections decaying by 60 dB) over faint diffuse noise, both
// interleaved at `rate`.
struct EchoScene {
  std::vector<SHORT> reference, capture;
};

std::vector<float> RoomPath(ULONG rate, double gain, std::uint32_t seed) {
  const std::size_t delay = rate / 500, taps = rate / 50;
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<float> h(delay + taps);
  double energy = 0.0;
  for (std::size_t k = 0; k < taps; ++k) {
    h[delay + k] = float(normal(generator) * std::pow(10.0, -3.0 * double(k) / double(taps)));
    energy += double(h[delay + k]) * h[delay + k];
  }
  for (float& v : h) v = float(v * gain / std::sqrt(energy));
  return h;
}

EchoScene RenderEchoScene(ULONG rate) {
  sim::hw::MicSceneConfig far;
  far.sampleRate = rate;
  far.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  far.seed = 5;
  sim::hw::MicScene farScene(far);
  sim::hw::MicSceneConfig room;
  room.sampleRate = rate;
  room.diffuseNoiseDbfs = -55.0;
  room.seed = 6;
  sim::hw::MicScene roomScene(room);
  const std::size_t count = rate * kSeconds;
  std::vector<float> played(count), unused(count), noise0(count), noise1(count);
  farScene.Render(played.data(), unused.data(), count);
  roomScene.Render(noise0.data(), noise1.data(), count);
  const std::vector<float> paths[2] = {RoomPath(rate, 0.5, 1), RoomPath(rate, 0.45, 2)};
  EchoScene scene{std::vector<SHORT>(2 * count), std::vector<SHORT>(2 * count)};
  for (std::size_t t = 0; t < count; ++t) {
    scene.reference[2 * t] = scene.reference[2 * t + 1] = ToSample(played[t]);
    for (int m = 0; m < 2; ++m) {
      double echo = 0.0;
      for (std::size_t k = 0; k < paths[m].size() && k <= t; ++k) echo += double(paths[m][k]) * played[t - k];
      scene.capture[2 * t + std::size_t(m)] = ToSample(float(echo) + (m == 0 ? noise0[t] : noise1[t]));
    }
  }
  return scene;
}

const EchoScene& Echo48k() {
  static const EchoScene scene = RenderEchoScene(kRate);
  return scene;
}

// Energy of every `stride`-th sample over frames [from, to).
double Energy(const SHORT* samples, std::size_t stride, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(samples[stride * i]) * samples[stride * i];
  return sum;
}

// Energy in the microphone over that in the output, from 3 s to the end.
double ReductionDb(const SHORT* microphone, const SHORT* output, std::size_t stride, ULONG rate) {
  const std::size_t from = 3 * rate, to = std::size_t(rate) * kSeconds;
  return 10.0 * std::log10(Energy(microphone, stride, from, to) / std::max(Energy(output, stride, from, to), 1.0));
}

CVoipEngineBase* CreateEngine(void (*configure)(CVoipEngineBase*)) {
  CVoipEngineBase* engine = nullptr;
  if (CreateVoipEngine(&engine, nullptr) != STATUS_SUCCESS) return nullptr;
  configure(engine);
  return engine;
}

// The engine as configured on `capture` in the capture timer's calls; the processed signal replaces the
// right channel, while the left microphone keeps what it started from.
void ProcessCapture(CVoipEngineBase* engine, std::vector<SHORT>& frames, const std::vector<SHORT>* reference) {
  for (ULONG at = 0; at < kRate * kSeconds; at += kCall)
    engine->ProcessInPlace(frames.data() + 2 * at, reference ? reference->data() + 2 * at : nullptr, kCall);
}

void RunEngine(benchmark::State& state, void (*configure)(CVoipEngineBase*),
               const std::vector<SHORT>& capture = Capture(), const std::vector<SHORT>* reference = nullptr,
               bool noiseFigure = false) {
  CVoipEngineBase* engine = CreateEngine(configure);
  if (!engine) {
    state.SkipWithError("no engine");
    return;
  }
  std::vector<SHORT> frames;
  double quietestWorst = 1e300, totalUs = 0.0, echoReduction = 0.0;
  bool allocated = false;
  for (auto _ : state) {
    frames = capture;  // each iteration processes the capture afresh
    double worst = 0.0;
    const auto callRange = [&](ULONG from, ULONG to) {
      for (ULONG at = from; at < to; at += kCall) {
        const SHORT* played = reference ? reference->data() + 2 * at : nullptr;
        const auto start = std::chrono::steady_clock::now();
        engine->ProcessInPlace(frames.data() + 2 * at, played, kCall);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        worst = std::max(worst, took.count());
        totalUs += took.count();
      }
    };
    callRange(0, kRate);
    allocated |= bench::PoolAllocated([&] { callRange(kRate, kRate * kSeconds); });
    quietestWorst = std::min(quietestWorst, worst);
    if (reference && echoReduction == 0.0) echoReduction = ReductionDb(capture.data(), frames.data() + 1, 2, kRate);
    benchmark::ClobberMemory();
  }
  engine->Release();
  state.counters["worst_call_us"] = quietestWorst;
  state.counters["ms_per_s"] = totalUs / 1000.0 / double(state.iterations()) / kSeconds;
  state.counters["pool_allocations_after_1s"] = allocated ? 1 : 0;
  if (reference) state.counters["echo_reduction_db"] = echoReduction;
  if (noiseFigure) {
    CVoipEngineBase* fresh = CreateEngine(configure);
    std::vector<SHORT> noise = NoiseCapture();
    ProcessCapture(fresh, noise, nullptr);
    fresh->Release();
    state.counters["noise_reduction_db"] = ReductionDb(NoiseCapture().data(), noise.data() + 1, 2, kRate);
  }
}

void BM_VoiceEngineEverySwitchOff(benchmark::State& state) {
  RunEngine(state, [](CVoipEngineBase*) {});
}
// The echo-cancellation switch with its processor failing to build: the resamplers alone.
void BM_VoiceEngineResamplersOnly(benchmark::State& state) {
  RunEngine(state, [](CVoipEngineBase* engine) {
    engine->SetAecEnable(1);
    sim::PoolFailAll(sim::PoolTagFromString("TD_A"), true);
    engine->ProcessInPlace(nullptr, nullptr, 0);  // the mode is chosen here
    sim::PoolResetInjection();
  });
}
// Echo cancellation (mode 1), and with beamforming on the end-fire pair (mode 0).
void BM_VoiceEngineEchoCanceller(benchmark::State& state) {
  RunEngine(
      state, [](CVoipEngineBase* engine) { engine->SetAecEnable(1); }, Echo48k().capture, &Echo48k().reference);
}
void BM_VoiceEngineEchoArray(benchmark::State& state) {
  RunEngine(
      state,
      [](CVoipEngineBase* engine) {
        engine->SetArrayType(0);
        engine->SetMicSpacing(40.0f);
        engine->SetAecEnable(1);
        engine->SetBeamFormingEnable(1);
      },
      Echo48k().capture, &Echo48k().reference);
}
// Single-channel noise reduction (mode 3).
void BM_VoiceEngineNoiseReducer(benchmark::State& state) {
  RunEngine(
      state, [](CVoipEngineBase* engine) { engine->SetNoiseReductionEnable(1); }, Capture(), nullptr, true);
}
// Beamforming (mode 2) with each array type, on a pair of its own geometry.
void BM_VoiceEngineEndFire(benchmark::State& state) {
  RunEngine(state, [](CVoipEngineBase* engine) {
    engine->SetArrayType(0);
    engine->SetMicSpacing(40.0f);
    engine->SetBeamFormingEnable(1);
  });
}
void BM_VoiceEngineBroadside(benchmark::State& state) {
  RunEngine(
      state,
      [](CVoipEngineBase* engine) {
        engine->SetArrayType(1);
        engine->SetMicSpacing(70.0f);
        engine->SetBeamFormingEnable(1);
      },
      BroadsideCapture());
}
// Two-microphone noise cancellation (mode 5).
void BM_VoiceEngineEnc(benchmark::State& state) {
  RunEngine(state, [](CVoipEngineBase* engine) { engine->SetEncEnable(1); });
}

BENCHMARK(BM_VoiceEngineEverySwitchOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEngineResamplersOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEngineNoiseReducer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEngineEndFire)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEngineBroadside)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEngineEnc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEngineEchoCanceller)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VoiceEngineEchoArray)->Unit(benchmark::kMillisecond);

#ifdef RV_HAVE_SOXR
// Both channels 48 -> 16 kHz and back, stream by stream in the same 96-frame calls.
void BM_SoxrDownAndUp(benchmark::State& state) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  soxr_error_t error = nullptr;
  soxr_t down = soxr_create(48000, 16000, 2, &error, &io, nullptr, nullptr);
  soxr_t up = soxr_create(16000, 48000, 2, &error, &io, nullptr, nullptr);
  if (!down || !up) {
    state.SkipWithError("soxr_create failed");
    return;
  }
  const std::vector<SHORT>& frames = Capture();
  std::vector<SHORT> inner(2 * kCall), out(2 * 4 * kCall);
  double quietestWorst = 1e300, totalUs = 0.0;
  for (auto _ : state) {
    double worst = 0.0;
    for (ULONG at = 0; at < kRate * kSeconds; at += kCall) {
      const auto start = std::chrono::steady_clock::now();
      size_t consumed = 0, innerFrames = 0, outFrames = 0;
      soxr_process(down, frames.data() + 2 * at, kCall, &consumed, inner.data(), kCall, &innerFrames);
      soxr_process(up, inner.data(), innerFrames, &consumed, out.data(), 4 * kCall, &outFrames);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
      totalUs += took.count();
    }
    quietestWorst = std::min(quietestWorst, worst);
    benchmark::DoNotOptimize(out.data());
  }
  soxr_delete(down);
  soxr_delete(up);
  state.counters["worst_call_us"] = quietestWorst;
  state.counters["ms_per_s"] = totalUs / 1000.0 / double(state.iterations()) / kSeconds;
}
BENCHMARK(BM_SoxrDownAndUp)->Unit(benchmark::kMillisecond);
#endif

#ifdef RV_HAVE_SPEEXDSP
// The primary microphone at 16 kHz, one 16 ms frame per run; worst_frame_us is the slowest frame.
void BM_SpeexDenoise16kPrimary(benchmark::State& state) {
  constexpr int kInnerRate = 16000, kFrame = 256;
  const std::vector<SHORT> scene = RenderScene(kInnerRate);
  std::vector<spx_int16_t> primary(scene.size() / 2), work(primary.size());
  for (std::size_t i = 0; i < primary.size(); ++i) primary[i] = scene[2 * i];
  SpeexPreprocessState* speex = speex_preprocess_state_init(kFrame, kInnerRate);
  int on = 1;
  speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &on);
  double quietestWorst = 1e300, totalUs = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    work = primary;
    state.ResumeTiming();
    double worst = 0.0;
    for (std::size_t at = 0; at + kFrame <= work.size(); at += kFrame) {
      const auto start = std::chrono::steady_clock::now();
      speex_preprocess_run(speex, work.data() + at);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
      totalUs += took.count();
    }
    quietestWorst = std::min(quietestWorst, worst);
    benchmark::ClobberMemory();
  }
  speex_preprocess_state_destroy(speex);
  // The same denoiser afresh on the noise alone.
  const std::vector<SHORT> noiseScene = RenderScene(kInnerRate, sim::hw::MicArray::kEndFire, true);
  std::vector<spx_int16_t> noise(noiseScene.size() / 2), denoised(noise.size());
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = denoised[i] = noiseScene[2 * i];
  SpeexPreprocessState* fresh = speex_preprocess_state_init(kFrame, kInnerRate);
  speex_preprocess_ctl(fresh, SPEEX_PREPROCESS_SET_DENOISE, &on);
  for (std::size_t at = 0; at + kFrame <= denoised.size(); at += kFrame) speex_preprocess_run(fresh, denoised.data() + at);
  speex_preprocess_state_destroy(fresh);
  state.counters["noise_reduction_db"] = ReductionDb(noise.data(), denoised.data(), 1, kInnerRate);
  state.counters["worst_frame_us"] = quietestWorst;
  state.counters["ms_per_s"] = totalUs / 1000.0 / double(state.iterations()) / kSeconds;
}
BENCHMARK(BM_SpeexDenoise16kPrimary)->Unit(benchmark::kMillisecond);
#endif

#ifdef RV_HAVE_WEBRTC_APM
// Both microphones of the broadside pair (70 mm, the talker broadside to it) in 10 ms frames to one
// beamformed channel, at 48 kHz.
void BM_WebrtcBeamformerBroadside(benchmark::State& state) {
  constexpr int kFrame = int(kRate / 100);
  const std::vector<SHORT>& scene = BroadsideCapture();
  const std::size_t frames = scene.size() / 2;
  std::vector<float> left(frames), right(frames), out(kFrame);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = float(scene[2 * i]) / 32768.0f;
    right[i] = float(scene[2 * i + 1]) / 32768.0f;
  }
  webrtc::Config config;
  const std::vector<webrtc::Point> geometry = {webrtc::Point(-0.035f, 0.0f, 0.0f),
                                               webrtc::Point(0.035f, 0.0f, 0.0f)};
  config.Set<webrtc::Beamforming>(new webrtc::Beamforming(true, geometry));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (!apm) {
    state.SkipWithError("no audio processing module");
    return;
  }
  double quietestWorst = 1e300, totalUs = 0.0;
  bool failed = false;
  for (auto _ : state) {
    double worst = 0.0;
    for (std::size_t at = 0; at + kFrame <= frames; at += kFrame) {
      const float* in[2] = {left.data() + at, right.data() + at};
      float* dest[1] = {out.data()};
      const auto start = std::chrono::steady_clock::now();
      failed |= apm->ProcessStream(in, kFrame, int(kRate), webrtc::AudioProcessing::kStereo, int(kRate),
                                   webrtc::AudioProcessing::kMono, dest) != webrtc::AudioProcessing::kNoError;
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
      totalUs += took.count();
    }
    quietestWorst = std::min(quietestWorst, worst);
    benchmark::DoNotOptimize(out.data());
  }
  delete apm;
  if (failed) state.SkipWithError("ProcessStream failed");
  state.counters["worst_frame_us"] = quietestWorst;
  state.counters["ms_per_s"] = totalUs / 1000.0 / double(state.iterations()) / kSeconds;
}
BENCHMARK(BM_WebrtcBeamformerBroadside)->Unit(benchmark::kMillisecond);
#endif

#if defined(RV_HAVE_SPEEXDSP) || defined(RV_HAVE_WEBRTC_APM)
// The echo scene at 16 kHz: the far-end reference and the left microphone, one channel each.
struct Echo16k {
  std::vector<SHORT> reference, microphone;
};

Echo16k RenderEcho16k() {
  const EchoScene scene = RenderEchoScene(16000);
  Echo16k echo{std::vector<SHORT>(scene.reference.size() / 2), std::vector<SHORT>(scene.capture.size() / 2)};
  for (std::size_t i = 0; i < echo.reference.size(); ++i) {
    echo.reference[i] = scene.reference[2 * i];
    echo.microphone[i] = scene.capture[2 * i];
  }
  return echo;
}
#endif

#ifdef RV_HAVE_SPEEXDSP
// 512 taps (32 ms) at 16 kHz in 256-sample frames; worst_frame_us is the slowest frame.
void BM_SpeexEchoCanceller16k(benchmark::State& state) {
  constexpr int kInnerRate = 16000, kFrame = 256;
  const Echo16k echo = RenderEcho16k();
  std::vector<spx_int16_t> out(echo.microphone.size());
  SpeexEchoState* speex = speex_echo_state_init(kFrame, 512);
  int rate = kInnerRate;
  speex_echo_ctl(speex, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  double quietestWorst = 1e300, totalUs = 0.0, echoReduction = 0.0;
  for (auto _ : state) {
    double worst = 0.0;
    for (std::size_t at = 0; at + kFrame <= out.size(); at += kFrame) {
      const auto start = std::chrono::steady_clock::now();
      speex_echo_cancellation(speex, echo.microphone.data() + at, echo.reference.data() + at, out.data() + at);
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
      totalUs += took.count();
    }
    quietestWorst = std::min(quietestWorst, worst);
    if (echoReduction == 0.0) echoReduction = ReductionDb(echo.microphone.data(), out.data(), 1, kInnerRate);
    benchmark::ClobberMemory();
  }
  speex_echo_state_destroy(speex);
  state.counters["worst_frame_us"] = quietestWorst;
  state.counters["ms_per_s"] = totalUs / 1000.0 / double(state.iterations()) / kSeconds;
  state.counters["echo_reduction_db"] = echoReduction;
}
BENCHMARK(BM_SpeexEchoCanceller16k)->Unit(benchmark::kMillisecond);
#endif

#ifdef RV_HAVE_WEBRTC_APM
// Echo cancellation alone at 16 kHz in 10 ms frames, told the 2 ms of travel.
void BM_WebrtcEchoCancellation16k(benchmark::State& state) {
  constexpr int kInnerRate = 16000, kFrame = kInnerRate / 100;
  const Echo16k echo = RenderEcho16k();
  const std::size_t count = echo.microphone.size();
  std::vector<float> reference(count), microphone(count), out(count);
  for (std::size_t i = 0; i < count; ++i) {
    reference[i] = float(echo.reference[i]) / 32768.0f;
    microphone[i] = float(echo.microphone[i]) / 32768.0f;
  }
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create();
  if (!apm || apm->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError) {
    delete apm;
    state.SkipWithError("no echo cancellation");
    return;
  }
  double quietestWorst = 1e300, totalUs = 0.0, echoReduction = 0.0;
  bool failed = false;
  std::vector<SHORT> outSamples(count);
  for (auto _ : state) {
    double worst = 0.0;
    for (std::size_t at = 0; at + kFrame <= count; at += kFrame) {
      const float* far[1] = {reference.data() + at};
      const float* near[1] = {microphone.data() + at};
      float* dest[1] = {out.data() + at};
      const auto start = std::chrono::steady_clock::now();
      failed |= apm->AnalyzeReverseStream(far, kFrame, kInnerRate, webrtc::AudioProcessing::kMono) !=
                webrtc::AudioProcessing::kNoError;
      apm->set_stream_delay_ms(2);
      failed |= apm->ProcessStream(near, kFrame, kInnerRate, webrtc::AudioProcessing::kMono, kInnerRate,
                                   webrtc::AudioProcessing::kMono, dest) != webrtc::AudioProcessing::kNoError;
      const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
      worst = std::max(worst, took.count());
      totalUs += took.count();
    }
    quietestWorst = std::min(quietestWorst, worst);
    if (echoReduction == 0.0) {
      for (std::size_t i = 0; i < count; ++i) outSamples[i] = ToSample(out[i]);
      echoReduction = ReductionDb(echo.microphone.data(), outSamples.data(), 1, kInnerRate);
    }
    benchmark::DoNotOptimize(out.data());
  }
  delete apm;
  if (failed) state.SkipWithError("processing failed");
  state.counters["worst_frame_us"] = quietestWorst;
  state.counters["ms_per_s"] = totalUs / 1000.0 / double(state.iterations()) / kSeconds;
  state.counters["echo_reduction_db"] = echoReduction;
}
BENCHMARK(BM_WebrtcEchoCancellation16k)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
