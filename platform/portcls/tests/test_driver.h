// A small adapter driver on port-class for the tests: one wave-cyclic subdevice "Wave" and one topology
// subdevice "Topo" wired by a physical connection, an adapter object with power management, and a stream
// whose "hardware" moves through its cyclic buffer on a 10 ms timer. Everything it is asked is recorded.
//
// Wave filter: pin 0 render sink (PCM, 1-2 channels, 8-24 bits, 44.1-48 kHz, 2 instances), pin 1 bridge
// out, pin 2 capture sink (PCM, same range, 1 instance), pin 3 bridge in, pin 4 pass-through render sink
// (AC-3 over S/PDIF, 2 channels, 16 bits, 48 kHz, 1 instance). Node 0 volume (get, set and basic support of
// KSPROPERTY_AUDIO_VOLUMELEVEL; the control-change event), node 1 ADC. Filter items of kTestSet: id 1 get
// only, id 2 get and set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/hdaudio/bus_driver.h"
#include "platform/machine/machine_directory.h"
#include "platform/portcls/pnp.h"
#include "platform/portcls/portcls.h"

namespace pctest {

// {0B5A7C2E-3D11-4F60-8E21-6A9C4B3D2E10}
inline constexpr GUID kTestSet = {
    0x0B5A7C2E, 0x3D11, 0x4F60, {0x8E, 0x21, 0x6A, 0x9C, 0x4B, 0x3D, 0x2E, 0x10}};
inline constexpr ULONG kGetOnlyId = 1;
inline constexpr ULONG kGetSetId = 2;
inline constexpr ULONG kGetOnlyAnswer = 0x12345678;

inline constexpr ULONG kRenderPin = 0;
inline constexpr ULONG kCapturePin = 2;
inline constexpr ULONG kPassThroughPin = 4;
inline constexpr ULONG kVolumeNode = 0;
inline constexpr ULONG kStreamPeriodMs = 10;

// A property handler call as the test driver saw it.
struct PropertyCall {
  bool filter;  // the filter table (else a node table)
  ULONG id;
  ULONG node;
  ULONG verb;
  ULONG instanceSize;
  LONG channel;  // first ULONG of the instance, -1 without one
  ULONG valueSize;
  bool minorTarget;  // came on a pin
};

struct Recorder {
  std::vector<std::string> log;  // "adapter D3", "wave D0", "stream RUN", "new stream 0" ...
  std::vector<PropertyCall> properties;
  int newStreamCalls = 0;
  std::vector<KSSTATE> states;       // every SetState of every stream
  std::vector<BYTE> played;          // render bytes the hardware went past, in order
  std::vector<BYTE> produced;        // capture bytes the hardware wrote, in order
  PPORTEVENTS waveEvents = nullptr;  // the wave port's events (no reference)
  PUNKNOWN wavePort = nullptr;       // no reference
  PUNKNOWN topologyPort = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  // Knobs.
  int refuseState = -1;  // a stream's SetState to this state fails
  NTSTATUS queryPowerStatus = STATUS_SUCCESS;
  int startCount = 0;
};
Recorder& Rec();

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// Creates a wave miniport (its non-delegating unknown, one reference). `brokenConnection` makes its
// descriptor name a node it does not have.
NTSTATUS CreateWaveMiniport(PUNKNOWN* unknown, bool brokenConnection = false);

// The machine, the PnP manager's node of the test driver, and the audio client's view. Removal and the pool
// check are the test's to do.
class Machine {
 public:
  Machine();
  // The test driver's device as `device` describes it (instance id, hardware ids, bus interface answer).
  explicit Machine(sim::PhysicalDeviceSettings device);
  ~Machine();
  sim::DeviceNode& Node() { return *node_; }
  PDEVICE_OBJECT Fdo() { return node_->FunctionalDevice(); }

 private:
  std::unique_ptr<sim::MachineDirectory> directory_;
  std::unique_ptr<sim::DeviceNode> node_;
};

// A user-mode client of the filters: its own process, filters opened by reference string, KS requests.
class UserClient {
 public:
  UserClient();
  ~UserClient();
  PEPROCESS Process() const { return process_; }
  // Opens the present interface of `category` with that reference string; null when there is none.
  HANDLE OpenFilter(const GUID& category, const std::u16string& reference);
  // IOCTL_KS_PROPERTY with `request` (any record) and a value buffer; *returned gets the bytes reported.
  NTSTATUS Property(HANDLE handle, const void* request, ULONG requestSize, void* value, ULONG valueSize,
                    ULONG* returned = nullptr);
  NTSTATUS Control(HANDLE handle, ULONG code, void* input, ULONG inputSize, void* output, ULONG outputSize,
                   ULONG* returned = nullptr);
  NTSTATUS Close(HANDLE handle);

 private:
  PEPROCESS process_;
};

inline const std::vector<std::u16string> kHardwareIds = {
    u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001&SUBSYS_1A2B0100", u"HDAUDIO\\FUNC_01&VEN_1A2B&DEV_0001"};

}  // namespace pctest
