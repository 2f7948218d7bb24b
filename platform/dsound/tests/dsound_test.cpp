// DirectSound from games in 32-bit processes on the booted card: the device list and what each device
// leads to, hardware buffers on render pins with their 3D, volume, pan, frequency and EAX requests heard at
// the speaker jack, software buffers in the mix, capture in full duplex, and nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "driver/voice3d/fx_environment_presets.h"
#include "driver/voice3d/tests/reverb_decay.h"
#include "platform/dsound/dsound.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/dsound/tests/dsound_test_card.h"
#include "platform/dsound/tests/query_interface.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/testing/zero_crossings.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/com.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"

namespace {

using dsound_test::QueryAs;
using dsound_test::Stereo;
using dsound_test::TestCard;

// Drives the DirectSound module as a game would and judges it mostly by what arrives at the card's
// speaker jack. The fixture boots a card, makes a game process current, loads the module into it
// and fetches the creation exports by ordinal. Tests then build devices and buffers, let simulated
// time run with sim::RunFor, and measure level and pitch of the recorded samples. Tear-down
// unloads the module and ends the process before it checks that no pin, thread, object or pool
// block remains.
constexpr ULONG kRate = 22050;
constexpr ULONG kJackRate = 48000;
constexpr double kPi = std::numbers::pi;
constexpr DWORD kControls = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY;

// Derives the dependent fields, which the module checks against each other: Pcm(2) has a block of
// 2 * 16 / 8 = 4 bytes and 22050 * 4 = 88200 bytes a second.
WAVEFORMATEX Pcm(WORD channels, DWORD rate = kRate, WORD bits = 16) {
  const WORD align = WORD(channels * bits / 8);
  return {WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

// Mean power in decibels relative to a sample value of 1. The tone of amplitude 0.25 used below
// has mean square 0.03125, about -15 dB. The tiny start value keeps the logarithm finite for
// silence, and the max keeps an empty line from dividing by zero.
double Db(const std::vector<double>& line) {
  double sum = 1e-20;
  for (double x : line) sum += x * x;
  return 10 * std::log10(sum / double(std::max<size_t>(line.size(), 1)));
}

// What one enumeration reported. The text is kept in separate strings because the pointers inside
// the copied records are valid only during the callback; read descriptions, modules and paths, not
// the record's own pointers.
struct Enumerated {
  std::vector<DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA> records;
  std::vector<std::string> descriptions, modules, paths;
  size_t stopAfter = 1000;
};

// Returns FALSE once the list has reached stopAfter. With a limit of 2, the first record gives 1 <
// 2 and goes on, the second gives 2 < 2 and ends the enumeration.
BOOL Collect(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA* data, LPVOID context) {
  auto* list = static_cast<Enumerated*>(context);
  list->records.push_back(*data);
  list->descriptions.emplace_back(data->Description);
  list->modules.emplace_back(data->Module);
  list->paths.emplace_back(data->Interface);
  return list->records.size() < list->stopAfter;
}

// Widens character by character, which is right for plain ASCII such as the interface paths here.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// KSPROPERTY_AUDIO_CHANNEL_CONFIG of the filter's DAC node, read through its path.
ULONG DacChannelConfig(const std::u16string& path) {
  HANDLE filter = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (filter == INVALID_HANDLE_VALUE) return 0xFFFFFFFF;
  // A node property request is the plain property record plus the node's number, and the TOPOLOGY
  // flag tells the driver to look at that number. Node 6 is the DAC node, kDacNode in ks_pin.h.
  KSNODEPROPERTY request{};
  request.Property = {KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeId = 6;
  // Preset to the value that also stands for a filter that did not open, so a request that writes
  // nothing cannot pass for a real speaker mask.
  ULONG mask = 0xFFFFFFFF;
  DWORD returned = 0;
  DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, &mask, sizeof mask, &returned, nullptr);
  CloseHandle(filter);
  return mask;
}

// Gives each test a freshly booted card and a game process with the module loaded, and turns
// anything left over at the end into a failure. Tests still release their objects themselves,
// since the counts returned by Release are part of what they check.
class DsoundTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(false); }
  // The order matters: the module directory must be known before LoadLibraryW, and the game must
  // be current before the load, because the module's objects belong to the process that is current
  // when they are made.
  void Boot(bool boardD) {
    sim::dsound::Reset();
    sim::AddModuleDirectory(RV_DSOUND_DIR);
    card_ = TestCard::Boot(boardD);
    // Taken after the card has booted, so the card's own threads are in the baseline. TearDown
    // must therefore compare while the card is still there.
    threadsBefore_ = sim::LiveThreadCount();
    game_ = sim::CreateUserProcess("game.exe", true);
    sim::SetCurrentProcess(game_);
    module_ = LoadLibraryW(u"dsound.dll");
    ASSERT_NE(module_, nullptr);
    create_ = reinterpret_cast<LPFNDIRECTSOUNDCREATE>(GetProcAddress(module_, MAKEINTRESOURCEA(1)));
    create8_ = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(module_, MAKEINTRESOURCEA(11)));
    duplex_ = reinterpret_cast<LPFNDIRECTSOUNDFULLDUPLEXCREATE>(GetProcAddress(module_, MAKEINTRESOURCEA(10)));
    ASSERT_TRUE(create_ && create8_ && duplex_);
  }
  void TearDown() override {
    // Unloaded while the game is still the current process, because the module's detach handler
    // abandons the objects of whichever process is current.
    if (module_) FreeLibrary(module_);
    sim::SetCurrentProcess(nullptr);
    sim::EndUserProcess(game_);
    EXPECT_EQ(sim::dsound::OpenPins(), 0);
    EXPECT_EQ(sim::dsound::FeederThreads(), 0);
    EXPECT_EQ(sim::dsound::LiveObjects(), 0);
    // Gives threads that are on their way out 20 ms of simulated time to finish before they are
    // counted.
    sim::RunFor(sim::Ms(20));
    EXPECT_EQ(sim::LiveThreadCount(), threadsBefore_);
    card_.reset();
    sim::ClearModuleDirectories();
    sim::dsound::Reset();
    // Checked last, once the card is gone, so pool memory that the running driver holds rightly is
    // not reported.
    EXPECT_EQ(sim::PoolLeakReport(), "");
  }

