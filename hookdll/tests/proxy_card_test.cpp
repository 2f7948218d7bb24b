// The proxies around the DirectSound stand-in's objects on the booted card, in a 32-bit process: they
// forward without changing what is heard, keep the real objects' references right, and mend what a real
// object cannot take; and an emulated device answers its speaker questions through a device of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "hookdll/hook_state.h"
#include "hookdll/my_direct_sound.h"
#include "hookdll/my_sound_buffer.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/dsound/tests/dsound_test_card.h"
#include "platform/dsound/tests/query_interface.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"

namespace {

using dsound_test::QueryAs;

using dsound_test::Stereo;
using dsound_test::TestCard;

constexpr ULONG kRate = 22050;
// Two bytes a frame, so kRate * 2 is both the average byte rate and the size of one second of
// sound.
constexpr WAVEFORMATEX kMono{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};

// Mean power of line[from, to) in decibels, where a constant 1.0 gives 0 dB and a sine of
// amplitude 0.25 about -15 dB. `to` is clipped to the line's length. The tiny starting sum keeps
// the logarithm finite for silence, and an empty range divides by 1 and gives -200 dB.
double Db(const std::vector<double>& line, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, line.size());
  double sum = 1e-20;
  for (size_t n = from; n < to; ++n) sum += line[n] * line[n];
  return 10 * std::log10(sum / double(std::max<size_t>(to > from ? to - from : 0, 1)));
}

