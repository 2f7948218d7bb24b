/*
 * Feeds synthetic PCM to real voices and runs them inside a started engine. A test sets a stream's
 * signal function, makes a voice on that stream, then pulls the voice's node directly or runs an
 * engine period; Read turns the signal into the stream's sample format. The fixture holds a
 * reference to each stream and voice it made until DropVoices, which TearDown calls before it
 * stops the engine.
 */
#include "driver/voice3d/tests/voice_test_support.h"

#include <cmath>
#include <cstring>

namespace fxvoice {

namespace {

// Clamping comes before rounding, and the callers' limits are whole numbers, so the rounded result
// can't leave the sample range.
LONG Quantise(double value, double low, double high) {
  return LONG(std::lround(std::fmin(std::fmax(value, low), high)));
}

}  // namespace

WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  WORD blockAlign = WORD(channels * bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, bits, 0};
}

WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD bits, DWORD mask) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format = Pcm(channels, rate, bits);
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // 22 is the number of bytes that WAVEFORMATEXTENSIBLE adds after its WAVEFORMATEX part.
  format.Format.cbSize = 22;
  format.Samples.wValidBitsPerSample = bits;
  format.dwChannelMask = mask;
  return format;
}

HRESULT TestStream::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (iid == IID_IFxStreamSource) return FxAnswerInterface<IFxStreamSource>(this, result);
  return CFxUnknown::NonDelegatingQueryInterface(iid, result);
}

void TestStream::Read(void* buffer, ULONG frames) {
  largestRead = std::max(largestRead, frames);
  auto* out = static_cast<unsigned char*>(buffer);
  // framesRead runs on across calls, so the signal stays continuous however the reads are split.
  for (ULONG f = 0; f < frames; ++f, ++framesRead) {
    for (ULONG c = 0; c < format_.nChannels; ++c) {
      const double v = signal(framesRead, c);
      switch (format_.wBitsPerSample) {
        // 8-bit PCM is unsigned with silence at 128: a signal of 0 is written as 128, and 32767 /
        // 256 is held to 127 and written as 255.
        case 8:
          *out++ = (unsigned char)(Quantise(v / 256.0, -128, 127) + 128);
          break;
        case 16: {
          const auto s = std::int16_t(Quantise(v, -32768, 32767));
          std::memcpy(out, &s, 2);
          out += 2;
          break;
        }
        // Three bytes, lowest first: a signal of 1.0 becomes 256 and is written as 00 01 00.
        case 24: {
          const LONG s = Quantise(v * 256.0, -8388608, 8388607);
          out[0] = (unsigned char)(s & 0xFF);
          out[1] = (unsigned char)((s >> 8) & 0xFF);
          out[2] = (unsigned char)((s >> 16) & 0xFF);
          out += 3;
          break;
        }
        default: {
          const auto s = std::int32_t(std::llround(std::fmin(std::fmax(v * 65536.0, -2147483648.0), 2147483647.0)));
          std::memcpy(out, &s, 4);
          out += 4;
        }
      }
    }
  }
}

void VoiceTest::SetUp() {
  fxgraph::GraphTest::SetUp();
  FxRegisterVoiceRenderer();
}

void VoiceTest::TearDown() {
  // Voices go while the engine and its renderer are still in place; the base fixture is torn down
  // last, the reverse of SetUp.
  DropVoices();
  if (engine && engine->running) engineInterface->Stop();
  FxRemoveVoiceRenderer();
  fxgraph::GraphTest::TearDown();
}

CFxPcmVoice* VoiceTest::MakeVoice(const WAVEFORMATEX& format, ULONG flags3D, HRESULT* created) {
  auto* stream = new TestStream(format);
  // This reference belongs to the fixture. The stream is listed before the engine is asked, so
  // DropVoices releases it even when the voice is refused.
  static_cast<CFxUnknown*>(stream)->AddRef();
  streams.push_back(stream);
  void* result = nullptr;
  HRESULT hr = engineInterface->CreateVoice(&result, stream->AsPull(), &format, flags3D, 0, nullptr);
  if (created) *created = hr;
  if (FAILED(hr)) return nullptr;
  // The void pointer is read back as IFxMixerVoice first, since only a typed pointer lets the
  // second cast adjust to the class. The returned pointer is borrowed; the reference stays in
  // voices.
  auto* operations = static_cast<IFxMixerVoice*>(result);
  voices.push_back(operations);
  return static_cast<CFxPcmVoice*>(operations);
}

CFxPcmVoice* VoiceTest::MakeStereoVoice(const WAVEFORMATEX& format) {
  auto* stream = new TestStream(format);
  static_cast<CFxUnknown*>(stream)->AddRef();
  streams.push_back(stream);
  void* result = nullptr;
  if (FAILED(engineInterface->CreateStereoVoice(&result, stream->AsPull(), &format, nullptr))) return nullptr;
  auto* operations = static_cast<IFxMixerVoice*>(result);
  voices.push_back(operations);
  return static_cast<CFxPcmVoice*>(operations);
}

CFxVoice3DNode* VoiceTest::NodeOf(CFxPcmVoice* voice) {
  return static_cast<CFxVoice3DNode*>(voice->Node());
}

void VoiceTest::PullPair(CFxPcmVoice* voice, std::vector<float>& left, std::vector<float>& right, ULONG frames) {
  left.assign(frames, 0.0f);
  right.assign(frames, 0.0f);
  ULONG word = 0;
  NodeOf(voice)->PullInterface()->PullStereo(left.data(), right.data(), &word, frames, 0);
}

void VoiceTest::DropVoices() {
  // Voices are released before streams, so each stream still has the fixture's reference while its
  // voice goes away.
  for (IFxMixerVoice* voice : voices) voice->Release();
  voices.clear();
  for (TestStream* stream : streams) static_cast<CFxUnknown*>(stream)->Release();
  streams.clear();
}

void VoiceTest::RunOnePeriod() {
  host.sink->queued = 0;
  host.sink->roomBlocks = 1;
  engineInterface->RunPeriod();
}

}  // namespace fxvoice
