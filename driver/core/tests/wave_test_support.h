// Shared by the wave filter tests: the driver booted with its own miniports while the wave miniports it
// makes are recorded, format builders, the engine started as the first render stream starts it, a test
// voice that plays a ramp into the engine's main mix, and a recorder at the jacks of a converter.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/stream_engine_interface.h"
#include "driver/core/tests/core_test_machine.h"
#include "driver/core/wave_miniport.h"
#include "driver/engine/fx_node.h"
#include "platform/hw/audio_io.h"
#include "platform/portcls/audio_client.h"

namespace wave_test {

// The wave miniports of the last boot, by endpoint (no references).
std::vector<CKernelLibWaveCyclic*>& Filters();
// Boots the driver on the card's full fixture (or the codec and board `setup` names); the caller resets
// the creators after the machine goes.
std::unique_ptr<core_test::CoreMachine> BootWithRecordedFilters(core_test::MachineSetup setup = {});

WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD container, WORD valid,
                                const GUID& subFormat = KSDATAFORMAT_SUBTYPE_PCM);
WAVEFORMATEXTENSIBLE Plain(WORD channels, DWORD rate, WORD bits);

// Makes `format` the filter's and starts its engine at that rate and sample type, under the set-up scope.
NTSTATUS StartEngine(CKernelLibWaveCyclic* filter, const WAVEFORMATEXTENSIBLE& format);
void StopEngine(CKernelLibWaveCyclic* filter);

// Sample n of the ramp on the left channel; the right one carries its negation.
LONG RampValue(ULONG n);

// A producer on a pull interface that keeps the node it is connected to.
class PullSource : public CFxUnknown, public CFxForwardingInterface<PullSource, IFxPull> {
 public:
  PullSource() : CFxUnknown(nullptr) {}
  ~PullSource() override;
  NTSTATUS Connect(IFxNode* node) override;

  IFxNode* consumer = nullptr;  // referenced

 protected:
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** result) override;
};

// A voice on the engine's main mix: the ramp on the front pair only; `consumer` is its link.
class RampVoice final : public PullSource {
 public:
  NTSTATUS PullStereo(float* left, float* right, ULONG* flag, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullQuad(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*, ULONG*,
                    ULONG frames, ULONG firstPass) override;
  NTSTATUS PullSix(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*, ULONG*, float*,
                   float*, ULONG*, ULONG frames, ULONG firstPass) override;
  NTSTATUS PullEight(float* frontLeft, float* frontRight, ULONG* frontFlag, float*, float*, ULONG*, float*,
                     float*, ULONG*, float*, float*, ULONG*, ULONG frames, ULONG firstPass) override;

  ULONG position = 0;
};
// Connected and started; the caller holds one reference.
RampVoice* ConnectRampVoice(CKernelLibWaveCyclic* filter, ULONG rate);

// An application's stream on the filter's pin `pin` in `format` (a sim::MakeAudioFormat record), the filter
// found by its subdevice name.
sim::AudioClientOptions ClientOptions(CKernelLibWaveCyclic* filter, std::vector<BYTE> format, ULONG pin = 0);

// The left channel of interleaved 16-bit stereo, full scale 1.0.
std::vector<float> LeftChannel16(const std::vector<BYTE>& data);

// The left channel of interleaved 16- or 32-bit samples in `format`, full scale 1.0.
std::vector<float> LeftChannel(const sim::hw::PcmFormat& format, const std::vector<BYTE>& data);

// The energy of the first two channels of interleaved 16- or 32-bit samples in `format` (a 16-bit sample
// counted as it stands, a 32-bit one in 16.16).
std::pair<double, double> StereoEnergy(const sim::hw::PcmFormat& format, const std::vector<BYTE>& data);

// A memory recorder at the first pin the converter feeds.
std::shared_ptr<sim::hw::MemoryRecorder> RecordConverter(core_test::CoreMachine& machine, UCHAR converter);

// Plays a tone of a tenth of full scale on the endpoint whose wave filter has `reference`, as an application
// in 48 kHz 16-bit stereo, for `ms` of machine time; the RMS level in dB full scale at the jack of
// `converter` over the last half (-300 when no stream opens).
double ToneLevelAtJack(core_test::CoreMachine& machine, const std::u16string& reference, UCHAR converter,
                       double hertz, int ms);

// A stream-engine client that counts the render regions it is handed.
struct FrameCounter {
  static void Callback(PVOID context, PVOID frame, PVOID);
  StreamClient* client = nullptr;
  ULONG regions = 0;
};
// With a reference.
ICyclicStreamControl* ControlOf(IStreamEngine* engine);

// IOCTL_KS_PROPERTY with a property of the private set on `handle`, sent from `process`.
NTSTATUS PrivateRequest(HANDLE handle, PEPROCESS process, ULONG id, ULONG verb, void* value, ULONG size);

// A handle on a filter's device interface of `category`, opened from user mode in `process`, as an
// application opens it for its property requests.
class UserModeFilter {
 public:
  UserModeFilter(CKernelLibWaveCyclic* filter, const GUID& category, PEPROCESS process);
  ~UserModeFilter();
  UserModeFilter(const UserModeFilter&) = delete;
  UserModeFilter& operator=(const UserModeFilter&) = delete;

  bool IsOpen() const { return handle_ != nullptr; }
  // IOCTL_KS_PROPERTY with a property of the private set.
  NTSTATUS Private(ULONG id, ULONG verb, void* value, ULONG size) {
    return PrivateRequest(handle_, process_, id, verb, value, size);
  }
  // The filter's subdevice name, which an audio client opens.
  const std::u16string& Name() const { return name_; }

 private:
  PEPROCESS process_;
  HANDLE handle_ = nullptr;
  std::u16string name_;
};

}  // namespace wave_test