// Boots a fresh card and a game process for each test. TearDown checks that no objects, pins,
// threads or pool memory remain, so a test has to release every reference it takes, including the
// ones it gets only for inspection.
class CardProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HookSettings = HookSettingsRecord{};
    SetHookProcessName("C:\\Games\\game.exe");
    sim::dsound::Reset();
    sim::AddModuleDirectory(RV_DSOUND_DIR);
    card_ = TestCard::Boot();
    // Counted once the card is up and before the game process exists. The card's own threads are
    // thus in the baseline, and TearDown must compare before it drops the card.
    threadsBefore_ = sim::LiveThreadCount();
    game_ = sim::CreateUserProcess("game.exe", true);
    sim::SetCurrentProcess(game_);
    module_ = LoadLibraryW(u"dsound.dll");
    ASSERT_NE(module_, nullptr);
    // The entry points are fetched by ordinal: 1, 11 and 10. The helpers and tests below create
    // their real objects through these shared pointers, which TearDown clears before the module is
    // freed.
    RealDirectSoundCreate = reinterpret_cast<LPFNDIRECTSOUNDCREATE>(GetProcAddress(module_, MAKEINTRESOURCEA(1)));
    RealDirectSoundCreate8 = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(module_, MAKEINTRESOURCEA(11)));
    RealDirectSoundFullDuplexCreate =
        reinterpret_cast<LPFNDIRECTSOUNDFULLDUPLEXCREATE>(GetProcAddress(module_, MAKEINTRESOURCEA(10)));
    ASSERT_TRUE(RealDirectSoundCreate && RealDirectSoundCreate8 && RealDirectSoundFullDuplexCreate);
  }
  // The order matters: objects are counted while the module is still loaded, pins once the process
  // has ended, and threads after 20 ms of simulated time in which they can finish. The pool report
  // comes last, when the card and the simulation state are gone too. It also runs after a failed
  // assertion in SetUp, hence the check on module_.
  void TearDown() override {
    RealDirectSoundCreate = nullptr;
    RealDirectSoundCreate8 = nullptr;
    RealDirectSoundFullDuplexCreate = nullptr;
    EXPECT_EQ(sim::dsound::LiveObjects(), 0);
    if (module_) FreeLibrary(module_);
    sim::SetCurrentProcess(nullptr);
    sim::EndUserProcess(game_);
    EXPECT_EQ(sim::dsound::OpenPins(), 0);
    sim::RunFor(sim::Ms(20));
    EXPECT_EQ(sim::LiveThreadCount(), threadsBefore_);
    card_.reset();
    sim::ClearModuleDirectories();
    sim::dsound::Reset();
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The caller owns the returned reference, or gets null if creation failed. EXPECT is used
  // because the ASSERT macros return without a value and so cannot stand in a function that
  // returns one.
  static IDirectSound8* Real8() {
    IDirectSound8* ds = nullptr;
    EXPECT_EQ(RealDirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    if (ds) {
      EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    }
    return ds;
  }
  // The proxy takes over the reference from Real8, so releasing the proxy is all a test has to do.
  static myDirectSound* Proxied8() { return new myDirectSound(Real8(), GUID{}); }
  // Works on a real device and on a proxy alike, so the same script can be run through both. The
  // default size is one second of kMono.
  static IDirectSoundBuffer* Buffer(IDirectSound* ds, DWORD flags, DWORD bytes = kRate * 2) {
    DSBUFFERDESC desc{sizeof desc, flags, bytes, 0, const_cast<WAVEFORMATEX*>(&kMono), {}};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    return buffer;
  }
  // `signal` maps a sample index to a value within -1 to 1, which is scaled to 16 bits: 1.0
  // becomes 32767. Nothing clamps it, so a larger value would not fit a SHORT. The whole buffer is
  // locked from offset 0 and comes back as one region, so no second region is asked for. A failed
  // lock leaves only this helper, not the calling test.
  template <class Signal>
  static void Fill(IDirectSoundBuffer* buffer, Signal signal) {
    void* first = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &first, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    auto* samples = static_cast<SHORT*>(first);
    for (size_t n = 0; n < bytes / 2; ++n) samples[n] = SHORT(std::lround(signal(n) * 32767));
    EXPECT_EQ(buffer->Unlock(first, bytes, nullptr, 0), DS_OK);
  }
  // References on a real object, read by one more and one less.
  static ULONG Count(IUnknown* object) {
    object->AddRef();
    return object->Release();
  }
  // The first 150 ms are thrown away so that sound from before the last change does not count; the
  // 300 ms after that are returned.
  Stereo Heard() {
    sim::RunFor(sim::Ms(150));
    card_->ClearSpeaker();
    sim::RunFor(sim::Ms(300));
    return card_->Speaker();
  }

  // A 1 kHz tone in a 3D buffer moved from (-1, 0, 0) to (1, 0, 0): the jack levels at each place.
  std::vector<double> MovedToneLevels(IDirectSound8* ds) {
    // Filled in the order left, right at x = -1, then left, right at x = 1. It stays empty if the
    // buffer could not be made, which is why the test checks the size before it indexes.
    std::vector<double> levels;
    IDirectSoundBuffer* buffer = Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE);
    if (!buffer) return levels;
    // The one-second buffer holds exactly 1000 periods of the tone, so the loop joins without a
    // jump that would add other frequencies.
    Fill(buffer, [](size_t n) { return 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * double(n) / kRate); });
    auto* spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
    EXPECT_EQ(spatial->SetPosition(-1, 0, 0, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    for (float x : {-1.0f, 1.0f}) {
      // The same position is set both ways: the deferred call goes through that path, and the
      // immediate one makes the move audible without a CommitDeferredSettings, which this helper
      // does not call.
      EXPECT_EQ(spatial->SetPosition(x, 0, 0, DS3D_DEFERRED), DS_OK);
      EXPECT_EQ(spatial->SetPosition(x, 0, 0, DS3D_IMMEDIATE), DS_OK);
      const Stereo heard = Heard();
      levels.push_back(Db(heard.left));
      levels.push_back(Db(heard.right));
    }
    EXPECT_EQ(buffer->Stop(), DS_OK);
    spatial->Release();
    buffer->Release();
    return levels;
  }

  // A click through an EAX 2.0 environment set on the buffer's property set: the level of its tail.
  double ReverbTailDb(IDirectSound8* ds, ULONG* readBack) {
    // 88200 bytes, or two seconds: long enough for the click and the tail behind it.
    IDirectSoundBuffer* buffer = Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, kRate * 2 * 2);
    if (!buffer) return 0;
    // A single full-scale sample at index 5512, a quarter of a second in, with silence everywhere
    // else. Whatever is heard well after it comes from the environment.
    Fill(buffer, [](size_t n) { return n == kRate / 4 ? 1.0 : 0.0; });
    auto* spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
    EXPECT_EQ(spatial->SetPosition(0, 0, 1, DS3D_IMMEDIATE), DS_OK);
    auto* properties = QueryAs<IKsPropertySet>(buffer, IID_IKsPropertySet);
    ULONG support = 0;
    EXPECT_EQ(properties->QuerySupport(DSPROPSETID_EAX20_ListenerProperties, 1, &support), S_OK);
    constexpr ULONG kStoneRoom = 5, kEnvironmentId = 11;
    ULONG environment = kStoneRoom, returned = 0;
    EXPECT_EQ(properties->Set(DSPROPSETID_EAX20_ListenerProperties, kEnvironmentId, nullptr, 0, &environment,
                              sizeof environment),
              DS_OK);
    // Reads the same property back into the caller's variable, so the test can check that the
    // value made the round trip as well as how the room sounds.
    EXPECT_EQ(properties->Get(DSPROPSETID_EAX20_ListenerProperties, kEnvironmentId, nullptr, 0, readBack,
                              sizeof *readBack, &returned),
              DS_OK);
    card_->ClearSpeaker();
    EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);
    sim::RunFor(sim::Ms(2000));
    const Stereo heard = card_->Speaker();
    // The click is found as the loudest sample at the left jack, because the delay between Play
    // and the jack is not known beforehand.
    size_t click = 0;
    for (size_t n = 0; n < heard.left.size(); ++n)
      if (std::fabs(heard.left[n]) > std::fabs(heard.left[click])) click = n;
    properties->Release();
    spatial->Release();
    buffer->Release();
    // At 48000 samples a second the window runs from 2400 samples, 50 ms, after the click to one
    // second after it. This leaves out the click itself, which would otherwise drown the tail.
    return Db(heard.left, click + 48000 / 20, click + 48000);
  }

  // Held by pointer so that TearDown can take the card down at a chosen point, after the process
  // and its threads.
  std::unique_ptr<TestCard> card_;
  PEPROCESS game_ = nullptr;
  HMODULE module_ = nullptr;
  int threadsBefore_ = 0;
};

