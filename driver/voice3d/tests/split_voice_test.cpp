// A multichannel voice on a graph with both a stereo and a multichannel mix goes through the splitter.
#include <gtest/gtest.h>

#include "driver/engine/fx_voice_splitter.h"
#include "driver/voice3d/tests/voice_test_support.h"

namespace fxvoice {
namespace {

// Both link counts are taken after Start and before the voice exists, so only links the voice adds
// can change them.
TEST_F(VoiceTest, MultichannelVoiceSplitsIntoTheStereoAndTheMultichannelMix) {
  auto linksAt = [](CFxMixNode* mix) { return mix->Stage(FxRateClassOf(48000), 0)->Links()->count; };
  ASSERT_EQ(engineInterface->Start(48000, 6, 0), S_OK);
  ASSERT_NE(Graph().MatrixMix1(), nullptr);
  ASSERT_NE(Graph().MatrixMix2(), nullptr);
  const ULONG stereoLinks = linksAt(Graph().MatrixMix1());
  const ULONG multichannelLinks = linksAt(Graph().MatrixMix2());

  const WAVEFORMATEXTENSIBLE six = Extensible(6, 48000, 16, 0x3F);
  auto* stream = new TestStream(six.Format);
  // The test reads framesRead from the stream near its end, so it holds a reference of its own.
  static_cast<CFxUnknown*>(stream)->AddRef();
  streams.push_back(stream);
  // The channels cover separate ranges, 100 to 149 for channel 0 up to 600 to 649 for channel 5,
  // so no two carry the same value.
  stream->signal = [](ULONG frame, ULONG channel) { return double((channel + 1) * 100 + frame % 50); };
  void* result = nullptr;
  ASSERT_EQ(engineInterface->CreateMultichannelVoice(&result, stream->AsPull(), &six.Format, nullptr), S_OK);
  auto* voice = static_cast<IFxMixerVoice*>(result);
  voices.push_back(voice);
  ASSERT_EQ(voice->Run(), S_OK);

  auto* pcm = static_cast<CFxPcmVoice*>(voice);
  void* splitter = nullptr;
  ASSERT_NE(pcm->Node(), nullptr);
  ASSERT_EQ(pcm->Node()->QueryInterface(IID_IFxVoiceSplitter, &splitter), S_OK);
  // Only the success of the query matters, so the reference it returned is given back at once.
  static_cast<IFxUnknown*>(splitter)->Release();
  EXPECT_EQ(linksAt(Graph().MatrixMix1()), stereoLinks + 1);
  EXPECT_EQ(linksAt(Graph().MatrixMix2()), multichannelLinks + 1);

  for (int i = 0; i < 8; ++i) RunOnePeriod();
  EXPECT_GE(stream->framesRead, 128u * 7) << "the splitter pulls the voice once per block";
  // Two mixes are fed, yet the voice counts once, and dropping it must bring the count back to 0.
  EXPECT_EQ(engine->voicesInUse2D, 1u);
  DropVoices();
  EXPECT_EQ(engine->voicesInUse2D, 0u);
}

}  // namespace
}  // namespace fxvoice
