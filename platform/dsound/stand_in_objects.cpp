// What every object of the stand-in shares: its count and process, the tear-down at a process's end, the
// machine clock, the device list and the format rules.
#include <algorithm>
#include <cstring>

#include "platform/base/wstring.h"
#include "platform/dsound/dsound_objects.h"
#include "platform/dsound/dsound_sim.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/clock.h"

namespace dsound {
namespace {

// Keeps a list of every live object with the process that made it, and from that list counts a
// process's objects or destroys them when the process goes. Constructor and destructor add and
// remove the object under one mutex, which also guards the flag that is up while objects are being
// abandoned. The rest are helpers for the object classes: the performance clock, the device list
// and the choice of a default device, the check and copying of formats, and the splitting of a
// lock on a ring buffer.
struct Registry {
  std::mutex lock;
  std::vector<StandInObject*> objects;
  bool abandoning = false;
};

// An object, not a leaked pointer: each process's instance of the module is unloaded at its end, and a
// pointer kept only in the unloaded image would leave the registry unreachable.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

// The owner is the process current at construction and is what the tear-down matches later, so an
// object must be made while its own process is current.
StandInObject::StandInObject() : process_(PsGetCurrentProcess()) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.objects.push_back(this);
  sim::dsound::ObjectCreated(this);
}

StandInObject::~StandInObject() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::erase(registry.objects, this);
  sim::dsound::ObjectDestroyed(this);
}

void StandInObject::Expose(const void* interfacePointer) { sim::dsound::AddInterface(this, interfacePointer); }

// Destroys the objects of one process, or of all processes when given null. The list is copied
// under the lock and worked through without it, because each destructor takes the same
// non-recursive mutex and would deadlock.
void AbandonProcessObjects(PEPROCESS process) {
  Registry& registry = TheRegistry();
  std::vector<StandInObject*> left;
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    for (StandInObject* object : registry.objects)
      if (!process || object->Process() == process) left.push_back(object);
    registry.abandoning = !left.empty();
  }
  // Every object is abandoned before the first is deleted, so no Abandon call meets an object that
  // this loop has already freed.
  for (StandInObject* object : left) object->Abandon();
  for (StandInObject* object : left) delete object;
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.abandoning = false;
}

bool Abandoning() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.abandoning;
}

size_t ProcessObjects(PEPROCESS process) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return size_t(std::count_if(registry.objects.begin(), registry.objects.end(),
                              [&](const StandInObject* object) { return object->Process() == process; }));
}

LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Divides a difference of Ticks into seconds: at 10,000,000 per second, 200,000 ticks are 0.02 s.
double TicksPerSecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(frequency.QuadPart);
}

// The optional topology device is appended behind the render endpoints, so it becomes the first
// device just when there is no real one. Its name is the part of the path after the last
// backslash.
std::vector<sim::AudioEndpoint> DeviceList(bool capture) {
  std::vector<sim::AudioEndpoint> devices = sim::ListAudioEndpoints(capture);
  if (!capture && sim::dsound::ExtraTopologyDevice()) {
    sim::AudioEndpoint extra;
    const std::vector<std::u16string> topology = sim::InterfacePaths(KSCATEGORY_TOPOLOGY);
    if (!topology.empty()) {
      extra.path = topology.front();
      extra.reference = extra.path.substr(extra.path.find_last_of(u'\\') + 1);
      extra.name = extra.reference;
      extra.deviceId = sim::DeviceIdFromInterfacePath(extra.path);
      extra.formFactor = sim::kFormFactorUnknown;
      devices.push_back(extra);
    }
  }
  return devices;
}