TEST_F(CardProxyTest, ProxiedThreeDAndEaxSoundAsDirect) {
  IDirectSound8* direct = Real8();
  ASSERT_NE(direct, nullptr);
  const std::vector<double> directLevels = MovedToneLevels(direct);
  ULONG directEnvironment = 0;
  const double directTail = ReverbTailDb(direct, &directEnvironment);
  // The direct device is gone before the proxied one is made, so the two runs never sound
  // together. A result of 0 also shows that the helpers left no reference on it.
  EXPECT_EQ(direct->Release(), 0u);

  myDirectSound* proxy = Proxied8();
  const std::vector<double> proxiedLevels = MovedToneLevels(proxy);
  ULONG proxiedEnvironment = 0;
  const double proxiedTail = ReverbTailDb(proxy, &proxiedEnvironment);
  EXPECT_EQ(proxy->Release(), 0u);

  ASSERT_EQ(directLevels.size(), 4u);
  ASSERT_EQ(proxiedLevels.size(), 4u);
  // These bounds on the direct run come first because two silent runs would also agree with each
  // other. Only once the tone is known to move between the jacks does the 0.1 dB match say
  // something about the proxy.
  EXPECT_GT(directLevels[0], directLevels[1] + 20) << "left of the listener";
  EXPECT_GT(directLevels[3], directLevels[2] + 20) << "right of the listener";
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(proxiedLevels[i], directLevels[i], 0.1) << i;
  EXPECT_EQ(directEnvironment, 5u);
  EXPECT_EQ(proxiedEnvironment, 5u);
  // Serves the same purpose for the tail: a dry run would fall far below -70 dB, and the
  // comparison after it would then prove nothing.
  EXPECT_GT(directTail, -70.0) << "the room's reverberation";
  EXPECT_NEAR(proxiedTail, directTail, 0.1);
}

