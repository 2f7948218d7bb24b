/*
 * Implements the scripted voice and the engine fixture. SetUp resets the script and installs the
 * voice maker before creating the engine, so voices made later are test doubles. TearDown releases
 * queried interfaces first, because the engine's own release must then reach zero.
 */
#include "driver/engine/tests/engine_test_support.h"

namespace fxtest {

VoiceScript TestVoice::script;
int TestVoice::live = 0;

TestVoice::TestVoice(CFxEngine* engine, IFxUnknown* outer) : CFxVoice(engine, outer), outerGiven(outer) {
  ++live;
}

TestVoice::~TestVoice() {
  if (joined_) engine_->RemoveVoice(this);
  --live;
}

HRESULT TestVoice::Init(void** result, IFxPull* pull, const WAVEFORMATEX* wave, ULONG flags, ULONG second,
                        ULONGLONG, ULONG, ULONG voiceKind) {
  *result = nullptr;
  source = pull;
  format = *wave;
  flags3D = flags;
  secondFlag = second;
  kind = voiceKind;
  engine_->AddVoice(this);
  joined_ = true;
  // The voice has already joined the list here, so even a failed slot leaves the destructor to
  // remove it. A connect failure, by contrast, still hands the caller a referenced object.
  if (FAILED(script.slotResult)) return script.slotResult;
  AddRef();
  *result = static_cast<IFxUnknown*>(this);
  return script.connectResult;
}

void EngineTest::SetUp() {
  TestVoice::script = VoiceScript{};
  SetFxVoiceMaker(&TestVoice::Make);
  ASSERT_EQ(CreateFxEngine(&engineInterface, &host, nullptr), S_OK);
  engine = static_cast<CFxEngine*>(engineInterface);
  ASSERT_EQ(engineInterface->Initialize(65, 65, 0, 0, 0xFFFFFFFF, 1, 0, 192000, 192000, 30), S_OK);
}

void EngineTest::TearDown() {
  for (IFxUnknown* object : queried) object->Release();
  if (engineInterface) {
    EXPECT_EQ(engineInterface->Release(), 0u);
  }
  SetFxVoiceMaker(nullptr);
  sim::PoolResetInjection();
  EXPECT_EQ(TestVoice::live, 0);
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

}  // namespace fxtest