  // The default device at priority level; the caller owns the reference. EXPECT is used because
  // the ASSERT macros cannot return from a function that yields a value, so callers test for null
  // themselves.
  IDirectSound8* Device8() {
    IDirectSound8* ds = nullptr;
    EXPECT_EQ(create8_(nullptr, &ds, nullptr), DS_OK);
    if (ds) {
      EXPECT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    }
    return ds;
  }
  // A buffer of `seconds` with a tone (or silence), its format given.
  static IDirectSoundBuffer* Buffer(IDirectSound* ds, DWORD flags, const WAVEFORMATEX& format, double seconds,
                                    double hertz, HRESULT* result = nullptr) {
    // The format as given, an extensible one with its tail.
    const WAVEFORMATEX& wave = format;
    // The length is rounded down to whole frames before it becomes bytes: one second of Pcm(1) is
    // 22050 frames of 2 bytes, 44100 bytes in all.
    DSBUFFERDESC desc{sizeof desc, flags, DWORD(seconds * wave.nSamplesPerSec) * wave.nBlockAlign, 0,
                      const_cast<WAVEFORMATEX*>(&format), {}};
    IDirectSoundBuffer* buffer = nullptr;
    const HRESULT hr = ds->CreateSoundBuffer(&desc, &buffer, nullptr);
    if (result) *result = hr;
    // A frequency of 0 leaves the buffer unwritten, for tests that need just the object or fill it
    // themselves. A failed creation returns here as well, with its code already stored for the
    // caller.
    if (FAILED(hr) || !buffer || hertz <= 0) return buffer;
    Fill(buffer, wave, [&](size_t n) { return 0.25 * std::sin(2 * kPi * hertz * double(n) / wave.nSamplesPerSec); });
    return buffer;
  }
  // Writes one signal to all channels as interleaved 16-bit samples, so other sample sizes must
  // not come here. In stereo, frame 3 fills samples 6 and 7. The scale of 32767 lets a signal of
  // 1.0 fit without overflow. Locking the entire buffer from offset 0 leaves nothing for the
  // second region.
  template <class Wave>
  static void Fill(IDirectSoundBuffer* buffer, const WAVEFORMATEX& wave, Wave signal) {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), DS_OK);
    auto* samples = static_cast<SHORT*>(first);
    for (size_t n = 0; n < firstBytes / wave.nBlockAlign; ++n)
      for (WORD c = 0; c < wave.nChannels; ++c)
        samples[n * wave.nChannels + c] = SHORT(std::lround(signal(n) * 32767));
    EXPECT_EQ(buffer->Unlock(first, firstBytes, second, secondBytes), DS_OK);
  }
  // What the speaker jack plays once a change has settled: 300 ms after 150 ms.
  Stereo Heard(int settleMs = 150, int measureMs = 300) {
    sim::RunFor(sim::Ms(settleMs));
    // Drops what was recorded while the change settled, so the measurement holds the new state
    // alone: 300 ms are 14400 samples a side at 48 kHz.
    card_->ClearSpeaker();
    sim::RunFor(sim::Ms(measureMs));
    return card_->Speaker();
  }
  // The size field has to be filled in before GetCaps, which refuses a record with a wrong size.
  // The count is for the card as a whole, so buffers of other processes lower it too.
  static DWORD FreeHardware(IDirectSound* ds) {
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    EXPECT_EQ(ds->GetCaps(&caps), DS_OK);
    return caps.dwFreeHwMixingAllBuffers;
  }
  // Reaches the private class straight through DllGetClassObject, so no registration is needed.
  // The list can live on the stack because the callbacks are over by the time Get returns.
  Enumerated EnumerateDevices(size_t stopAfter = 1000) {
    Enumerated list;
    list.stopAfter = stopAfter;
    auto getClass = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module_, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    EXPECT_EQ(getClass(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    if (!factory) return list;
    IKsPropertySet* properties = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<void**>(&properties)), S_OK);
    factory->Release();
    DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA request{&Collect, &list};
    ULONG returned = 0;
    EXPECT_EQ(properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0,
                              &request, sizeof request, &returned),
              DS_OK);
    properties->Release();
    return list;
  }

  std::unique_ptr<TestCard> card_;
  PEPROCESS game_ = nullptr;
  HMODULE module_ = nullptr;
  LPFNDIRECTSOUNDCREATE create_ = nullptr;
  LPFNDIRECTSOUNDCREATE8 create8_ = nullptr;
  LPFNDIRECTSOUNDFULLDUPLEXCREATE duplex_ = nullptr;
  int threadsBefore_ = 0;
};

