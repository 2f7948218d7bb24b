// The game itself: window, device object, voices, EAX and music (options in dsgame.h).
#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/gui/messages.h"
#include "platform/gui/window.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/clock.h"
#include "outside/dsgame/dsgame.h"
#include "platform/win32/com.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/module.h"
#include "platform/win32/sync.h"

namespace {

// Both formats follow from this rate: mono 16-bit takes 44100 bytes a second, stereo 88200. The
// average byte rate and block size in each must agree with its channels and bits.
constexpr DWORD kRate = 22050;
constexpr WAVEFORMATEX kMono{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
constexpr WAVEFORMATEX kStereo{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
constexpr DWORD kVoiceSeconds = 5, kVoiceToneFrom = 3;
constexpr ULONG kEax20EnvironmentId = 11;  // dwEnvironment of the listener record
constexpr ULONG kEax20BufferRoomId = 4, kEax20BufferOcclusionId = 9;

void Print(const std::string& line) { OutputDebugStringA((line + "\n").c_str()); }

// A voice's loop: a 10 ms knock at a quarter second, then, after the room has had time to ring out, a steady
// tone of its own pitch with soft edges.
void FillVoice(IDirectSoundBuffer* buffer, double hertz) {
  // Locking the entire buffer from offset 0 gives one unbroken block, so the second pointer and
  // size can be null. If the lock fails, the buffer is left as it was.
  void* first = nullptr;
  DWORD bytes = 0;
  if (FAILED(buffer->Lock(0, 0, &first, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) return;
  auto* samples = static_cast<SHORT*>(first);
  // For a five-second buffer count is 110250 samples; the knock covers samples 5512 to 5731, the
  // tone runs from 66150 to the end, and edge is 220 samples.
  const DWORD count = bytes / 2, knock = kRate / 4, toneFrom = kVoiceToneFrom * kRate, edge = kRate / 100;
  // The seed restarts at 1 on each call, so the voices share one knock and differ in their tone.
  ULONG noise = 1;
  for (DWORD n = 0; n < count; ++n) {
    double x = 0;
    if (n >= knock && n < knock + edge) {  // a burst of noise
      noise = noise * 1664525u + 1013904223u;
      // The top bit picks the sign, because the low bits of a generator that wraps at 32 bits
      // repeat after short cycles.
      x = noise & 0x80000000u ? 0.7 : -0.7;
    }
    if (n >= toneFrom) {
      // The smallest limit wins: the gain climbs from 0 to 1 over the first 220 samples of the
      // tone and falls to 1/220 on the last one, so neither its start nor the loop's return to
      // silence clicks.
      const double envelope = std::min({1.0, double(n - toneFrom) / edge, double(count - n) / edge});
      x = 0.25 * envelope * std::sin(2 * std::numbers::pi * hertz * n / kRate);
    }
    samples[n] = SHORT(std::lround(x * 32767));
  }
  buffer->Unlock(first, bytes, nullptr, 0);
}

// The music: a held chord of whole-hertz notes, so that each second of the buffer follows the last without
// a seam; a refill writes the half just played with what comes next.
void WriteMusic(IDirectSoundBuffer* buffer, DWORD offset, DWORD bytes) {
  void* part = nullptr;
  DWORD got = 0;
  // The range must be whole frames and end within the buffer, since a part that wrapped round
  // would need the second pointer. The loop goes by got, the size really locked.
  if (FAILED(buffer->Lock(offset, bytes, &part, &got, nullptr, nullptr, 0))) return;
  constexpr double kChord[] = {220, 277, 330};
  auto* frames = static_cast<SHORT*>(part);
  // The phase counts from the start of the buffer: offset 44100 gives frame 11025, half a second
  // in. A refill therefore writes the samples that half held before, and the halves keep joining.
  const DWORD first = offset / kStereo.nBlockAlign;
  for (DWORD n = 0; n < got / kStereo.nBlockAlign; ++n) {
    double left = 0, right = 0;
    for (size_t k = 0; k < std::size(kChord); ++k) {
      const double phase = 2 * std::numbers::pi * kChord[k] * double(first + n) / kRate;
      // Halving the top note on the left and the lowest on the right spreads the chord. Each side
      // sums to at most 2.5, so the factor 0.04 keeps peaks within a tenth of full scale.
      left += std::sin(phase) * (k == 2 ? 0.5 : 1.0);
      right += std::sin(phase) * (k == 0 ? 0.5 : 1.0);
    }
    frames[2 * n] = SHORT(std::lround(0.04 * left * 32767));
    frames[2 * n + 1] = SHORT(std::lround(0.04 * right * 32767));
  }
  buffer->Unlock(part, got, nullptr, 0);
}

// No message ends the run: nothing here posts WM_QUIT, and the play loop watches only the clock.
LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Sets up the window, then the device, then the buffers, and tears them down so that each object
// goes before what it depends on. Interfaces that could not be had stay null and are checked
// before use.
int RunGame(const DsGameOptions& options, HINSTANCE instance) {
  HWND window = nullptr;
  if (options.window) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = u"DsGameWindow";
    RegisterClassW(&windowClass);
    // The window is never shown: its style lacks WS_VISIBLE and nothing calls ShowWindow. It gives
    // SetCooperativeLevel a handle and the pump something to serve.
    window = CreateWindowExW(0, u"DsGameWindow", u"dsgame", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320,
                             240, nullptr, nullptr, instance, nullptr);
  }
  // The message pump runs once before the device is made, with or without a window, as a game's start-up does.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);

  // Any text other than these two, the default "null" included, passes a null GUID.
  const GUID* device = options.device == u"default" ? &DSDEVID_DefaultPlayback
                       : options.device == u"guidnull" ? &GUID_NULL
                                                      : nullptr;
  HMODULE dsound = LoadLibraryA("dsound.dll");
  IDirectSound8* ds = nullptr;
  HRESULT hr = E_FAIL;
  bool com = false;
  if (options.create == u"com") {
    // S_FALSE, for COM already initialized on this thread, counts as success too, and it needs its
    // own CoUninitialize just the same.
    com = SUCCEEDED(CoInitialize(nullptr));
    hr = CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                          reinterpret_cast<LPVOID*>(&ds));
    // An object from CoCreateInstance is not bound to a device yet; Initialize does what the two
    // create functions do by themselves.
    if (SUCCEEDED(hr)) hr = ds->Initialize(device);
  } else if (options.create == u"1") {
    auto create = reinterpret_cast<LPFNDIRECTSOUNDCREATE>(GetProcAddress(dsound, "DirectSoundCreate"));
    IDirectSound* plain = nullptr;
    hr = create ? create(device, &plain, nullptr) : E_FAIL;
    if (SUCCEEDED(hr)) {
      // On success ds holds its own reference and plain's is dropped; on failure plain's reference
      // passes to ds. Either way one Release at the end is enough. A refused query is no device
      // failure, so hr goes back to DS_OK.
      hr = plain->QueryInterface(IID_IDirectSound8, reinterpret_cast<LPVOID*>(&ds));
      if (FAILED(hr)) ds = static_cast<IDirectSound8*>(plain);  // a first-generation object serves as well
      else plain->Release();
      hr = DS_OK;
    }
  } else {
    auto create = reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(dsound, "DirectSoundCreate8"));
    hr = create ? create(device, &ds, nullptr) : E_FAIL;
  }
  std::string eax = "none";
  DWORD freeHardware = 0;
  if (SUCCEEDED(hr) && ds) {
    ds->SetCooperativeLevel(window, DSSCL_PRIORITY);
    DSCAPS caps{};
    // GetCaps needs the size filled in beforehand. It is asked before any voice exists, so the
    // printed count shows what was free before this program took its share.
    caps.dwSize = sizeof(caps);
    ds->GetCaps(&caps);
    freeHardware = caps.dwFreeHw3DAllBuffers;

    // A primary buffer is described with no size and no format. It is made here for its listener,
    // which commits the voices' positions.
    DSBUFFERDESC primaryDesc{sizeof(primaryDesc), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;
    if (SUCCEEDED(ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr)))
      primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<LPVOID*>(&listener));

    std::vector<IDirectSoundBuffer*> voices;
    std::vector<IDirectSound3DBuffer*> spatial;
    for (int v = 0; v < options.voices; ++v) {
      DSBUFFERDESC desc{sizeof(desc), DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE, kVoiceSeconds * kRate * 2, 0,
                        const_cast<WAVEFORMATEX*>(&kMono), {}};
      IDirectSoundBuffer* buffer = nullptr;
      // Hardware buffers can run out. The voices made so far play on, and the exit code stays 0.
      if (FAILED(ds->CreateSoundBuffer(&desc, &buffer, nullptr))) break;
      // Voice 0 sounds at 1000 Hz and voice 3 at 1300 Hz; even a 64th, at 7300 Hz, stays below
      // half the sample rate.
      FillVoice(buffer, 1000.0 + 100.0 * v);
      IDirectSound3DBuffer* position = nullptr;
      // A voice without this interface still gets a null entry in spatial, so that both vectors
      // keep the same index for the same voice.
      buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<LPVOID*>(&position));
      IKsPropertySet* properties = nullptr;
      if (SUCCEEDED(buffer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<LPVOID*>(&properties)))) {
        ULONG support = 0;
        // EAX 2.0 is tried first and 1.0 only when its set cannot be written. Listener properties
        // are reached through a voice's buffer, so each voice sets the same environment again.
        if (SUCCEEDED(properties->QuerySupport(DSPROPSETID_EAX20_ListenerProperties,
                                               DSPROPERTY_EAX20LISTENER_ALLPARAMETERS, &support)) &&
            (support & KSPROPERTY_SUPPORT_SET)) {
          if (options.environment) {
            ULONG environment = *options.environment;
            properties->Set(DSPROPSETID_EAX20_ListenerProperties, kEax20EnvironmentId, nullptr, 0, &environment,
                            sizeof(environment));
          }
          // The voice's full share of the room, nothing in the way; without an environment it stays dry.
          LONG room = options.environment ? 0 : -10000, occlusion = 0;
          properties->Set(DSPROPSETID_EAX20_BufferProperties, kEax20BufferRoomId, nullptr, 0, &room, sizeof(room));
          properties->Set(DSPROPSETID_EAX20_BufferProperties, kEax20BufferOcclusionId, nullptr, 0, &occlusion,
                          sizeof(occlusion));
          eax = "2.0";
        } else if (SUCCEEDED(properties->QuerySupport(DSPROPSETID_EAX_ReverbProperties, 0, &support)) &&
                   (support & KSPROPERTY_SUPPORT_SET)) {
          if (options.environment) {
            ULONG environment = *options.environment;
            properties->Set(DSPROPSETID_EAX_ReverbProperties, DSPROPERTY_EAX_ENVIRONMENT, nullptr, 0, &environment,
                            sizeof(environment));
          }
          eax = "1.0";
        }
        properties->Release();
      }
      buffer->Play(0, 0, DSBPLAY_LOOPING);
      voices.push_back(buffer);
      spatial.push_back(position);
    }