TEST_F(CardProxyTest, RealReferencesStayRight) {
  myDirectSound* ds = Proxied8();
  DSCAPS caps{};
  // Not the size of a DSCAPS, so the call has to fail; the proxy must hand that error on.
  caps.dwSize = 100;
  EXPECT_EQ(ds->GetCaps(&caps), E_INVALIDARG);
  caps.dwSize = sizeof caps;
  EXPECT_EQ(ds->GetCaps(&caps), DS_OK);

  // A second primary request: the same proxy, and the real primary keeps its count.
  DSBUFFERDESC primaryDesc{sizeof primaryDesc, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
  // RealBuffer lends the pointer without adding a reference, so it is not released here.
  IDirectSoundBuffer* realPrimary = static_cast<myDirectSoundBuffer*>(primary)->RealBuffer();
  ASSERT_TRUE(sim::dsound::IsStandInObject(realPrimary));
  // Taken after the first request as the baseline. If the second request left a reference on the
  // real primary, the count below would be one higher and the real buffer would outlive its proxy.
  const ULONG realCount = Count(realPrimary);
  IDirectSoundBuffer* again = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&primaryDesc, &again, nullptr), DS_OK);
  EXPECT_EQ(again, primary);
  EXPECT_EQ(static_cast<myDirectSoundBuffer*>(primary)->RefCount(), 2);
  EXPECT_EQ(Count(realPrimary), realCount);
  EXPECT_EQ(again->Release(), 1u);
  auto* listener = QueryAs<IDirectSound3DListener>(primary, IID_IDirectSound3DListener);
  // The way back from the listener must lead to the proxy. Were it the real buffer, the
  // application's later calls would bypass the proxy. The casts below bring both pointers to the
  // same interface type, since a class with several bases can have a different address for each.
  auto* back = QueryAs<IDirectSoundBuffer8>(listener, IID_IDirectSoundBuffer8);
  EXPECT_EQ(back, static_cast<IDirectSoundBuffer8*>(static_cast<myDirectSoundBuffer*>(primary)));
  back->Release();

  // The 3D interface counts on the real 3D buffer and on the proxy; the last release ends both.
  IDirectSoundBuffer* buffer = Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE);
  auto* proxy = static_cast<myDirectSoundBuffer*>(buffer);
  IDirectSoundBuffer* real = proxy->RealBuffer();
  // Includes the buffer just made. Asking it for a 3D interface does not change this number, so it
  // still holds after the query and drops by one when the buffer goes.
  const int live = sim::dsound::LiveObjects();
  auto* spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
  EXPECT_TRUE(sim::dsound::IsStandInObject(static_cast<myDirectSound3DBuffer*>(spatial)->Real()));
  const ULONG realBefore = Count(real);
  // The proxy's count goes from 1 at creation to 2 with the query and to 3 here. The real buffer's
  // count must rise and fall by one along with it.
  EXPECT_EQ(spatial->AddRef(), 3u);
  EXPECT_EQ(Count(real), realBefore + 1);
  EXPECT_EQ(spatial->Release(), 2u);
  EXPECT_EQ(Count(real), realBefore);
  void* notify = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, &notify), S_OK);
  EXPECT_TRUE(sim::dsound::IsStandInObject(notify)) << "other interfaces are the real buffer's";
  static_cast<IUnknown*>(notify)->Release();
  // The application's buffer pointer is released, but the 3D interface still holds the proxy, so
  // the real buffer must stay alive until that one goes too.
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_EQ(sim::dsound::LiveObjects(), live);
  EXPECT_EQ(spatial->Release(), 0u);
  EXPECT_EQ(sim::dsound::LiveObjects(), live - 1) << "the stand-in's buffer went with the proxy";

  // A kept 3D buffer lets its real buffer go at once.
  buffer = Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE);
  spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
  // The deferred setting is what makes the proxy stay after its last release. Without it, the
  // reads of `buffer` below would touch a deleted object.
  EXPECT_EQ(spatial->SetPosition(0, 0, 2, DS3D_DEFERRED), DS_OK);
  spatial->Release();
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(sim::dsound::LiveObjects(), live - 1);
  EXPECT_EQ(static_cast<myDirectSoundBuffer*>(buffer)->RefCount(), 0);
  // One release too many on the kept proxy: the answer stays at 0 and does not wrap around.
  EXPECT_EQ(buffer->Release(), 0u);

  // The listener holds a reference on the primary proxy, so it has to go first for the primary's
  // release to return 0.
  listener->Release();
  EXPECT_EQ(primary->Release(), 0u);
  EXPECT_EQ(ds->Release(), 0u);
}