// A null or zero id, or a default or default voice id of the asked flow, means the default device.
// Any other id must match a listed device exactly; otherwise the result is false and the endpoint
// is untouched.
bool FindDevice(const GUID* id, bool capture, sim::AudioEndpoint* endpoint) {
  const std::vector<sim::AudioEndpoint> devices = DeviceList(capture);
  if (devices.empty()) return false;
  const bool isDefault = !id || *id == GUID{} ||
                         *id == (capture ? DSDEVID_DefaultCapture : DSDEVID_DefaultPlayback) ||
                         *id == (capture ? DSDEVID_DefaultVoiceCapture : DSDEVID_DefaultVoicePlayback);
  // The default device is the system's default endpoint of the flow, else the first device.
  GUID wanted = isDefault ? devices.front().deviceId : *id;
  sim::SystemEndpoint chosen;
  if (isDefault && sim::DefaultSystemEndpoint(capture, &chosen)) {
    // The system's choice counts only if it is in the list; otherwise the first device set above
    // stands.
    for (const sim::AudioEndpoint& device : devices)
      if (device.deviceId == chosen.deviceId) wanted = chosen.deviceId;
  }
  for (const sim::AudioEndpoint& device : devices) {
    if (device.deviceId == wanted) {
      *endpoint = device;
      return true;
    }
  }
  return false;
}

// Accepts 8 or 16 bit PCM, plain or extensible, with 1 to 8 channels, and the pass-through tag for
// secondary buffers on an S/PDIF device. An unsupported kind of data gives DSERR_BADFORMAT,
// inconsistent numbers give DSERR_INVALIDPARAM.
HRESULT CheckBufferFormat(const WAVEFORMATEX* wave, bool spdif, bool primary) {
  if (!wave) return DSERR_INVALIDPARAM;
  WORD tag = wave->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The extensible tail is 22 bytes, so a smaller cbSize means the subformat may lie outside the
    // caller's memory and must not be read.
    if (wave->cbSize < 22) return DSERR_INVALIDPARAM;
    GUID subFormat;
    std::memcpy(&subFormat, reinterpret_cast<const BYTE*>(wave) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                sizeof subFormat);
    if (subFormat != KSDATAFORMAT_SUBTYPE_PCM) return DSERR_BADFORMAT;
    tag = WAVE_FORMAT_PCM;
  }
  constexpr WORD kAc3Spdif = 0x92;
  if (tag == kAc3Spdif) {
    if (!spdif || primary) return DSERR_BADFORMAT;
  } else if (tag != WAVE_FORMAT_PCM) {
    return DSERR_BADFORMAT;
  } else if (wave->wBitsPerSample != 8 && wave->wBitsPerSample != 16) {
    return DSERR_BADFORMAT;
  }
  if (wave->nChannels < 1 || wave->nChannels > 8 || wave->nSamplesPerSec < DSBFREQUENCY_MIN ||
      wave->nSamplesPerSec > DSBFREQUENCY_MAX || wave->nBlockAlign != wave->nChannels * wave->wBitsPerSample / 8)
    return DSERR_INVALIDPARAM;
  return DS_OK;
}

// With no output buffer this is a size query. A buffer that is too small is refused whole, with
// nothing copied and the written count left alone.
HRESULT CopyFormat(const std::vector<BYTE>& format, void* out, DWORD allocated, DWORD* written) {
  if (!out && !written) return DSERR_INVALIDPARAM;
  if (!out) {
    *written = DWORD(format.size());
    return DS_OK;
  }
  if (allocated < format.size()) return DSERR_INVALIDPARAM;
  std::memcpy(out, format.data(), format.size());
  if (written) *written = DWORD(format.size());
  return DS_OK;
}

// Splits a ring region into at most two pieces. With 100 bytes of data, offset 80 and 50 bytes
// asked, the first piece is 20 bytes at offset 80 and the second 30 bytes at the start.
HRESULT LockRegion(std::vector<BYTE>& data, DWORD offset, DWORD bytes, void** first, DWORD* firstBytes,
                   void** second, DWORD* secondBytes) {
  if (!first || !firstBytes) return DSERR_INVALIDPARAM;
  const DWORD size = DWORD(data.size());
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  const DWORD head = std::min(bytes, size - offset);
  // A caller without a second pointer could not learn of the wrapped part, so a region that wraps
  // is refused instead of shortened.
  if (!second && bytes > head) return DSERR_INVALIDPARAM;
  *first = data.data() + offset;
  *firstBytes = head;
  if (second) *second = bytes > head ? data.data() : nullptr;
  if (secondBytes) *secondBytes = bytes - head;
  return DS_OK;
}

}  // namespace dsound
