// The proxies without a real device object, in a 32-bit process: the emulated capabilities and hardware account, the buffer
// rules, emulated buffers and their sub-objects, the EAX support answers, and the lists under two plain
// threads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hookdll/hook_log.h"
#include "hookdll/hook_state.h"
#include "hookdll/my_direct_sound.h"
#include "hookdll/my_sound_buffer.h"
#include "platform/dsound/tests/query_interface.h"
#include "platform/machine/machine_directory.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"

namespace {

using dsound_test::QueryAs;

// Mono, 16-bit, 22050 Hz: 2 bytes a frame and 44100 bytes a second, so the 4410 bytes that Make
// asks for by default hold 100 ms.
constexpr WAVEFORMATEX kMono16{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};

// Stereo, 32-bit, 48 kHz: 8 bytes a frame and 48000 * 8 = 384000 bytes a second. The cbSize of 22
// counts the bytes after the 18-byte WAVEFORMATEX, 40 in all. Only the sub-format varies, so two
// results that differ can differ only because of it.
WAVEFORMATEXTENSIBLE Extensible(const GUID& subFormat) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32, 22};
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = 3;
  format.SubFormat = subFormat;
  return format;
}

// Gives each test its own machine directory, process and proxy, and the proxy has a null real
// device, so its answers come from emulation. A test may release ds_ itself, but must then set it
// to null, or TearDown releases it a second time.
class EmulatedProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine_, nullptr);
    sim::SetCurrentMachineDirectory(machine_.get());
    game_ = sim::CreateUserProcess("game.exe", true);
    scope_ = std::make_unique<sim::ProcessScope>(game_);
    // The settings and the process name outlive a test, and the QuerySupport test leaves both
    // changed, so each test starts by setting them again.
    HookSettings = HookSettingsRecord{};
    SetHookProcessName("C:\\Games\\game.exe");
    ds_ = new myDirectSound(nullptr, GUID{});
  }
  // A count other than 0 here means that the test kept a reference to the proxy. The proxy goes
  // first, while its process scope still stands; then come the scope, the process and the current
  // machine directory, the reverse of SetUp.
  void TearDown() override {
    if (ds_) {
      EXPECT_EQ(ds_->Release(), 0u);
    }
    scope_.reset();
    sim::EndUserProcess(game_);
    sim::SetCurrentMachineDirectory(nullptr);
  }
  // Reads the account through the public GetCaps, and checks on each call that the streaming count
  // and the count for all buffers agree.
  DWORD FreeHardware() {
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    EXPECT_EQ(ds_->GetCaps(&caps), S_OK);
    EXPECT_EQ(caps.dwFreeHw3DStreamingBuffers, caps.dwFreeHwMixingAllBuffers);
    return caps.dwFreeHwMixingAllBuffers;
  }
  // Creates a buffer on the proxy and checks the result code. On success the caller owns one
  // reference and has to release it, or the hardware account stays charged.
  IDirectSoundBuffer* Make(DWORD flags, DWORD bytes = 4410, const WAVEFORMATEX* format = &kMono16,
                           HRESULT expected = S_OK) {
    DSBUFFERDESC desc{sizeof desc, flags, bytes, 0, const_cast<WAVEFORMATEX*>(format), {}};
    // A value that is not null, so a null after a refused creation proves that the call itself
    // cleared the output.
    IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), expected);
    if (expected != S_OK) {
      EXPECT_EQ(buffer, nullptr);
    }
    return buffer;
  }
  // A plain downcast without a check: use it only on pointers that the proxy under test handed
  // out.
  static myDirectSoundBuffer* Proxy(IDirectSoundBuffer* buffer) { return static_cast<myDirectSoundBuffer*>(buffer); }
  // A 3D buffer with a deferred setting, released by the application: kept at count 0.
  IDirectSoundBuffer* KeptThreeDBuffer() {
    IDirectSoundBuffer* buffer = Make(DSBCAPS_CTRL3D);
    auto* spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
    // With no real buffer behind it the call fails, yet the proxy still notes that a deferred
    // setting was made. That note is what keeps the object alive after its last release.
    EXPECT_EQ(spatial->SetPosition(1, 0, 0, DS3D_DEFERRED), DSERR_CONTROLUNAVAIL);
    spatial->Release();
    EXPECT_EQ(buffer->Release(), 0u);
    // Reading the count after a release to 0 works only because this buffer is kept. An ordinary
    // buffer is gone at that point.
    EXPECT_EQ(Proxy(buffer)->RefCount(), 0);
    return buffer;
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  PEPROCESS game_ = nullptr;
  std::unique_ptr<sim::ProcessScope> scope_;
  myDirectSound* ds_ = nullptr;
};