TEST_F(CardProxyTest, MendedCallsOnRealObjects) {
  // A real duplicate handed back is the application's own buffer, not a proxy.
  myDirectSound* ds = Proxied8();
  IDirectSoundBuffer* buffer = Buffer(ds, DSBCAPS_LOCHARDWARE);
  IDirectSoundBuffer* duplicate = nullptr;
  // A proxy goes in and a real buffer comes out, so the application may later pass a buffer that
  // is not a proxy. The second duplication does just that: the device proxy must recognise the
  // real buffer and not treat it as one of its own.
  ASSERT_EQ(ds->DuplicateSoundBuffer(buffer, &duplicate), DS_OK);
  EXPECT_TRUE(sim::dsound::IsStandInObject(duplicate));
  IDirectSoundBuffer* second = nullptr;
  ASSERT_EQ(ds->DuplicateSoundBuffer(duplicate, &second), DS_OK);
  EXPECT_TRUE(sim::dsound::IsStandInObject(second));
  EXPECT_EQ(second->Release(), 0u);
  EXPECT_EQ(duplicate->Release(), 0u);
  // Starts at a value other than the expected 0, so the check below fails if the call succeeds
  // without writing its result.
  DWORD certified = 7;
  EXPECT_EQ(ds->VerifyCertification(&certified), DS_OK);
  EXPECT_EQ(certified, 0u);
  auto* real8 = QueryAs<IDirectSoundBuffer8>(static_cast<myDirectSoundBuffer*>(buffer)->RealBuffer(), IID_IDirectSoundBuffer8);
  // Compared with what the real buffer answers and not with a fixed code, since only the
  // forwarding is under test.
  EXPECT_EQ(static_cast<myDirectSoundBuffer*>(buffer)->AcquireResources(0, 0, nullptr),
            real8->AcquireResources(0, 0, nullptr));
  // The query added a reference to the real buffer; left in place, it would keep that buffer alive
  // after its proxy and fail the object count in TearDown.
  real8->Release();
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(ds->Release(), 0u);

  // An object made as IDirectSound has neither VerifyCertification nor the buffers' last three calls.
  IDirectSound* plain = nullptr;
  ASSERT_EQ(RealDirectSoundCreate(nullptr, &plain, nullptr), DS_OK);
  ASSERT_EQ(plain->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  ds = new myDirectSound(plain, GUID{});
  // The real device offers no IDirectSound8 to forward to, so the proxy has to answer with an
  // error itself. The buffers made from this device are in the same position for their version 8
  // calls.
  EXPECT_EQ(ds->VerifyCertification(&certified), E_NOINTERFACE);
  buffer = Buffer(ds, DSBCAPS_LOCHARDWARE);
  auto* proxy = static_cast<myDirectSoundBuffer*>(buffer);
  EXPECT_EQ(proxy->SetFX(0, nullptr, nullptr), E_NOINTERFACE);
  EXPECT_EQ(proxy->AcquireResources(0, 0, nullptr), E_NOINTERFACE);
  void* object = nullptr;
  EXPECT_EQ(proxy->GetObjectInPath(GUID{}, 0, IID_IUnknown, &object), E_NOINTERFACE);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(ds->Release(), 0u);
}

TEST_F(CardProxyTest, EmulatedDeviceSpeakerConfiguration) {
  myDirectSound* ds = new myDirectSound(nullptr, GUID{});
  // A separate real device beside the emulated one. Both see the same speaker setting, so this one
  // shows what the proxy really stored and can change it behind the proxy's back.
  IDirectSound8* device = Real8();
  auto deviceConfig = [&] {
    DWORD config = 0;
    EXPECT_EQ(device->GetSpeakerConfig(&config), DS_OK);
    return config;
  };
  struct Case {
    const char* process;
    bool refuseSurround;
    DWORD set;          // 0: the device is set directly to `device`
    DWORD device;       // what the device holds then
    DWORD answer;       // what the proxy reads back
  };
  // Setting 5.1 stores the surround form, or the plain one when that is refused, and reads back as
  // plain 5.1. The first and fifth rows leave the device equal for the same process yet expect
  // different answers, so the answer also depends on what was set through the proxy. The rows
  // share one proxy, and the stereo row comes before the direct ones, so their order matters. For
  // names like "ra3.exe", in either case, 5.1 surround is reported as plain 5.1, while 7.1
  // surround is not changed.
  const Case cases[] = {
      {"game.exe", false, DSSPEAKER_5POINT1, DSSPEAKER_5POINT1_SURROUND, DSSPEAKER_5POINT1},
      {"game.exe", true, DSSPEAKER_5POINT1, DSSPEAKER_5POINT1, DSSPEAKER_5POINT1},
      {"game.exe", false, DSSPEAKER_7POINT1, DSSPEAKER_7POINT1_SURROUND, DSSPEAKER_7POINT1},
      {"game.exe", false, DSSPEAKER_STEREO, DSSPEAKER_STEREO, DSSPEAKER_STEREO},
      {"game.exe", false, 0, DSSPEAKER_5POINT1_SURROUND, DSSPEAKER_5POINT1_SURROUND},
      {"ra3.exe", false, 0, DSSPEAKER_5POINT1_SURROUND, DSSPEAKER_5POINT1},
      {"RA3Mod.exe", false, 0, DSSPEAKER_5POINT1_SURROUND, DSSPEAKER_5POINT1},
      {"ra3.exe", false, 0, DSSPEAKER_7POINT1_SURROUND, DSSPEAKER_7POINT1_SURROUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.process) + " " + std::to_string(c.set) + " " + std::to_string(c.device));
    SetHookProcessName(c.process);
    sim::dsound::SetRefuseSurroundConfigs(c.refuseSurround);
    if (c.set) {
      EXPECT_EQ(ds->SetSpeakerConfig(c.set), DS_OK);
    } else {
      EXPECT_EQ(device->SetSpeakerConfig(c.device), DS_OK);
    }
    // Checked before the proxy is asked, so a failure tells a wrong stored value from a wrong
    // translation on reading.
    EXPECT_EQ(deviceConfig(), c.device);
    DWORD answer = 0;
    EXPECT_EQ(ds->GetSpeakerConfig(&answer), DS_OK);
    EXPECT_EQ(answer, c.answer);
  }
  DWORD certified = 7;
  EXPECT_EQ(ds->VerifyCertification(&certified), DS_OK);
  EXPECT_EQ(certified, 0u);
  EXPECT_EQ(device->Release(), 0u);
  // With the device busy, the emulated proxy cannot get its answers, and the error must reach the
  // caller instead of a made-up success.
  sim::dsound::SetDeviceBusy(true);
  EXPECT_EQ(ds->SetSpeakerConfig(DSSPEAKER_STEREO), DSERR_ALLOCATED);
  EXPECT_EQ(ds->VerifyCertification(&certified), DSERR_ALLOCATED);
  sim::dsound::SetDeviceBusy(false);
  EXPECT_EQ(ds->Release(), 0u);
}

