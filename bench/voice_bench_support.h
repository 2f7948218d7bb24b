// What the voice benchmarks share: an engine host whose render sink takes one block each period, a tone
// stream, and 64 mono 3D voices on a started 48 kHz 7.1 engine that a benchmark moves around the listener.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_environment_node.h"
#include "driver/engine/fx_graph.h"
#include "driver/engine/fx_property_handler.h"
#include "driver/voice3d/fx_environment_makers.h"
#include "driver/voice3d/fx_pcm_voice.h"
#include "platform/portcls/ks_constants.h"

namespace bench {

constexpr ULONG kVoices = 64;
// The product 375 * 128 = 48000 is what makes PlayMovingSecond one second of audio, so this
// changes with the engine's rate or period length.
constexpr ULONG kPeriodsPerSecond = 375;  // 128 frames at 48 kHz

// The physical stream's stand-in: room for one block each period, rendered into a staging buffer.
class BenchSink final : public CFxUnknown, public CFxForwardingInterface<BenchSink, IFxNode> {
 public:
  BenchSink() : CFxUnknown(nullptr) {}
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  // Pulls from the source into staging, passing the buffer's size in bytes. The position it
  // reports is dropped, and with no source the call succeeds without rendering.
  HRESULT Process() override {
    ULONG position = 0;
    if (source) source->Render(staging.data(), ULONG(staging.size()), &position);
    return S_OK;
  }
  HRESULT QueryStatus(FxNodeStatus* status) override {
    *status = FxNodeStatus{};
    return S_OK;
  }
  HRESULT SetWriteLead(ULONG) override { return S_OK; }
  // Room is used up by asking: the first query after room is set answers 1, further ones 0 until
  // PlayMovingSecond sets it again before the next period.
  ULONG QueryRoom(ULONG) override {
    if (!room) return 0;
    room = 0;
    return 1;
  }
  // Borrowed: no reference is held, so the engine object behind it must outlive its use here.
  IFxPull* source = nullptr;
  std::vector<BYTE> staging;
  ULONG room = 0;
};

class BenchHost final : public IFxHost {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the host is not reference counted: it lives as a member of
  // Voices3D, which releases the engine before the host goes away.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  NTSTATUS CreateRenderSink(ULONG, IFxUnknown* engineObject, IFxNode** result, const WAVEFORMATEX* format) override {
    // On a repeated call only the host's reference to the earlier sink is dropped; a render node
    // still holding it keeps its own.
    if (sink) static_cast<CFxUnknown*>(sink)->Release();
    sink = new BenchSink;
    void* pull = nullptr;
    if (engineObject->QueryInterface(IID_IFxPull, &pull) == S_OK) {
      sink->source = static_cast<IFxPull*>(pull);
      // Gives back at once the reference QueryInterface took, leaving the sink with a plain
      // pointer and no reference cycle with the engine.
      sink->source->Release();
    }
    // Room for 512 frames in the stream's format; with a block align of 16 bytes, for example,
    // that is 8192 bytes.
    sink->staging.resize(size_t(512) * format->nBlockAlign);
    static_cast<CFxUnknown*>(sink)->AddRef();  // the host's
    static_cast<CFxUnknown*>(sink)->AddRef();  // the render node's
    *result = sink;
    return STATUS_SUCCESS;
  }
  NTSTATUS NotifySpeakerMode(ULONG) override { return STATUS_SUCCESS; }
  NTSTATUS OnTick() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved6() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved7() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved8() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved9() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved10() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved11() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved12() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved13() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved14() override { return STATUS_SUCCESS; }
  BenchSink* sink = nullptr;
};

// An engine on `host`, initialised as the wave filter initialises it; null when none can be made.
inline IFxEngine* InitializedEngine(BenchHost* host) {
  IFxEngine* engine = nullptr;
  if (CreateFxEngine(&engine, host, nullptr) != S_OK) return nullptr;
  engine->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30);
  return engine;
}