    // Music: a 2D stereo buffer of two halves, each refilled when the play cursor leaves it.
    DSBUFFERDESC musicDesc{sizeof(musicDesc), DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2,
                           kRate * 4, 0, const_cast<WAVEFORMATEX*>(&kStereo), {}};
    IDirectSoundBuffer* music = nullptr;
    // Auto-reset events: a wait that returns one also clears it, so each mark leads to one refill.
    // An event's index is that of the half whose start it marks.
    HANDLE halves[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    if (SUCCEEDED(ds->CreateSoundBuffer(&musicDesc, &music, nullptr))) {
      IDirectSoundNotify* notify = nullptr;
      if (SUCCEEDED(music->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<LPVOID*>(&notify)))) {
        DSBPOSITIONNOTIFY marks[2] = {{0, halves[0]}, {kRate * 2, halves[1]}};
        // Positions can only be set while the buffer is stopped, so this comes before Play.
        notify->SetNotificationPositions(2, marks);
        notify->Release();
      }
      // Both halves are filled before playback, as the first refill comes only once the cursor has
      // crossed a mark.
      WriteMusic(music, 0, kRate * 4);
      music->Play(0, 0, DSBPLAY_LOOPING);
    }

    const DWORD start = GetTickCount();
    const double radians = options.angle * std::numbers::pi / 180;
    // The unsigned difference survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // With a time of 0 the body never runs.
    for (DWORD step = 0; GetTickCount() - start < options.time; ++step) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      // The voices stand evenly round the listener, the first at the chosen angle.
      for (size_t v = 0; v < spatial.size(); ++v) {
        if (!spatial[v]) continue;
        // Dividing by the voices really made keeps the circle even when fewer were granted. With
        // four voices and -90 degrees, voice 0 stands at x = -1, z = 0 (left) and voice 1 at x =
        // 0, z = 1 (ahead).
        const double at = radians + 2 * std::numbers::pi * double(v) / double(spatial.size());
        spatial[v]->SetPosition(float(std::sin(at)), 0, float(std::cos(at)), DS3D_DEFERRED);
      }
      if (listener) listener->CommitDeferredSettings();
      // A timeout of 0 only polls. With no event set the result is WAIT_TIMEOUT, which is above 1
      // and skips the refill. A half lasts 500 ms, so a poll about every 20 ms leaves ample time.
      const DWORD signalled = WaitForMultipleObjects(2, halves, FALSE, 0);
      // Event 0 means the cursor is at the start, so the second half (offset 44100) has just been
      // played; event 1 gives offset 0.
      if (music && signalled < 2) WriteMusic(music, (1 - signalled) * kRate * 2, kRate * 2);
      Sleep(20);
    }
    if (music) {
      // Music stops before its events are closed below, as a playing buffer would go on signalling
      // them.
      music->Stop();
      music->Release();
    }
    for (HANDLE event : halves) CloseHandle(event);
    for (size_t v = 0; v < voices.size(); ++v) {
      voices[v]->Stop();
      if (spatial[v]) spatial[v]->Release();
      voices[v]->Release();
    }
    if (listener) listener->Release();
    if (primary) primary->Release();
    ds->Release();
  }
  // COM and the library go only after the last Release, because the objects' code lives in that
  // library.
  if (com) CoUninitialize();
  if (dsound) FreeLibrary(dsound);
  if (window) DestroyWindow(window);
  // Each option names the default playback device, in one of the three ways a game can.
  const std::string asked = options.device == u"default"    ? "the default device (DSDEVID_DefaultPlayback)"
                             : options.device == u"guidnull" ? "the default device (GUID_NULL)"
                                                             : "the default device (no GUID)";
  // A failed device prints for example "dsgame: the default device (no GUID) failed, free hardware
  // buffers 0, EAX none".
  Print("dsgame: " + asked + (SUCCEEDED(hr) ? "" : " failed") +
        ", free hardware buffers " + std::to_string(freeHardware) + ", EAX " + eax);
  return SUCCEEDED(hr) ? 0 : 1;
}