// One WDM render device per render endpoint, then the capture ones; every path opens and answers the
// feature record; the endpoint registry has each form factor; waveOut device 0 is the Speaker.
TEST_F(DsoundTest, EnumerationListsEveryEndpointWithItsPathAndRecord) {
  const Enumerated list = EnumerateDevices();
  const auto render = sim::ListAudioEndpoints(false);
  const auto capture = sim::ListAudioEndpoints(true);
  // The module lists all render devices before the capture devices, so index i below render.size()
  // matches render[i] and the rest are capture.
  ASSERT_EQ(list.records.size(), render.size() + capture.size());
  ASSERT_GE(render.size(), 3u);
  EXPECT_EQ(waveOutGetNumDevs(), render.size());
  bool sawSpdif = false;
  for (size_t i = 0; i < list.records.size(); ++i) {
    const bool isRender = i < render.size();
    SCOPED_TRACE(list.paths[i] + " " + list.descriptions[i]);
    EXPECT_EQ(list.records[i].Type, DIRECTSOUNDDEVICE_TYPE_WDM);
    EXPECT_EQ(list.records[i].DataFlow, isRender ? DIRECTSOUNDDEVICE_DATAFLOW_RENDER : DIRECTSOUNDDEVICE_DATAFLOW_CAPTURE);
    EXPECT_EQ(list.modules[i], "RVHDAudio.sys");
    EXPECT_FALSE(list.descriptions[i].empty());
    // Path, id, feature record and form factor are compared for render devices; the capture ones
    // are checked for kind, module and a description only.
    if (!isRender) continue;
    EXPECT_EQ(Widen(list.paths[i]), render[i].path);
    EXPECT_EQ(list.records[i].DeviceId, render[i].deviceId);
    RvFeatureFlags record;
    ASSERT_TRUE(dsound_test::FeatureRecordAt(game_, Widen(list.paths[i]), &record));
    EXPECT_TRUE(record.modeBits & RvFeatureFlagsGameAudio);
    HKEY key;
    // The form factor is read from the endpoint's own key, found by its device id, so the registry
    // and the endpoint list are checked against each other.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, sim::EndpointPropertiesKey(render[i].deviceId).c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD formFactor = 0, size = sizeof formFactor;
    EXPECT_EQ(RegQueryValueExW(key, sim::kFormFactorValueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(&formFactor), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(formFactor, render[i].formFactor);
    if (list.descriptions[i].starts_with("SPDIF")) {
      sawSpdif = true;
      // 8 is the S/PDIF value of the system's EndpointFormFactor enumeration.
      EXPECT_EQ(formFactor, 8u);
    }
  }
  EXPECT_TRUE(sawSpdif);
  EXPECT_TRUE(list.descriptions[0].starts_with("SPK")) << list.descriptions[0];
  EXPECT_EQ(EnumerateDevices(2).records.size(), 2u) << "FALSE from the callback ends it";

  ULONG bytes = 0;
  ASSERT_EQ(waveOutMessage(nullptr, DRV_QUERYDEVICEINTERFACESIZE, DWORD_PTR(&bytes), 0), MMSYSERR_NOERROR);
  // The size is in bytes and includes the terminator: a path of 10 characters would give 22. The
  // buffer below is therefore half as many characters.
  EXPECT_EQ(bytes, (render[0].path.size() + 1) * 2);
  std::vector<char16_t> path(bytes / 2);
  ASSERT_EQ(waveOutMessage(nullptr, DRV_QUERYDEVICEINTERFACE, DWORD_PTR(path.data()), bytes), MMSYSERR_NOERROR);
  EXPECT_EQ(std::u16string(path.data()), render[0].path);
  // Device numbers run from 0, so the number of devices is the first invalid one.
  EXPECT_EQ(waveOutMessage(reinterpret_cast<HWAVEOUT>(UINT_PTR(render.size())), DRV_QUERYDEVICEINTERFACESIZE,
                           DWORD_PTR(&bytes), 0),
            MMSYSERR_BADDEVICEID);
}

TEST_F(DsoundTest, BoardDClearsTheGameAudioBitAndNoCardHasNoDevice) {
  // SetUp has already booted the other board, so that one is taken down in full before the second
  // boot.
  TearDown();
  Boot(true);
  const Enumerated list = EnumerateDevices();
  ASSERT_FALSE(list.records.empty());
  RvFeatureFlags record;
  ASSERT_TRUE(dsound_test::FeatureRecordAt(game_, Widen(list.paths[0]), &record));
  // The enumeration test requires this same bit to be set on the board that SetUp boots.
  EXPECT_FALSE(record.modeBits & RvFeatureFlagsGameAudio);
  TearDown();

  // Without the card.
  sim::AddModuleDirectory(RV_DSOUND_DIR);
  // The fixture's fields are filled by hand here, because gtest still runs TearDown afterwards and
  // it needs a live process, a loaded module and a matching thread count.
  threadsBefore_ = sim::LiveThreadCount();
  game_ = sim::CreateUserProcess("game.exe", true);
  sim::SetCurrentProcess(game_);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  ULONG bytes = 0;
  EXPECT_EQ(waveOutMessage(nullptr, DRV_QUERYDEVICEINTERFACESIZE, DWORD_PTR(&bytes), 0), MMSYSERR_BADDEVICEID);
  module_ = LoadLibraryW(u"dsound.dll");
  auto create8 = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(module_, "DirectSoundCreate8"));
  IDirectSound8* ds = nullptr;
  // No endpoint means no device to open. The export clears the caller's pointer before it looks
  // for one, so null is expected next to the error.
  EXPECT_EQ(create8(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
}

// A looping 22.05 kHz mono 1 kHz tone in a 3D hardware buffer, the listener at the origin facing +z: the
// side it stands on, its distance beyond the minimum, a deferred move, and a stereo 3D buffer refused.
TEST_F(DsoundTest, ThreeDBufferPansRollsOffAndDefers) {
  IDirectSound8* ds = Device8();
  ASSERT_NE(ds, nullptr);
  HRESULT hr;
  // Stereo data has no single place in space, so a 3D buffer must be mono. The software mix
  // refuses 3D buffers as well, as the next pair shows.
  EXPECT_EQ(Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, Pcm(2), 1, 0, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_INVALIDPARAM);
  EXPECT_EQ(Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCSOFTWARE, Pcm(1), 1, 0, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_INVALIDPARAM);
  // A primary buffer is described without size or format. It is made here for its listener
  // interface, through which the listener is moved and deferred settings are committed.
  DSBUFFERDESC primaryDesc{sizeof primaryDesc, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
  auto* listener = QueryAs<IDirectSound3DListener>(primary, IID_IDirectSound3DListener);
  // Set while no 3D pin is open: the first one gets it. Every position below is 1 m to a side of it.
  ASSERT_EQ(listener->SetPosition(1, 0, 0, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_IMMEDIATE), DS_OK);
  IDirectSoundBuffer* buffer = Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, Pcm(1), 1, 1000);
  ASSERT_NE(buffer, nullptr);
  auto* spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
  // The listener stands at x = 1, so a source at x = 0 is 1 m to its left and one at x = 2 is 1 m
  // to its right.
  ASSERT_EQ(spatial->SetPosition(0, 0, 0, DS3D_IMMEDIATE), DS_OK);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const Stereo left = Heard();
  // 40 dB apart means a hundredth of the amplitude on the far side. The next check makes sure that
  // the near side carries sound at all, as two silent sides could hide a dead path.
  EXPECT_LT(Db(left.right), Db(left.left) - 40) << Db(left.left);
  EXPECT_GT(Db(left.left), -40.0);
  EXPECT_NEAR(sim::testing::ZeroCrossingHertz(left.left, kJackRate), 1000, 10);

  ASSERT_EQ(spatial->SetPosition(2, 0, 0, DS3D_IMMEDIATE), DS_OK);
  const Stereo right = Heard();
  EXPECT_LT(Db(right.left), Db(right.right) - 40) << Db(right.right);

  // Deferred buffer and listener values: nothing changes until the commit.
  ASSERT_EQ(spatial->SetPosition(0, 0, 0, DS3D_DEFERRED), DS_OK);
  const Stereo still = Heard();
  // The source was last heard on the right, so the left side must stay the quiet one until the
  // commit.
  EXPECT_LT(Db(still.left), Db(still.right) - 40);
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  const Stereo moved = Heard();
  EXPECT_LT(Db(moved.right), Db(moved.left) - 40);
  // Now the listener moves instead. At x = -1 it has the source at x = 0 on its right, so the
  // sides swap once more on commit.
  ASSERT_EQ(listener->SetPosition(-1, 0, 0, DS3D_DEFERRED), DS_OK);
  const Stereo stillLeft = Heard();
  EXPECT_LT(Db(stillLeft.right), Db(stillLeft.left) - 40);
  ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
  const Stereo listenerMoved = Heard();
  EXPECT_LT(Db(listenerMoved.left), Db(listenerMoved.right) - 40);
  // Stopped and played again: the voice keeps its place.
  ASSERT_EQ(buffer->Stop(), DS_OK);
  // Stopped, the voice must be practically silent, and playing again must bring back the side it
  // had before.
  EXPECT_LT(Db(Heard(150, 100).right), -90.0);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const Stereo again = Heard();
  EXPECT_LT(Db(again.left), Db(again.right) - 40);

  // Ahead of the listener at 2 m and at 4 m with the minimum distance 1 m: 6 dB apart.
  ASSERT_EQ(spatial->SetPosition(-1, 0, 2, DS3D_IMMEDIATE), DS_OK);
  const Stereo near = Heard();
  ASSERT_EQ(spatial->SetPosition(-1, 0, 4, DS3D_IMMEDIATE), DS_OK);
  const Stereo far = Heard();
  EXPECT_NEAR(Db(near.left) - Db(far.left), 6.0, 0.3);
  EXPECT_NEAR(Db(near.right) - Db(far.right), 6.0, 0.3);
  D3DVECTOR at{};
  EXPECT_EQ(spatial->GetPosition(&at), DS_OK);
  EXPECT_EQ(at.z, 4.0f);

  spatial->Release();
  // A returned count of 0 shows that nothing inside the module still holds the object; the
  // interfaces queried from it must be released first.
  EXPECT_EQ(buffer->Release(), 0u);
  listener->Release();
  EXPECT_EQ(primary->Release(), 0u);
  EXPECT_EQ(ds->Release(), 0u);
}

// Volume, pan and frequency of a hardware buffer, a one-shot's end, and formats that are refused.
// The default device is the system's default render endpoint: with the headphone made the default, a
// tone on the default device no longer reaches the speaker jack; back on the speaker it does.
TEST_F(DsoundTest, DefaultDeviceFollowsTheSystemsDefaultEndpoint) {
  const auto render = sim::ListAudioEndpoints(false);
  ASSERT_GE(render.size(), 2u);
  for (bool onSpeaker : {false, true}) {
    SCOPED_TRACE(onSpeaker ? "speaker" : "headphone");
    // Set before the device is made, because the default is resolved to a concrete endpoint when
    // it is asked for. Render endpoint 0 is the speaker, 1 the headphone.
    ASSERT_TRUE(sim::SetDefaultSystemEndpoint(false, render[onSpeaker ? 0 : 1].deviceId));
    IDirectSound8* ds = Device8();
    ASSERT_NE(ds, nullptr);
    IDirectSoundBuffer* buffer = Buffer(ds, kControls | DSBCAPS_LOCHARDWARE, Pcm(2), 1, 1000);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const Stereo heard = Heard();
    // The tone has about -15 dB in the buffer, so -30 leaves room for losses on the way, while -90
    // allows nothing but silence.
    if (onSpeaker) EXPECT_GT(Db(heard.left), -30.0);
    else EXPECT_LT(Db(heard.left), -90.0);
    EXPECT_EQ(buffer->Stop(), DS_OK);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(ds->Release(), 0u);
  }
}

TEST_F(DsoundTest, VolumePanFrequencyAndOneShotEnd) {
  IDirectSound8* ds = Device8();
  ASSERT_NE(ds, nullptr);
  // Stereo: the driver's two-dimensional mono voice takes one level for both sides.
  IDirectSoundBuffer* buffer = Buffer(ds, kControls | DSBCAPS_LOCHARDWARE, Pcm(2), 1, 1000);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const Stereo plain = Heard();
  ASSERT_GT(Db(plain.left), -30.0);
  EXPECT_NEAR(sim::testing::ZeroCrossingHertz(plain.left, kJackRate), 1000, 5);
  DWORD play = 0, write = 0;
  ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
  // Positions are byte offsets in a ring of 88200 bytes, so the ring's length is added before
  // subtracting. With play at 88000 and write at 1564 the distance is 1764 bytes, which is 20 ms.
  // The tolerance of 8 bytes is two stereo frames.
  EXPECT_NEAR(double((write + kRate * 4 - play) % (kRate * 4)), 0.020 * kRate * 4, 8) << "20 ms ahead";
  // Volume is in hundredths of a decibel, so -600 is 6 dB down.
  ASSERT_EQ(buffer->SetVolume(-600), DS_OK);
  const Stereo quieter = Heard();
  EXPECT_NEAR(Db(plain.left) - Db(quieter.left), 6.0, 0.2);
  ASSERT_EQ(buffer->SetVolume(0), DS_OK);
  ASSERT_EQ(buffer->SetPan(DSBPAN_LEFT), DS_OK);
  const Stereo panned = Heard();
  // Full left pan silences the right side and must not raise or lower the left.
  EXPECT_NEAR(Db(panned.left), Db(plain.left), 0.2);
  EXPECT_LT(Db(panned.right), -90.0);
  ASSERT_EQ(buffer->SetPan(0), DS_OK);
  // The data was made for 22050 Hz; read at 44100 Hz it runs twice as fast and the 1 kHz tone
  // becomes 2 kHz.
  ASSERT_EQ(buffer->SetFrequency(44100), DS_OK);
  DWORD frequency = 0;
  EXPECT_EQ(buffer->GetFrequency(&frequency), DS_OK);
  EXPECT_EQ(frequency, 44100u);
  const Stereo doubled = Heard();
  EXPECT_NEAR(sim::testing::ZeroCrossingHertz(doubled.left, kJackRate), 2000, 10);
  EXPECT_EQ(buffer->Stop(), DS_OK);
  EXPECT_EQ(buffer->Release(), 0u);

  // A one-shot of 200 ms: its stop notification, and no longer playing within a feeder period of its end.
  IDirectSoundBuffer* shot = Buffer(ds, kControls | DSBCAPS_LOCHARDWARE, Pcm(1), 0.2, 1000);
  ASSERT_NE(shot, nullptr);
  // A manual-reset event stays set once signalled, so it can be polled with a zero timeout after
  // the buffer has ended.
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto* notify = QueryAs<IDirectSoundNotify>(shot, IID_IDirectSoundNotify);
  DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, stopped};
  ASSERT_EQ(notify->SetNotificationPositions(1, &stop), DS_OK);
  // The interface goes before Play; the positions belong to the buffer and must still fire.
  notify->Release();
  ASSERT_EQ(shot->Play(0, 0, 0), DS_OK);
  DWORD status = 0;
  // The two looks at 190 ms and 210 ms bracket the 200 ms length: still playing with no signal at
  // the first, ended and signalled at the second.
  sim::RunFor(sim::Ms(190));
  EXPECT_EQ(shot->GetStatus(&status), DS_OK);
  EXPECT_TRUE(status & DSBSTATUS_PLAYING);
  EXPECT_TRUE(status & DSBSTATUS_LOCHARDWARE);
  EXPECT_EQ(WaitForSingleObject(stopped, 0), WAIT_TIMEOUT);
  sim::RunFor(sim::Ms(20));
  EXPECT_EQ(shot->GetStatus(&status), DS_OK);
  EXPECT_FALSE(status & DSBSTATUS_PLAYING);
  EXPECT_EQ(WaitForSingleObject(stopped, 0), WAIT_OBJECT_0);
  CloseHandle(stopped);
  EXPECT_EQ(shot->Release(), 0u);

  HRESULT hr;
  // Float data is refused under its plain tag here and as an extensible subformat below, which are
  // two separate branches of CheckBufferFormat.
  WAVEFORMATEX floats = Pcm(2, 48000, 32);
  floats.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  EXPECT_EQ(Buffer(ds, 0, floats, 1, 0, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_BADFORMAT);
  WAVEFORMATEXTENSIBLE extensible{Pcm(2, 48000, 32), {32}, 3, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT};
  extensible.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  // 22 is the length of the extensible tail. A smaller number would fail as an invalid parameter
  // before the subformat is looked at.
  extensible.Format.cbSize = 22;
  EXPECT_EQ(Buffer(ds, 0, extensible.Format, 1, 0, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_BADFORMAT);
  WAVEFORMATEX ac3 = Pcm(2, 48000, 16);
  ac3.wFormatTag = 0x92;
  EXPECT_EQ(Buffer(ds, 0, ac3, 1, 0, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_BADFORMAT) << "pass-through only on the S/PDIF device";
  EXPECT_EQ(ds->Release(), 0u);

  // On the S/PDIF device it goes to the pass-through pin.
  const auto render = sim::ListAudioEndpoints(false);
  const auto spdif = std::find_if(render.begin(), render.end(),
                                  [](const sim::AudioEndpoint& e) { return e.formFactor == sim::kFormFactorSpdif; });
  ASSERT_NE(spdif, render.end());
  IDirectSound8* digital = nullptr;
  ASSERT_EQ(create8_(&spdif->deviceId, &digital, nullptr), DS_OK);
  ASSERT_EQ(digital->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  IDirectSoundBuffer* passThrough = Buffer(digital, 0, ac3, 0.1, 0, &hr);
  ASSERT_EQ(hr, DS_OK);
  DWORD location = 0;
  EXPECT_EQ(passThrough->GetStatus(&location), DS_OK);
  EXPECT_TRUE(location & DSBSTATUS_LOCHARDWARE);
  // The first pass-through buffer still holds the pin, so the second must fail for lack of one and
  // not because of its format.
  EXPECT_EQ(Buffer(digital, 0, ac3, 0.1, 0, &hr), nullptr) << "one pass-through instance";
  EXPECT_EQ(hr, DSERR_ALLOCATED);
  EXPECT_EQ(passThrough->Release(), 0u);
  EXPECT_EQ(digital->Release(), 0u);
}

// The free hardware count over processes, every pin taken, and the software mix.
TEST_F(DsoundTest, HardwareBuffersCountAndSoftwareBuffersMix) {
  IDirectSound8* ds = Device8();
  ASSERT_NE(ds, nullptr);
  // Read after the device was set up, so whatever the device itself takes is already out of the
  // count and the differences below come from later buffers.
  const DWORD free = FreeHardware(ds);
  ASSERT_GT(free, 2u);
  IDirectSoundBuffer* first = Buffer(ds, DSBCAPS_LOCHARDWARE, Pcm(1), 0.1, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FreeHardware(ds), free - 1);
  IDirectSoundBuffer* duplicate = nullptr;
  ASSERT_EQ(ds->DuplicateSoundBuffer(first, &duplicate), DS_OK);
  EXPECT_EQ(FreeHardware(ds), free - 2) << "a duplicate of a hardware buffer has a pin of its own";
  EXPECT_EQ(duplicate->Release(), 0u);
  // Releasing the duplicate must give back just its own pin; the original keeps its one.
  EXPECT_EQ(FreeHardware(ds), free - 1);
  PEPROCESS other = sim::CreateUserProcess("other.exe", true);
  {
    // Makes the other process current for this block, so its module load and its objects are
    // booked to it and not to the game.
    sim::ProcessScope scope(other);
    HMODULE module = LoadLibraryW(u"dsound.dll");
    auto create8 = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(module, MAKEINTRESOURCEA(11)));
    IDirectSound8* theirs = nullptr;
    ASSERT_EQ(create8(nullptr, &theirs, nullptr), DS_OK);
    ASSERT_EQ(theirs->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
    IDirectSoundBuffer* buffer = Buffer(theirs, DSBCAPS_LOCHARDWARE, Pcm(1), 0.1, 0);
    ASSERT_NE(buffer, nullptr);
    // One pin is the first buffer of the game. The other two are the other process's, and one of
    // those comes back as soon as its buffer is released.
    EXPECT_EQ(FreeHardware(ds), free - 3) << "their buffer and their mix pin";
    buffer->Release();
    EXPECT_EQ(FreeHardware(ds), free - 2);
    theirs->Release();
  }
  sim::EndUserProcess(other);
  EXPECT_EQ(FreeHardware(ds), free - 1);
  first->Release();
  EXPECT_EQ(FreeHardware(ds), free);

  std::vector<IDirectSoundBuffer*> taken;
  // Takes exactly as many buffers as the card reports free, which proves the number: each creation
  // must succeed and the next one must fail.
  for (DWORD i = 0; i < free; ++i) {
    taken.push_back(Buffer(ds, DSBCAPS_LOCHARDWARE, Pcm(1), 0.05, 0));
    ASSERT_NE(taken.back(), nullptr) << i;
  }
  EXPECT_EQ(FreeHardware(ds), 0u);
  HRESULT hr;
  EXPECT_EQ(Buffer(ds, DSBCAPS_LOCHARDWARE, Pcm(1), 0.1, 0, &hr), nullptr);
  EXPECT_EQ(hr, DSERR_ALLOCATED);
  // No location is asked for, so with all pins taken the buffer falls back to the software mix
  // instead of failing.
  IDirectSoundBuffer* soft = Buffer(ds, kControls, Pcm(1), 1, 1000);
  ASSERT_NE(soft, nullptr);
  DSBCAPS caps{sizeof caps};
  ASSERT_EQ(soft->GetCaps(&caps), DS_OK);
  EXPECT_TRUE(caps.dwFlags & DSBCAPS_LOCSOFTWARE);
  void* properties = nullptr;
  // A software buffer has no pin to carry property requests, so the interface is not offered,
  // unlike on the hardware buffer of the EAX test.
  EXPECT_EQ(soft->QueryInterface(IID_IKsPropertySet, &properties), E_NOINTERFACE);
  ASSERT_EQ(soft->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const Stereo mixed = Heard();
  EXPECT_GT(Db(mixed.left), -30.0);
  EXPECT_NEAR(sim::testing::ZeroCrossingHertz(mixed.left, kJackRate), 1000, 5);
  ASSERT_EQ(soft->SetVolume(-600), DS_OK);
  EXPECT_NEAR(Db(mixed.left) - Db(Heard().left), 6.0, 0.2);
  EXPECT_EQ(soft->Release(), 0u);
  for (IDirectSoundBuffer* buffer : taken) buffer->Release();
  EXPECT_EQ(ds->Release(), 0u);
}

// The device objects' forms, the knobs, and what the published calls answer.
TEST_F(DsoundTest, DeviceObjectsAnswerAsPublished) {
  IDirectSound* plain = nullptr;
  ASSERT_EQ(create_(nullptr, &plain, nullptr), DS_OK);
  EXPECT_TRUE(sim::dsound::IsStandInObject(plain));
  void* object = nullptr;
  // The object made by the older export must not offer the DirectSound8 interface, and its buffers
  // must not offer IDirectSoundBuffer8.
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSound8, &object), E_NOINTERFACE);
  EXPECT_EQ(plain->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
  DSCAPS caps{};
  // One byte short of the 96-byte record, to show that the size field is checked.
  caps.dwSize = 95;
  EXPECT_EQ(plain->GetCaps(&caps), DSERR_INVALIDPARAM);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(plain->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwMaxHwMixingAllBuffers, 65u);
  EXPECT_GE(caps.dwMaxSecondarySampleRate, 48000u);
  ASSERT_EQ(plain->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  IDirectSoundBuffer* buffer = Buffer(plain, 0, Pcm(1), 0.1, 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundBuffer8, &object), E_NOINTERFACE);
  EXPECT_EQ(buffer->Initialize(plain, nullptr), DSERR_ALREADYINITIALIZED);
  // The caller's reference is gone but the buffer's keeps the device alive; the release of the
  // buffer then lets both go, as the object count in TearDown confirms.
  EXPECT_EQ(plain->Release(), 1u) << "the buffer holds the device object";
  EXPECT_EQ(buffer->Release(), 0u);

  IDirectSound8* ds = Device8();
  ASSERT_NE(ds, nullptr);
  IDirectSoundBuffer* first = Buffer(ds, 0, Pcm(2), 0.1, 0);
  auto* buffer8 = QueryAs<IDirectSoundBuffer8>(first, IID_IDirectSoundBuffer8);
  // A buffer made without the effects flag refuses all three effect calls with the same code.
  EXPECT_EQ(buffer8->SetFX(0, nullptr, nullptr), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer8->AcquireResources(0, 0, nullptr), DSERR_CONTROLUNAVAIL);
  EXPECT_EQ(buffer8->GetObjectInPath(GUID{}, 0, IID_IUnknown, &object), DSERR_CONTROLUNAVAIL);
  buffer8->Release();
  first->Release();
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  IDirectSound8* none = nullptr;
  EXPECT_EQ(create8_(&unknown, &none, nullptr), DSERR_NODRIVER);
  IDirectSound8* byDefault = nullptr;
  EXPECT_EQ(create8_(&DSDEVID_DefaultPlayback, &byDefault, nullptr), DS_OK);
  ASSERT_NE(byDefault, nullptr);
  byDefault->Release();

  sim::dsound::SetDeviceBusy(true);
  EXPECT_EQ(create8_(nullptr, &none, nullptr), DSERR_ALLOCATED);
  sim::dsound::SetDeviceBusy(false);
  sim::dsound::SetRefuseSurroundConfigs(true);
  // The knob makes the surround layout fail while plain 5.1 still works, so the setting read back
  // must be the one that was accepted.
  EXPECT_EQ(ds->SetSpeakerConfig(DSSPEAKER_5POINT1_SURROUND), DSERR_INVALIDPARAM);
  EXPECT_EQ(ds->SetSpeakerConfig(DSSPEAKER_5POINT1), DS_OK);
  DWORD config = 0;
  EXPECT_EQ(ds->GetSpeakerConfig(&config), DS_OK);
  EXPECT_EQ(config, DSSPEAKER_5POINT1);
  // Six speakers give six low bits, 0x3F. Reading the node through a handle of its own shows that
  // the setting reached the driver and is not just remembered by the device object.
  EXPECT_EQ(DacChannelConfig(sim::ListAudioEndpoints(false).at(0).path), 0x3Fu) << "the 5.1 mask on node 6";
  EXPECT_EQ(ds->Release(), 0u);

  // Through COM: uninitialised until Initialize.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // Runs the module's own registration, so CoCreateInstance finds the class through the keys that
  // DllRegisterServer writes.
  ASSERT_EQ(sim::RegisterServer(kDirectSoundModulePath), S_OK);
  IDirectSound8* made = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                             reinterpret_cast<void**>(&made)),
            S_OK);
  // An object from the class factory has no device behind it yet, so calls fail until Initialize,
  // which works once.
  EXPECT_EQ(made->GetCaps(&caps), DSERR_UNINITIALIZED);
  EXPECT_EQ(made->Initialize(nullptr), DS_OK);
  EXPECT_EQ(made->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
  EXPECT_EQ(made->Release(), 0u);
  CoUninitialize();

  // The extra device is the topology filter, which has no feature record.
  sim::dsound::SetExtraTopologyDevice(true);
  const Enumerated list = EnumerateDevices();
  const size_t renders = sim::ListAudioEndpoints(false).size();
  ASSERT_GT(list.records.size(), renders);
  RvFeatureFlags record;
  // The extra device stands right behind the render endpoints, so its index equals their number,
  // which the endpoint list reports without it.
  EXPECT_FALSE(dsound_test::FeatureRecordAt(game_, Widen(list.paths[renders]), &record));
}

// Through the buffer's property set, before Play: the EAX 2.0 environment by index gives each click its
// row's decay at the jack; room -10000 takes the voice's reverberation away.
TEST_F(DsoundTest, EaxThroughTheBuffersPropertySet) {
  IDirectSound8* ds = Device8();
  ASSERT_NE(ds, nullptr);
  // The buffer is 10 s long with a click in the middle of each 5 s half, so each click has 2.5 s
  // in which to die away before the next half starts.
  constexpr double kEvery = 5;
  const WAVEFORMATEX format = Pcm(1);
  IDirectSoundBuffer* buffer = Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, format, 2 * kEvery, 0);
  ASSERT_NE(buffer, nullptr);
  // The period is 110250 frames and the click is at remainder 55125, so the clicks fall at 2.5 s
  // and 7.5 s.
  Fill(buffer, format, [&](size_t n) { return n % size_t(kEvery * kRate) == size_t(kEvery * kRate / 2) ? 1.0 : 0.0; });
  auto* spatial = QueryAs<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
  ASSERT_EQ(spatial->SetPosition(0, 0, 1, DS3D_IMMEDIATE), DS_OK);
  auto* properties = QueryAs<IKsPropertySet>(buffer, IID_IKsPropertySet);
  ULONG support = 0;
  EXPECT_EQ(properties->QuerySupport(DSPROPSETID_EAX20_ListenerProperties, 1, &support), S_OK);
  EXPECT_EQ(support, KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET);
  EXPECT_EQ(properties->QuerySupport(I3DL2_ListenerProperties, 1, &support), E_NOTIMPL);
  constexpr ULONG kStoneRoom = 5, kEnvironmentId = 11, kRoomId = 4;
  ULONG environment = kStoneRoom;
  // Set before Play, so the value must be kept and be in force when the first click sounds.
  ASSERT_EQ(properties->Set(DSPROPSETID_EAX20_ListenerProperties, kEnvironmentId, nullptr, 0, &environment,
                            sizeof environment),
            DS_OK);
  ULONG readBack = 0, returned = 0;
  EXPECT_EQ(properties->Get(DSPROPSETID_EAX20_ListenerProperties, kEnvironmentId, nullptr, 0, &readBack,
                            sizeof readBack, &returned),
            DS_OK);
  EXPECT_EQ(readBack, kStoneRoom);
  card_->ClearSpeaker();
  ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
  // Runs to the border between the halves: the first click has sounded with the environment's
  // reverberation, the second has yet to come.
  sim::RunFor(sim::Ms(5000));
  LONG room = -10000;
  // The top bit of the id marks a deferred setting, which must be accepted too. The second call,
  // without it, takes effect at once.
  ASSERT_EQ(properties->Set(DSPROPSETID_EAX20_BufferProperties, kRoomId | 0x80000000, nullptr, 0, &room, sizeof room),
            DS_OK);
  ASSERT_EQ(properties->Set(DSPROPSETID_EAX20_BufferProperties, kRoomId, nullptr, 0, &room, sizeof room), DS_OK);
  sim::RunFor(sim::Ms(5000));
  const Stereo heard = card_->Speaker();
  // Each stretch's click and its tail from 50 ms on.
  std::vector<std::vector<float>> tails;
  const size_t stretch = size_t(kEvery * kJackRate);
  for (size_t start = 0; start + stretch <= heard.left.size(); start += stretch) {
    // The loudest sample of the half is taken as the click, so the delay between buffer and jack
    // need not be known.
    size_t click = start;
    for (size_t n = start; n < start + stretch; ++n)
      if (std::fabs(heard.left[n]) > std::fabs(heard.left[click])) click = n;
    std::vector<float> tail;
    // Starts 48000 / 20 = 2400 samples, or 50 ms, after the click, to leave out the direct sound,
    // and stops 3 s after it or at the end of the recording. Values are scaled to 16-bit units,
    // which the limits below use.
    for (size_t n = click + kJackRate / 20; n < std::min(click + 3 * kJackRate, heard.left.size()); ++n)
      tail.push_back(float(heard.left[n] * 32768));
    tails.push_back(std::move(tail));
  }
  ASSERT_GE(tails.size(), 2u);
  const double decay = FxEax2EnvironmentRow(kStoneRoom).decayTime;
  // The decay time measured from the first tail must lie within a tenth of the one in the
  // environment's table row.
  EXPECT_NEAR(fxreverb::SchroederT60({tails[0]}, kJackRate), decay, 0.1 * decay);
  auto rms = [](const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return std::sqrt(sum / double(std::max<size_t>(x.size(), 1)));
  };
  EXPECT_GT(rms(tails[0]), 5.0);
  // The first tail must be clearly audible, above 5 units, so that the silence of the second shows
  // the effect of the room value and not a missing reverberation.
  EXPECT_LT(rms(tails[1]), 0.5) << "room -10000";
  properties->Release();
  spatial->Release();
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(ds->Release(), 0u);
}

// Full duplex: the capture buffer hears the microphone's tone.
TEST_F(DsoundTest, FullDuplexCapturesTheMicrophone) {
  card_->ToneAtMicrophones(1000);
  WAVEFORMATEX captureFormat = Pcm(2, 48000);
  // Both buffers hold 48000 frames of 4 bytes, one second each.
  DSCBUFFERDESC captureDesc{sizeof captureDesc, 0, 48000 * 4, 0, &captureFormat, 0, nullptr};
  WAVEFORMATEX renderFormat = Pcm(2, 48000);
  DSBUFFERDESC renderDesc{sizeof renderDesc, 0, 48000 * 4, 0, &renderFormat, {}};
  IDirectSoundFullDuplex* duplex = nullptr;
  IDirectSoundCaptureBuffer8* capture = nullptr;
  IDirectSoundBuffer8* render = nullptr;
  ASSERT_EQ(duplex_(nullptr, nullptr, &captureDesc, &renderDesc, nullptr, DSSCL_PRIORITY, &duplex, &capture, &render,
                    nullptr),
            DS_OK);
  ASSERT_EQ(capture->Start(DSCBSTART_LOOPING), DS_OK);
  // Less than the buffer's one second, so the capture has not wrapped and the bytes from 0 up to
  // the position are one unbroken recording.
  sim::RunFor(sim::Ms(700));
  DWORD status = 0;
  EXPECT_EQ(capture->GetStatus(&status), DS_OK);
  EXPECT_TRUE(status & DSCBSTATUS_CAPTURING);
  DWORD at = 0;
  EXPECT_EQ(capture->GetCurrentPosition(&at, nullptr), DS_OK);
  // 700 ms would be 134400 bytes; the limit of 96000, half a second, leaves room for the start of
  // the stream.
  EXPECT_GT(at, 48000u * 4 / 2);
  ASSERT_EQ(capture->Stop(), DS_OK);
  void* first = nullptr;
  DWORD bytes = 0;
  // The region does not wrap, so the second pointer can be null; a wrapping region would need it.
  ASSERT_EQ(capture->Lock(0, at, &first, &bytes, nullptr, nullptr, 0), DS_OK);
  std::vector<double> left;
  const auto* samples = static_cast<const SHORT*>(first);
  // Skips the first fifth of a second, 9600 frames, while the input settles. A frame is two
  // samples, so index 2 * n is the left one.
  for (DWORD n = 48000 / 5; n < bytes / 4; ++n) left.push_back(samples[2 * n] / 32768.0);
  EXPECT_GT(Db(left), -40.0);
  EXPECT_NEAR(sim::testing::ZeroCrossingHertz(left, 48000), 1000, 10);
  capture->Unlock(first, bytes, nullptr, 0);
  EXPECT_EQ(capture->Release(), 0u);
  EXPECT_EQ(render->Release(), 0u);
  EXPECT_EQ(duplex->Release(), 0u);
}

// A process that ends holding playing buffers leaves no pin, thread or object behind.
TEST_F(DsoundTest, AProcessEndingWithLiveObjectsLeavesNothing) {
  PEPROCESS other = sim::CreateUserProcess("leaky.exe", true);
  {
    // The scope ends before time runs, so the buffers play on while their process is not the
    // current one.
    sim::ProcessScope scope(other);
    HMODULE module = LoadLibraryW(u"dsound.dll");
    auto create8 = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(module, "DirectSoundCreate8"));
    IDirectSound8* ds = nullptr;
    ASSERT_EQ(create8(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    IDirectSoundBuffer* buffer = Buffer(ds, DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, Pcm(1), 1, 1000);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // One hardware and one software buffer, so that both a pin of a buffer's own and the shared
    // mix are open when the process ends.
    IDirectSoundBuffer* soft = Buffer(ds, DSBCAPS_LOCSOFTWARE, Pcm(2), 1, 500);
    ASSERT_EQ(soft->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  }
  sim::RunFor(sim::Ms(100));
  // The game process has made no device in this test, so these counts belong to the other process
  // alone.
  EXPECT_EQ(sim::dsound::OpenPins(), 2) << "the hardware buffer and the mix";
  EXPECT_EQ(sim::dsound::FeederThreads(), 1);
  // Nothing was released or unloaded by hand: ending the process must bring about the module's
  // detach, which abandons and deletes what is left.
  sim::EndUserProcess(other);
  EXPECT_EQ(sim::dsound::OpenPins(), 0);
  EXPECT_EQ(sim::dsound::FeederThreads(), 0);
  EXPECT_EQ(sim::dsound::LiveObjects(), 0);
}

}  // namespace