TEST_F(EmulatedProxyTest, CapsAndTheHardwareAccount) {
  DSCAPS caps{};
  EXPECT_EQ(ds_->GetCaps(nullptr), E_INVALIDARG);
  // DSCAPS is 96 bytes long, so 100 is a wrong size, and the proxy has to refuse it before it
  // writes anything by that layout.
  caps.dwSize = 100;
  EXPECT_EQ(ds_->GetCaps(&caps), E_INVALIDARG);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(ds_->GetCaps(&caps), S_OK);
  EXPECT_EQ(caps.dwFlags, 0xF5Fu);
  EXPECT_EQ(caps.dwMinSecondarySampleRate, 100u);
  EXPECT_EQ(caps.dwMaxSecondarySampleRate, 192000u);
  EXPECT_EQ(caps.dwMaxHwMixingAllBuffers, 129u);
  EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 128u);
  EXPECT_EQ(caps.dwFreeHw3DAllBuffers, 128u);

  // By flags: no location is hardware, software is not charged, the primary never.
  struct Case {
    DWORD flags;
    DWORD charged;
  };
  // Each row creates one buffer, reads the account and releases it. For flags 0 that gives 128,
  // 127, 128. In the software rows the last check also shows that a release credits nothing that
  // was never charged, which would give 129.
  for (const Case& c : {Case{0, 1}, Case{DSBCAPS_LOCHARDWARE, 1}, Case{DSBCAPS_LOCSOFTWARE, 0},
                        Case{DSBCAPS_CTRL3D | DSBCAPS_LOCSOFTWARE, 0}}) {
    SCOPED_TRACE(c.flags);
    IDirectSoundBuffer* buffer = Make(c.flags);
    EXPECT_EQ(FreeHardware(), 128 - c.charged);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(FreeHardware(), 128u);
  }
  // Held to the end of the test, so the later counts of 0 and 128 also prove that a living primary
  // takes no place.
  IDirectSoundBuffer* primary = Make(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  EXPECT_EQ(FreeHardware(), 128u);

  // 128 hardware buffers use the account up; a software buffer still comes.
  std::vector<IDirectSoundBuffer*> hardware;
  // Odd entries ask for hardware and even ones name no location. Both kinds are charged, so 128 of
  // them bring the account to 0.
  for (int i = 0; i < 128; ++i) hardware.push_back(Make(i % 2 ? DSBCAPS_LOCHARDWARE : 0));
  EXPECT_EQ(FreeHardware(), 0u);
  Make(DSBCAPS_LOCHARDWARE, 4410, &kMono16, E_FAIL);
  // A request without a location does not fall back to software when the hardware is used up; it
  // fails like the explicit one.
  Make(0, 4410, &kMono16, E_FAIL);
  IDirectSoundBuffer* software = Make(DSBCAPS_LOCSOFTWARE);
  EXPECT_EQ(software->Release(), 0u);

  // A kept 3D buffer is salvaged for the next hardware request.
  hardware.back()->Release();
  hardware.pop_back();
  // The release above freed one place and this buffer takes it again, so the account reads 0
  // although the application holds only 127 hardware buffers.
  IDirectSoundBuffer* kept = KeptThreeDBuffer();
  (void)kept;
  EXPECT_EQ(FreeHardware(), 0u);
  // With nothing free, this can succeed only by taking the kept buffer's place, which is why the
  // account reads 0 before and after. From here on `kept` must not be used.
  IDirectSoundBuffer* salvaged = Make(DSBCAPS_LOCHARDWARE);
  EXPECT_EQ(FreeHardware(), 0u);
  hardware.push_back(salvaged);
  // The 127 older buffers and the salvaged one make 128 releases. Each must return 0, so the
  // salvaged buffer was handed out with a fresh count of 1.
  for (IDirectSoundBuffer* buffer : hardware) EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(FreeHardware(), 128u);
  EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(EmulatedProxyTest, CreationRules) {
  // The primary buffer stays single.
  IDirectSoundBuffer* primary = Make(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  // A second request returns the same proxy with one more reference, so its count goes from 1 to 2
  // and each request needs its own release.
  EXPECT_EQ(Make(DSBCAPS_PRIMARYBUFFER, 0, nullptr), primary);
  EXPECT_EQ(Proxy(primary)->RefCount(), 2);
  EXPECT_EQ(primary->Release(), 1u);

  const WAVEFORMATEX ieee{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};
  const WAVEFORMATEXTENSIBLE extensibleFloat = Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  const WAVEFORMATEXTENSIBLE extensiblePcm = Extensible(KSDATAFORMAT_SUBTYPE_PCM);
  const WAVEFORMATEX ac3{0x92, 2, 48000, 192000, 4, 16, 0};
  struct Case {
    const char* what;
    DWORD flags;
    DWORD bytes;
    const WAVEFORMATEX* format;
    HRESULT expected;
  };
  // Float is refused both as a plain tag and as an extensible sub-format, while PCM passes in
  // either form. The sizes stand at the edges: 4 is the smallest accepted, and 0x10000000 is one
  // above DSBSIZE_MAX. The last row runs while a primary exists, so the format is refused before
  // the existing buffer could be handed out.
  const Case cases[] = {
      {"IEEE float", 0, 4096, &ieee, E_NOTIMPL},
      {"extensible float", 0, 4096, &extensibleFloat.Format, E_NOTIMPL},
      {"extensible PCM", 0, 4096, &extensiblePcm.Format, S_OK},
      {"S/PDIF AC-3", 0, 4096, &ac3, S_OK},
      {"3 bytes", 0, 3, &kMono16, E_INVALIDARG},
      {"4 bytes", 0, 4, &kMono16, S_OK},
      {"0x10000000 bytes", 0, 0x10000000, &kMono16, E_INVALIDARG},
      {"no format", 0, 4096, nullptr, E_INVALIDARG},
      {"primary with a format", DSBCAPS_PRIMARYBUFFER, 0, &kMono16, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IDirectSoundBuffer* buffer = Make(c.flags, c.bytes, c.format, c.expected);
    // Make returns null for the refused rows, so only accepted buffers are released.
    if (buffer) {
      EXPECT_EQ(buffer->Release(), 0u);
    }
  }
  // The size must match exactly. DSBUFFERDESC1 is shorter by a whole 16-byte GUID, so neither of
  // these sizes, 4 bytes off, can be taken for the older layout.
  for (DWORD size : {DWORD(sizeof(DSBUFFERDESC) - 4), DWORD(sizeof(DSBUFFERDESC) + 4)}) {
    DSBUFFERDESC desc{size, 0, 4096, 0, const_cast<WAVEFORMATEX*>(&kMono16), {}};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &buffer, nullptr), E_INVALIDARG);
    EXPECT_EQ(buffer, nullptr);
  }
  // The older description ends before guid3DAlgorithm. The proxy has to notice this by dwSize and
  // report a zero GUID, since reading the field would run past the end of `old`.
  DSBUFFERDESC1 old{sizeof old, 0, 4096, 0, const_cast<WAVEFORMATEX*>(&kMono16)};
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(&old), &buffer, nullptr), S_OK);
  EXPECT_EQ(Proxy(buffer)->Description().guid3DAlgorithm, GUID{});
  EXPECT_EQ(buffer->Release(), 0u);
  // Accepted buffers gave back their place and refused ones never took any.
  EXPECT_EQ(FreeHardware(), 128u);
  EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(EmulatedProxyTest, DeviceCallsAndDuplicates) {
  EXPECT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_WRITEPRIMARY), E_NOTIMPL);
  for (DWORD level : {DSSCL_NORMAL, DSSCL_PRIORITY, DSSCL_EXCLUSIVE})
    EXPECT_EQ(ds_->SetCooperativeLevel(nullptr, level), S_OK);
  EXPECT_EQ(ds_->Compact(), S_OK);
  EXPECT_EQ(ds_->Initialize(nullptr), S_OK);
  // Each successful query adds a reference, so the count goes from 1 to 3 and the two releases
  // below return 2 and 1. The pointer comparisons show that both interfaces belong to the proxy
  // itself.
  EXPECT_EQ(QueryAs<IUnknown>(ds_, IID_IUnknown), static_cast<IUnknown*>(ds_));
  EXPECT_EQ(QueryAs<IDirectSound8>(ds_, IID_IDirectSound8), static_cast<IDirectSound8*>(ds_));
  EXPECT_EQ(ds_->Release(), 2u);
  EXPECT_EQ(ds_->Release(), 1u);
  // Set to something other than null, so the check below can tell that a failed query clears it.
  // With no output pointer at all the device answers E_POINTER, where a buffer answers
  // E_INVALIDARG.
  void* other = &other;
  EXPECT_EQ(ds_->QueryInterface(IID_IKsPropertySet, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(ds_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  DWORD config = 0;
  EXPECT_EQ(ds_->GetSpeakerConfig(nullptr), E_INVALIDARG);
  EXPECT_EQ(ds_->GetSpeakerConfig(&config), DSERR_NODRIVER) << "no real creation function to ask";

  IDirectSoundBuffer* primary = Make(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  IDirectSoundBuffer* hardware = Make(DSBCAPS_LOCHARDWARE);
  IDirectSoundBuffer* duplicate = nullptr;
  EXPECT_EQ(ds_->DuplicateSoundBuffer(primary, &duplicate), DSERR_INVALIDCALL);
  EXPECT_EQ(ds_->DuplicateSoundBuffer(nullptr, &duplicate), E_INVALIDARG);
  // The address of a plain DWORD. The proxy must recognise its buffers by address alone, because
  // following this pointer would read unrelated stack memory.
  IDirectSoundBuffer* foreign = reinterpret_cast<IDirectSoundBuffer*>(&config);  // never read as a proxy
  EXPECT_EQ(ds_->DuplicateSoundBuffer(foreign, &duplicate), E_INVALIDARG);
  EXPECT_EQ(duplicate, nullptr);
  // The 1 missing from 128 is `hardware`; the three refused duplications charged nothing.
  EXPECT_EQ(FreeHardware(), 127u);
  ASSERT_EQ(ds_->DuplicateSoundBuffer(hardware, &duplicate), S_OK);
  ASSERT_NE(duplicate, hardware);
  EXPECT_EQ(FreeHardware(), 127u) << "a duplicate is not charged";
  DSBCAPS caps{};
  // A duplicate takes over the size and the format of its source, while it is a separate object
  // with its own count.
  EXPECT_EQ(duplicate->GetCaps(&caps), S_OK);
  EXPECT_EQ(caps.dwBufferBytes, 4410u);
  WAVEFORMATEX format{};
  EXPECT_EQ(duplicate->GetFormat(&format, sizeof format, nullptr), S_OK);
  EXPECT_EQ(std::memcmp(&format, &kMono16, sizeof format), 0);
  // The duplicate has to remember that it was not charged. If its release credited the account,
  // this would read 128 while `hardware` still lives.
  EXPECT_EQ(duplicate->Release(), 0u);
  EXPECT_EQ(FreeHardware(), 127u) << "nor credited";
  EXPECT_EQ(hardware->Release(), 0u);
  EXPECT_EQ(primary->Release(), 0u);
  EXPECT_EQ(FreeHardware(), 128u);
}

TEST_F(EmulatedProxyTest, EmulatedBuffers) {
  IDirectSoundBuffer* primary = Make(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  // 1001 bytes are not a whole number of 4-byte frames. The size is rounded up to 251 frames, 1004
  // bytes, and the locks below have to work with that effective size.
  IDirectSoundBuffer* secondary = Make(0, 1001, [] {
    static WAVEFORMATEX stereo{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
    return &stereo;
  }());
  // The size field is still 0 at the first call. Unlike the device's GetCaps, the buffer's does
  // not insist on it and fills it in.
  DSBCAPS caps{};
  ASSERT_EQ(primary->GetCaps(&caps), S_OK);
  EXPECT_EQ(caps.dwSize, sizeof caps);
  EXPECT_EQ(caps.dwFlags, DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE);
  EXPECT_EQ(caps.dwBufferBytes, 32768u);
  ASSERT_EQ(secondary->GetCaps(&caps), S_OK);
  // The buffer was created with flags 0, and the location that was chosen for it shows up in its
  // capabilities.
  EXPECT_EQ(caps.dwFlags, DSBCAPS_LOCHARDWARE);
  EXPECT_EQ(caps.dwBufferBytes, 1004u);

  // A writable region of the effective size, wrapping to the start.
  void* first = nullptr;
  void* second = nullptr;
  DWORD firstBytes = 0, secondBytes = 0;
  // With DSBLOCK_ENTIREBUFFER the offset and the length of 0 are ignored, and the lock returns all
  // 1004 bytes in one piece.
  ASSERT_EQ(secondary->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(firstBytes, 1004u);
  EXPECT_EQ(secondBytes, 0u);
  std::memset(first, 0x5A, firstBytes);
  EXPECT_EQ(secondary->Unlock(first, firstBytes, second, secondBytes), S_OK);
  void* wrapped = nullptr;
  // Only 4 of the 8 bytes fit between offset 1000 and the end at 1004, so the other 4 come as a
  // second region at the start. Both addresses agree with the first lock, so the memory stays in
  // place between locks.
  ASSERT_EQ(secondary->Lock(1000, 8, &wrapped, &firstBytes, &second, &secondBytes, 0), S_OK);
  EXPECT_EQ(wrapped, static_cast<BYTE*>(first) + 1000);
  EXPECT_EQ(firstBytes, 4u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(secondBytes, 4u);
  // Offset 1004 is the first one past the end. It is refused rather than wrapped to 0, and the
  // output pointer is cleared.
  EXPECT_EQ(secondary->Lock(1004, 4, &wrapped, &firstBytes, nullptr, nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(wrapped, nullptr);

  // GetFormat's sizes on an extensible format.
  const WAVEFORMATEXTENSIBLE extensible = Extensible(KSDATAFORMAT_SUBTYPE_PCM);
  ASSERT_EQ(secondary->SetFormat(&extensible), S_OK);
  DWORD written = 0;
  // A null destination with a size pointer asks for the size needed: 18 + 22 = 40 bytes. With both
  // pointers null there is nothing to answer.
  EXPECT_EQ(secondary->GetFormat(nullptr, 0, &written), S_OK);
  EXPECT_EQ(written, 40u);
  EXPECT_EQ(secondary->GetFormat(nullptr, 0, nullptr), E_INVALIDARG);
  WAVEFORMATEXTENSIBLE back{};
  // The basic 18-byte header is the least a caller may ask for. From there a shorter buffer gets a
  // cut copy and the number of bytes written, so 18 bytes leave the sub-format untouched.
  EXPECT_EQ(secondary->GetFormat(&back, 17, &written), E_INVALIDARG);
  EXPECT_EQ(secondary->GetFormat(&back, 18, &written), S_OK);
  EXPECT_EQ(written, 18u);
  EXPECT_EQ(back.SubFormat, GUID{}) << "18 bytes only";
  EXPECT_EQ(secondary->GetFormat(&back, 40, &written), S_OK);
  EXPECT_EQ(written, 40u);
  EXPECT_EQ(back.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  const WAVEFORMATEXTENSIBLE extensibleFloat = Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  EXPECT_EQ(secondary->SetFormat(&extensibleFloat), E_NOTIMPL);
  EXPECT_EQ(secondary->SetFormat(nullptr), E_INVALIDARG);
  // The primary was created without a format and still reports a basic one of 18 bytes.
  EXPECT_EQ(primary->GetFormat(nullptr, 0, &written), S_OK);
  EXPECT_EQ(written, 18u);

  // What needs a real buffer.
  LONG volume = 0;
  // The number is DSERR_CONTROLUNAVAIL written out, which pins the value that applications see and
  // not just the name.
  EXPECT_EQ(secondary->GetVolume(&volume), HRESULT(0x8878001E));
  EXPECT_EQ(secondary->SetPan(0), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(Proxy(secondary)->SetFX(0, nullptr, nullptr), DSERR_CONTROLUNAVAIL);
  // Asking for no effects succeeds, while the call below with one effect fails. The queried
  // reference is dropped by the release that follows, which returns 1.
  EXPECT_EQ(QueryAs<IDirectSoundBuffer8>(secondary, IID_IDirectSoundBuffer8)->AcquireResources(0, 0, nullptr), S_OK);
  EXPECT_EQ(secondary->Release(), 1u);
  EXPECT_EQ(Proxy(secondary)->AcquireResources(0, 1, nullptr), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(secondary->Play(0, 0, DSBPLAY_LOOPING), S_OK);
  EXPECT_EQ(secondary->Restore(), S_OK);
  // A value that is not 0, so the 0 checked below must have been written by GetStatus.
  DWORD status = 7;
  EXPECT_EQ(secondary->GetStatus(&status), S_OK);
  EXPECT_EQ(status, 0u) << "play is not recorded";
  EXPECT_EQ(secondary->GetStatus(nullptr), E_INVALIDARG);
  EXPECT_EQ(secondary->QueryInterface(IID_IDirectSoundBuffer, nullptr), E_INVALIDARG);
  void* notify = &notify;
  EXPECT_EQ(secondary->QueryInterface(IID_IDirectSoundNotify, &notify), E_INVALIDARG);
  EXPECT_EQ(notify, nullptr);
  EXPECT_EQ(secondary->Initialize(nullptr, nullptr), DSERR_ALREADYINITIALIZED) << "only the owner sets it up";

  EXPECT_EQ(secondary->Release(), 0u);
  EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(EmulatedProxyTest, ThreeDBuffersKeptAfterDeferredSettingsAndLateRelease) {
  IDirectSoundBuffer* buffer = Make(DSBCAPS_CTRL3D);
  auto* spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
  // The cast gives access to Deferred, which the interface does not offer.
  auto* proxy3d = static_cast<myDirectSound3DBuffer*>(spatial);
  EXPECT_FALSE(proxy3d->Deferred());
  EXPECT_EQ(spatial->SetPosition(0, 0, 1, DS3D_IMMEDIATE), DSERR_CONTROLUNAVAIL);
  EXPECT_FALSE(proxy3d->Deferred());
  // The flag is set only by a deferred call and nothing here clears it again. An immediate call
  // before this one leaves it false, and one after it leaves it true.
  spatial->SetPosition(0, 0, 1, DS3D_DEFERRED);
  spatial->SetMode(0, DS3D_IMMEDIATE);
  EXPECT_TRUE(proxy3d->Deferred()) << "an immediate call keeps the flag";
  // The 3D interface counts on its buffer: one reference from Make, one from the query. Its
  // release therefore returns 1 and the buffer's own returns 0.
  EXPECT_EQ(Proxy(buffer)->RefCount(), 2);
  EXPECT_EQ(spatial->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(FreeHardware(), 127u) << "kept, still listed and charged";

  // Released once more: gone, and the owner keeps every 3D buffer from now on.
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(FreeHardware(), 128u);
  EXPECT_TRUE(ds_->LateRelease() == false) << "the list is empty again";
  // Late release lasts only while the owner has buffers in its list. This buffer keeps the list
  // from running empty, and being a software buffer it leaves the hardware counts alone.
  IDirectSoundBuffer* anchor = Make(DSBCAPS_LOCSOFTWARE);
  IDirectSoundBuffer* first = KeptThreeDBuffer();
  EXPECT_EQ(first->Release(), 0u);  // the over-release
  EXPECT_TRUE(ds_->LateRelease());
  // It never gets a deferred setting, so only the owner's late-release state can be what keeps it,
  // still charged, after its release.
  IDirectSoundBuffer* plain3d = Make(DSBCAPS_CTRL3D);
  EXPECT_EQ(plain3d->Release(), 0u);
  EXPECT_EQ(Proxy(plain3d)->RefCount(), 0) << "kept without any deferred setting";
  EXPECT_EQ(FreeHardware(), 127u);
  IDirectSoundBuffer* plain = Make(0);
  EXPECT_EQ(plain->Release(), 0u);
  EXPECT_EQ(FreeHardware(), 127u) << "a buffer without 3D goes";
  // The second release removes the kept buffer. The anchor goes last, which empties the list and
  // ends the late-release state.
  EXPECT_EQ(plain3d->Release(), 0u);
  EXPECT_EQ(anchor->Release(), 0u);
  EXPECT_FALSE(ds_->LateRelease());
  EXPECT_EQ(FreeHardware(), 128u);
}

TEST_F(EmulatedProxyTest, SubObjectsWithoutARealInterface) {
  IDirectSoundBuffer* primary = Make(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr);
  auto* listener = QueryAs<IDirectSound3DListener>(primary, IID_IDirectSound3DListener);
  // A query on the listener leads back to the buffer's own interface. Make, the listener and this
  // query account for the count of 3.
  auto* again = QueryAs<IDirectSoundBuffer8>(listener, IID_IDirectSoundBuffer8);
  EXPECT_EQ(again, static_cast<IDirectSoundBuffer8*>(Proxy(primary)));
  EXPECT_EQ(Proxy(primary)->RefCount(), 3);
  EXPECT_EQ(again->Release(), 2u);
  EXPECT_EQ(listener->SetPosition(0, 0, 0, DS3D_DEFERRED), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(listener->CommitDeferredSettings(), DSERR_CONTROLUNAVAIL);
  // A sub-object has no count of its own: AddRef and Release on the listener return the buffer's
  // count, 3 and then 2.
  EXPECT_EQ(listener->AddRef(), 3u);
  EXPECT_EQ(listener->Release(), 2u);
  // The property set, reached from the listener, counts on the buffer too: the query makes it 3
  // and the release returns 2. The listener's release and the primary's then give 1 and 0.
  auto* properties = QueryAs<IKsPropertySet>(listener, IID_IKsPropertySet);
  ULONG value = 0, returned = 0;
  EXPECT_EQ(properties->Get(DSPROPSETID_EAX20_ListenerProperties, 1, nullptr, 0, &value, sizeof value, &returned),
            DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(properties->Release(), 2u);
  EXPECT_EQ(listener->Release(), 1u);
  EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(EmulatedProxyTest, QuerySupportAnswersTheEaxSets) {
  IDirectSoundBuffer* buffer = Make(DSBCAPS_CTRL3D);
  auto* properties = QueryAs<IKsPropertySet>(buffer, IID_IKsPropertySet);
  struct Case {
    const char* process;
    BOOL overwrite, disable50, fake40, fake30;
    const GUID* set;
    bool supported;
  };
  // The rows cover three influences: the set itself, the settings, and the process name. EAX 5.0
  // is answered by default for the context, the source and slot 0, but not for slot 1. EAX 4.0 and
  // 3.0 appear only with their fake setting on. The name is matched without regard to case, and
  // also when it comes as a full path.
  const Case cases[] = {
      {"game.exe", 0, 0, 0, 0, &DSPROPSETID_EAX20_ListenerProperties, true},
      {"game.exe", 0, 0, 0, 0, &DSPROPSETID_EAX20_BufferProperties, true},
      {"game.exe", 0, 0, 0, 0, &DSPROPSETID_EAX_ReverbProperties, true},
      {"game.exe", 0, 0, 0, 0, &DSPROPSETID_EAXBUFFER_ReverbProperties, true},
      {"bioshock.exe", 1, 1, 0, 0, &DSPROPSETID_EAX20_ListenerProperties, true},
      {"game.exe", 0, 0, 0, 0, &EAXPROPERTYID_EAX50_Context, true},
      {"game.exe", 0, 0, 0, 0, &EAXPROPERTYID_EAX50_Source, true},
      {"game.exe", 0, 0, 0, 0, &EAXPROPERTYID_EAX50_FXSlot0, true},
      {"game.exe", 0, 0, 0, 0, &EAXPROPERTYID_EAX50_FXSlot1, false},
      {"C:\\Games\\BioShock.exe", 0, 0, 0, 0, &EAXPROPERTYID_EAX50_Context, false},
      {"game.exe", 1, 1, 0, 0, &EAXPROPERTYID_EAX50_Context, false},
      {"game.exe", 0, 0, 0, 0, &EAXPROPERTYID_EAX40_FXSlot0, false},
      {"game.exe", 1, 0, 1, 0, &EAXPROPERTYID_EAX40_FXSlot0, true},
      {"game.exe", 1, 0, 1, 0, &EAXPROPERTYID_EAX40_Context, true},
      {"game.exe", 0, 0, 0, 0, &DSPROPSETID_EAX3_ListenerProperties, false},
      {"game.exe", 1, 0, 0, 1, &DSPROPSETID_EAX3_BufferProperties, true},
      {"game.exe", 0, 0, 0, 0, &I3DL2_ListenerProperties, false},
      {"RightMark3DSoundBench.exe", 0, 0, 0, 0, &I3DL2_ListenerProperties, true},
      {"rightmark3dsoundbench.exe", 0, 0, 0, 0, &PROPSETID_VoiceManager, true},
      {"bioshock.exe", 0, 0, 0, 0, &PROPSETID_VoiceManager, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.process) + " " + GuidToName(c.set));
    // `properties` was queried once, before the loop, so the name and the settings must be read at
    // each QuerySupport call and not remembered from creation.
    SetHookProcessName(c.process);
    HookSettings.OverwritePolicy = c.overwrite;
    HookSettings.DisableEAX50Support = c.disable50;
    HookSettings.FakeEAX40Support = c.fake40;
    HookSettings.FakeEAX30Support = c.fake30;
    // The answer depends on the set alone, so even an id with the top bit set gets the same one.
    // The 77 has to be replaced in both outcomes, by 0 when the set is refused.
    for (ULONG id : {0u, 1u, 0x80000007u}) {
      ULONG support = 77;
      EXPECT_EQ(properties->QuerySupport(*c.set, id, &support), c.supported ? S_OK : E_NOTIMPL);
      EXPECT_EQ(support, c.supported ? 3u : 0u);
    }
    // Without a place for the answer, even a supported set gives E_NOTIMPL.
    EXPECT_EQ(properties->QuerySupport(*c.set, 1, nullptr), E_NOTIMPL) << "nothing written";
  }
  properties->Release();
  EXPECT_EQ(buffer->Release(), 0u);
}

TEST_F(EmulatedProxyTest, AnOwnerGoneFirstLeavesItsBuffersWhole) {
  IDirectSoundBuffer* buffer = Make(DSBCAPS_LOCHARDWARE);
  // The application has no release left to make for this buffer, so only the owner can free it.
  KeptThreeDBuffer();  // released by the application: it goes with its owner
  IDirectSoundBuffer* primary = Make(DSBCAPS_PRIMARYBUFFER, 0, nullptr);
  // The count reaches 0 although buffers are alive, so they hold no reference on their owner.
  // Their later releases must therefore not reach back into it.
  EXPECT_EQ(ds_->Release(), 0u);
  // TearDown would otherwise release the destroyed proxy.
  ds_ = nullptr;
  DSBCAPS caps{};
  EXPECT_EQ(buffer->GetCaps(&caps), S_OK);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(primary->Release(), 0u);
}

TEST_F(EmulatedProxyTest, LiveListLosesAProxyWhenItGoes) {
  auto* other = new myDirectSound(nullptr, GUID{});
  ASSERT_TRUE(PushLiveDirectSound(ds_));
  ASSERT_TRUE(PushLiveDirectSound(other));
  ASSERT_NE(LiveDirectSoundList, nullptr);
  EXPECT_EQ(LiveDirectSoundList->proxy, other) << "newest first";
  RemoveLiveDirectSound(nullptr);
  // An address that was never listed and is no proxy at all: removal may compare it with the
  // entries but must not follow it.
  RemoveLiveDirectSound(reinterpret_cast<myDirectSound*>(&other));
  // Returning 0 shows that the list holds no counted reference. The proxy takes itself out of the
  // list when it goes, so no entry is left pointing to freed memory.
  EXPECT_EQ(other->Release(), 0u);
  ASSERT_NE(LiveDirectSoundList, nullptr);
  EXPECT_EQ(LiveDirectSoundList->proxy, ds_);
  EXPECT_EQ(LiveDirectSoundList->next, nullptr);
  EXPECT_EQ(ds_->Release(), 0u);
  ds_ = nullptr;
  EXPECT_EQ(LiveDirectSoundList, nullptr);
}

// Two plain host threads on one proxy, creating and releasing emulated hardware buffers and naming ids.
TEST_F(EmulatedProxyTest, TwoPlainThreadsShareOneProxy) {
  // A failure goes into a bool of the thread's own, which the test reads only after the join. The
  // flag also stands for a failed creation, not just for a wrong name.
  auto work = [this](const GUID& id, const char* name, bool* wrongName) {
    for (int i = 0; i < 1000; ++i) {
      // Each thread holds one buffer at a time, so at most 2 of the 128 places are in use and a
      // failed creation cannot come from a full account.
      DSBUFFERDESC desc{sizeof desc, DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D, 4410, 0,
                        const_cast<WAVEFORMATEX*>(&kMono16), {}};
      IDirectSoundBuffer* buffer = nullptr;
      if (ds_->CreateSoundBuffer(&desc, &buffer, nullptr) != S_OK || !buffer) {
        *wrongName = true;
        return;
      }
      // One thread asks for an id with a known name, the other for one that is written out as
      // digits. If both results shared one text buffer, a thread could read the other's text here.
      if (std::strcmp(GuidToName(&id), name) != 0) *wrongName = true;
      buffer->Release();
    }
  };
  bool wrongA = false, wrongB = false;
  std::thread a(work, IID_IDirectSound3DBuffer, "IID_IDirectSound3DBuffer", &wrongA);
  std::thread b(work, KSDATAFORMAT_SUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}", &wrongB);
  a.join();
  b.join();
  EXPECT_FALSE(wrongA);
  EXPECT_FALSE(wrongB);
  // After 2000 creations and releases a lost update in the account would show up as a count other
  // than 128.
  EXPECT_EQ(FreeHardware(), 128u);
}

}  // namespace