// A 16-bit tone (mono or stereo) from a one-second table.
class ToneStream final : public CFxUnknown,
                         public CFxForwardingInterface<ToneStream, IFxPull>,
                         public CFxForwardingInterface<ToneStream, IFxStreamSource> {
 public:
  // The table holds exactly one second, interleaved, so a whole number of hertz ends on a full
  // cycle and loops without a jump.
  ToneStream(ULONG rate, double hertz, ULONG channels = 2)
      : CFxUnknown(nullptr), channels_(channels), table_(channels * size_t(rate)) {
    for (ULONG n = 0; n < rate; ++n) {
      const auto s = std::int16_t(std::lround(3000.0 * std::sin(2.0 * std::numbers::pi * hertz * n / rate)));
      for (ULONG c = 0; c < channels; ++c) table_[channels * n + c] = s;
    }
  }
  void Read(void* buffer, ULONG frames) override {
    auto* out = static_cast<std::int16_t*>(buffer);
    const size_t count = table_.size() / channels_;
    while (frames) {
      // Copies up to the table's end, then wraps. With 22050 frames and position 22000, a request
      // for 100 copies 50, wraps to 0 and copies 50 more, leaving position 50.
      const size_t run = std::min<size_t>(frames, count - position_);
      std::memcpy(out, table_.data() + channels_ * position_, run * channels_ * sizeof(std::int16_t));
      out += run * channels_;
      frames -= ULONG(run);
      position_ = (position_ + run) % count;
    }
  }
  HRESULT SetVoice(IFxUnknown*) override { return S_OK; }
  IFxPull* AsPull() { return this; }

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override {
    if (iid == IID_IFxStreamSource) return FxAnswerInterface<IFxStreamSource>(this, result);
    return CFxUnknown::NonDelegatingQueryInterface(iid, result);
  }

 private:
  ULONG channels_;
  std::vector<std::int16_t> table_;
  // Counted in frames, not samples, and kept below the table's frame count.
  size_t position_ = 0;
};

// Call Open first and play only if it answered true. The destructor also cleans up after an Open
// that stopped halfway.
struct Voices3D {
  BenchHost host;
  IFxEngine* engine = nullptr;
  std::vector<ToneStream*> streams;
  std::vector<CFxPcmVoice*> voices;
  // Runs on from one second to the next, so the voices continue along their circles instead of
  // jumping back.
  ULONG period = 0;

  // With `environment` the voices play under an EAX 2.0 listener and send to its reverb.
  bool Open(bool environment = false) {
    FxRegisterVoiceRenderer();
    if (environment) FxRegisterEnvironment();
    engine = InitializedEngine(&host);
    if (!engine) return false;
    engine->SetOutputChannels(8);
    engine->Start(48000, 7, 0);
    if (environment && static_cast<CFxEngine*>(engine)->graph.UseEax2Environment() != S_OK) return false;
    for (ULONG i = 0; i < kVoices; ++i) {
      // Tones run from 200 Hz to 830 Hz in 10 Hz steps, one per voice.
      auto* stream = new ToneStream(22050, 200.0 + 10.0 * i, 1);
      // This object's own reference, released in the destructor; the stream is listed before
      // CreateVoice so that a failure there still releases it.
      static_cast<CFxUnknown*>(stream)->AddRef();
      streams.push_back(stream);
      const WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 22050, 22050 * 2, 2, 16, 0};
      void* result = nullptr;
      if (engine->CreateVoice(&result, stream->AsPull(), &format, 1, 0, nullptr) != S_OK) return false;
      // The void pointer holds an IFxMixerVoice, so it is cast back to that first; only then can
      // the second cast adjust the address to the whole voice.
      voices.push_back(static_cast<CFxPcmVoice*>(static_cast<IFxMixerVoice*>(result)));
      voices.back()->Run();
    }
    return true;
  }
  HRESULT Move(CFxPcmVoice* voice, double angle, double radius) {
    // Angle 0 lies on +z and a quarter turn on +x, with the height fixed at 0.
    const float p[3] = {float(radius * std::sin(angle)), 0.0f, float(radius * std::cos(angle))};
    KSNODEPROPERTY request{{FXPROPSETID_Buffer3D, 1, KSPROPERTY_TYPE_SET}, 0, 0};
    return voice->PropertyInterface()->SetProperty(&request, p, sizeof p);
  }
  // One second of audio: each period every voice takes a new position on its circle (radius 1 to 7.3 m),
  // then the engine runs the period; answers the slowest period in us of wall time.
  double PlayMovingSecond() {
    double slowest = 0.0;
    for (ULONG p = 0; p < kPeriodsPerSecond; ++p, ++period) {
      host.sink->room = 1;
      const auto start = std::chrono::steady_clock::now();
      // The moves are timed together with the period. A circle takes about 628 periods (0.01 rad
      // each), and voice 63 plays at radius 1.0 + 6.3 = 7.3.
      for (ULONG v = 0; v < kVoices; ++v) Move(voices[v], 0.01 * period + 0.1 * v, 1.0 + 0.1 * v);
      engine->RunPeriod();
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
      slowest = std::max(slowest, us);
    }
    return slowest;
  }
  ~Voices3D() {
    // Voices go before the streams they read from, and both before the engine is stopped and
    // released.
    for (CFxPcmVoice* voice : voices) voice->Operations()->Release();
    for (ToneStream* stream : streams) static_cast<CFxUnknown*>(stream)->Release();
    if (engine) {
      engine->Stop();
      engine->Release();
    }
    // The host's reference goes after the engine has been released; the sink is null if the engine
    // never asked for one.
    if (host.sink) static_cast<CFxUnknown*>(host.sink)->Release();
    // Undoes the registrations made in Open, once the engine that used them has been released.
    FxRemoveVoiceRenderer();
    SetFxEnvironmentMakers(nullptr);
  }
};


}  // namespace bench