TEST_F(CardProxyTest, FullDuplexProxyHandsOutTheRealInterfaces) {
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  DSCBUFFERDESC captureDesc{sizeof captureDesc, 0, 48000 * 4, 0, &format, 0, nullptr};
  DSBUFFERDESC renderDesc{sizeof renderDesc, 0, 48000 * 4, 0, &format, {}};
  IDirectSoundFullDuplex* real = nullptr;
  IDirectSoundCaptureBuffer8* capture = nullptr;
  IDirectSoundBuffer8* render = nullptr;
  ASSERT_EQ(RealDirectSoundFullDuplexCreate(nullptr, nullptr, &captureDesc, &renderDesc, nullptr, DSSCL_PRIORITY,
                                            &real, &capture, &render, nullptr),
            DS_OK);
  // Takes over the `real` reference only; capture and render stay the test's own and are released
  // separately below.
  auto* duplex = new myDirectSoundFullDuplex(real);
  for (const IID* iid : {&IID_IUnknown, &IID_IDirectSoundFullDuplex}) {
    void* object = nullptr;
    ASSERT_EQ(duplex->QueryInterface(*iid, &object), S_OK);
    // Even IUnknown yields the real object, so the caller's new reference is on that one and the
    // proxy's own count does not move. That is why the AddRef further down returns 2 after both
    // queries.
    EXPECT_EQ(object, static_cast<void*>(real));
    static_cast<IUnknown*>(object)->Release();
  }
  IDirectSoundCaptureBuffer8* capture2 = nullptr;
  IDirectSoundBuffer8* render2 = nullptr;
  // The real object was set up when it was created, so its refusal has to come through the proxy.
  // No buffers are expected from the failed call, and none are released.
  EXPECT_EQ(duplex->Initialize(nullptr, nullptr, &captureDesc, &renderDesc, nullptr, DSSCL_PRIORITY, &capture2,
                               &render2),
            DSERR_ALREADYINITIALIZED);
  EXPECT_EQ(duplex->AddRef(), 2u);
  EXPECT_EQ(duplex->Release(), 1u);
  EXPECT_EQ(capture->Release(), 0u);
  EXPECT_EQ(render->Release(), 0u);
  EXPECT_EQ(duplex->Release(), 0u);

  auto* empty = new myDirectSoundFullDuplex(nullptr);
  // Starts as a non-null value, its own address, so the null check below shows that a failed query
  // clears the caller's pointer.
  void* object = &object;
  EXPECT_EQ(empty->QueryInterface(IID_IUnknown, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Without a real object there is nothing to forward to, so the proxy fails on its own, with a
  // code different from the "already initialized" above.
  EXPECT_EQ(empty->Initialize(nullptr, nullptr, &captureDesc, &renderDesc, nullptr, DSSCL_PRIORITY, &capture2,
                              &render2),
            E_FAIL);
  EXPECT_EQ(empty->Release(), 0u);
}

}  // namespace
