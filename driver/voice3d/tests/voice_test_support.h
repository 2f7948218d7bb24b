// A stream source that plays a signal in any PCM format, and an engine started with the voice renderer
// installed, for the voice and voice-node tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "driver/engine/fx_mix_node.h"
#include "driver/engine/tests/graph_test_support.h"
#include "driver/voice3d/fx_pcm_voice.h"
#include "driver/voice3d/fx_voice3d_node.h"

namespace fxvoice {

// Writes signal(frame, channel), a value in 16-bit units, in the stream's format. It never ends.
class TestStream final : public CFxUnknown,
                         public CFxForwardingInterface<TestStream, IFxPull>,
                         public CFxForwardingInterface<TestStream, IFxStreamSource> {
 public:
  explicit TestStream(const WAVEFORMATEX& format) : CFxUnknown(nullptr), format_(format) {}

  void Read(void* buffer, ULONG frames) override;
  HRESULT SetVoice(IFxUnknown* newVoice) override {
    voice = newVoice;
    return S_OK;
  }
  IFxPull* AsPull() { return this; }

  std::function<double(ULONG frame, ULONG channel)> signal = [](ULONG, ULONG) { return 0.0; };
  ULONG framesRead = 0;
  ULONG largestRead = 0;
  IFxUnknown* voice = nullptr;

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;

 private:
  WAVEFORMATEX format_;
};

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits);
WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD bits, DWORD mask);

// An engine as the wave filter starts it (48 kHz, two speakers unless a test starts it otherwise), with
// the PCM voice and its node as the engine's makers.
class VoiceTest : public fxgraph::GraphTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A voice of `format` on a new stream; null when the engine refused it (the answer in `created`).
  CFxPcmVoice* MakeVoice(const WAVEFORMATEX& format, ULONG flags3D = 0, HRESULT* created = nullptr);
  // A voice made by the engine's stereo maker on a new stream; null when the engine refused it.
  CFxPcmVoice* MakeStereoVoice(const WAVEFORMATEX& format);
  CFxVoice3DNode* NodeOf(CFxPcmVoice* voice);
  // One block of the node's front pair in the plain pass.
  void PullPair(CFxPcmVoice* voice, std::vector<float>& left, std::vector<float>& right, ULONG frames);
  // Releases the voices and streams.
  void DropVoices();
  // One period of the engine: each RunPeriod renders exactly one block.
  void RunOnePeriod();

  std::vector<TestStream*> streams;
  std::vector<IFxMixerVoice*> voices;
};

}  // namespace fxvoice
