// Doubles and a fixture for the engine core tests: a host that records what the engine asks of it, a
// mixer voice behind the engine's voice contract, and an engine initialised as the wave filter does.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/engine/fx_engine.h"
#include "platform/kernel/pool.h"

namespace fxtest {

inline constexpr ULONG kEngineTag = sim::PoolTagFromString("Wdm ");
inline constexpr unsigned char kPoolFreshFill = 0xCD;  // what a fresh pool block holds

class FakeHost final : public IFxHost {
 public:
  HRESULT QueryInterface(REFIID, void** result) override {
    *result = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  NTSTATUS CreateRenderSink(ULONG kind, IFxUnknown*, IFxNode** sink, const WAVEFORMATEX* format) override {
    sinkKinds.push_back(kind);
    std::memcpy(lastFormat, format, sizeof lastFormat);
    if (sink) *sink = nullptr;
    return sinkStatus;
  }
  NTSTATUS NotifySpeakerMode(ULONG mode) override {
    modes.push_back(mode);
    return STATUS_SUCCESS;
  }
  NTSTATUS OnTick() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved6() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved7() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved8() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved9() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved10() override { return STATUS_NOT_IMPLEMENTED; }
  NTSTATUS Reserved11() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved12() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved13() override { return STATUS_SUCCESS; }
  NTSTATUS Reserved14() override { return STATUS_SUCCESS; }

  NTSTATUS sinkStatus = STATUS_SUCCESS;
  std::vector<ULONG> sinkKinds;
  std::vector<ULONG> modes;
  unsigned char lastFormat[24] = {};
};

// What the next test voices do in Init.
struct VoiceScript {
  HRESULT slotResult = S_OK;     // the engine's voice-slot answer
  HRESULT connectResult = S_OK;  // connecting to the source
};

// A mixer voice that keeps what Init was given and joins the engine's voice list as a real one does.
class TestVoice final : public CFxVoice {
 public:
  TestVoice(CFxEngine* engine, IFxUnknown* outer);
  ~TestVoice() override;

  HRESULT Init(void** result, IFxPull* source, const WAVEFORMATEX* format, ULONG flags3D, ULONG secondFlag,
               ULONGLONG value64, ULONG value32, ULONG kind) override;
  void ReleaseSource() override { ++releaseSourceCalls; }

  static CFxVoice* Make(CFxEngine* engine, IFxUnknown* outer) { return new TestVoice(engine, outer); }

  static VoiceScript script;
  static int live;

  IFxUnknown* outerGiven;
  IFxPull* source = nullptr;
  WAVEFORMATEX format = {};
  ULONG flags3D = 0;
  ULONG secondFlag = 0;
  ULONG kind = 0xFFFFFFFF;
  int releaseSourceCalls = 0;

 private:
  bool joined_ = false;
};

// An engine made and initialised as the wave filter makes it; every test ends with the pool empty.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  template <class Interface>
  Interface* Query(const IID& iid) {
    void* result = nullptr;
    EXPECT_EQ(engineInterface->QueryInterface(iid, &result), S_OK);
    queried.push_back(static_cast<IFxUnknown*>(static_cast<Interface*>(result)));
    return static_cast<Interface*>(result);
  }

  CFxParams& Params() { return *engine->params; }

  FakeHost host;
  IFxEngine* engineInterface = nullptr;
  CFxEngine* engine = nullptr;
  std::vector<IFxUnknown*> queried;
};

// The bytes of an object, to show that a refused call wrote nothing.
template <class T>
std::vector<unsigned char> Bytes(const T& object) {
  const auto* p = reinterpret_cast<const unsigned char*>(&object);
  return std::vector<unsigned char>(p, p + sizeof(T));
}

// The table slot of a virtual method (Itanium C++ ABI: a member pointer to a virtual function holds
// 1 + the byte offset of its entry).
template <class Class, class Method>
size_t VirtualSlot(Method Class::*method) {
  struct {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  } representation;
  static_assert(sizeof(method) == sizeof(representation));
  std::memcpy(&representation, &method, sizeof representation);
  EXPECT_EQ(representation.pointer & 1, 1u) << "not a virtual method";
  return (representation.pointer - 1) / sizeof(void*);
}

inline WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits) {
  WORD blockAlign = WORD(channels * bits / 8);
  return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * blockAlign, blockAlign, bits, 0};
}

inline constexpr LONG Db(double decibels) { return LONG(decibels * 65536.0); }

}  // namespace fxtest
