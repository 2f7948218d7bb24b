/*
 * Answers the host's ASIO calls by passing them to one opened CAsioDevice and turning its failures
 * into ASIO error codes. init opens every present device interface it can and selects the first.
 * Until then device_ is null, and calls that need the device report an error, while stop and
 * disposeBuffers succeed without doing anything. Channel numbers from the host are checked against
 * freshly read counts before they reach the device.
 */
#include "asio/asio_driver.h"

#include "asio/ctrl_panel_dlg.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/error.h"
#include "platform/win32/setupapi.h"

namespace {

constexpr char kBuiltInDriverName[] = "Orlo Pirel Tessary ASIO device";
constexpr char kOpenFailureText[] = "ASIO Driver open Failure!";
constexpr char kClockSourceName[] = "Internal";
// getDriverName receives no buffer length, so this is the room it assumes the host provides,
// terminator included.
constexpr size_t kDriverNameBytes = 32;

// Cuts the text to fit and terminates it. The size must be at least 1, since size - 1 would wrap
// at 0.
void CopyText(char* out, const char* text, size_t size) {
  const size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, length);
  out[length] = 0;
}

}  // namespace

CAsioDriver::CAsioDriver(IUnknown* outer) : CUnknownBase(outer) {}

// The buffers are disposed of before the devices are closed, because Close does not free the
// records. Only device_ can have buffers; the other devices in the list were merely opened.
CAsioDriver::~CAsioDriver() {
  stop();
  disposeBuffers();
  while (!devices_.empty()) {
    CAsioDevice* device = devices_.front();
    devices_.pop_front();
    device->Close();
  }
  device_ = nullptr;
}

HRESULT CAsioDriver::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == CLSID_ASIO_DRIVER) {
    if (!object) return E_POINTER;
    *object = static_cast<IASIO*>(this);
    // The cast picks the IASIO part of the object, whose address can differ from that of the other
    // base. Its AddRef forwards to OuterAddRef, so the reference is counted where the host will
    // later release it.
    static_cast<IASIO*>(this)->AddRef();
    return S_OK;
  }
  return CUnknownBase::NonDelegatingQueryInterface(iid, object);
}

// Succeeds at once when repeated after a success, while a failed call can be tried again.
ASIOBool CAsioDriver::init(void*) {
  if (initialised_) return ASIOTrue;
  // Set before the search, so every failing return below leaves a message for getErrorMessage.
  CopyText(errorText_, kOpenFailureText, sizeof errorText_);
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_ASIO_PRIVATE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return ASIOFalse;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // The enumeration has no count to ask for; the loop ends when the call fails past the last
    // interface.
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_ASIO_PRIVATE, index, &data)) break;
    DWORD required = 0;
    // Called without a buffer to learn the size, so its failure is expected and only required
    // matters. An entry that reports too small a size is skipped.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<uint8_t> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // SetupAPI expects the size of the fixed structure here, not that of the whole buffer with the
    // path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) continue;
    auto* device = new (std::nothrow) CAsioDevice;
    if (!device) break;
    // A device that fails to open is closed too, which releases what Open had acquired and deletes
    // the object.
    if (device->Open(detail->DevicePath))
      devices_.push_back(device);
    else
      device->Close();
  }
  SetupDiDestroyDeviceInfoList(set);
  if (devices_.empty()) return ASIOFalse;
  initialised_ = true;
  device_ = devices_.front();
  return ASIOTrue;
}

void CAsioDriver::getDriverName(char* name) {
  if (!name) return;
  // Falls back to the built-in name when there is no device or the driver does not supply one.
  if (!device_ || !device_->GetDeviceName(name, kDriverNameBytes))
    CopyText(name, kBuiltInDriverName, kDriverNameBytes);
}

int32_t CAsioDriver::getDriverVersion() { return 1; }

void CAsioDriver::getErrorMessage(char* string) {
  // Only the text: hosts pass buffers shorter than the field.
  if (string) std::memcpy(string, errorText_, std::strlen(errorText_) + 1);
}

ASIOError CAsioDriver::start() { return device_ && device_->Start() ? ASE_OK : ASE_NotPresent; }

// Reports success even without a device or when the driver refuses, which lets the destructor and
// disposeBuffers call it unconditionally.
ASIOError CAsioDriver::stop() {
  if (device_) device_->Stop();
  return ASE_OK;
}

ASIOError CAsioDriver::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
  if (!device_ || !device_->GetChannels()) return ASE_NotPresent;
  if (numInputChannels) *numInputChannels = int32_t(device_->InputChannels());
  if (numOutputChannels) *numOutputChannels = int32_t(device_->OutputChannels());
  return ASE_OK;
}

ASIOError CAsioDriver::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
  AsioLatencies latencies{};
  uint32_t returned = 0;
  if (!device_ || !device_->Control(IOCTL_ASIO_GET_LATENCIES, nullptr, 0, &latencies, sizeof latencies, &returned) ||
      returned < sizeof latencies)
    return ASE_NotPresent;
  // The driver counts the host's half buffer at the preferred size; buffers of another size wait out theirs.
  int64_t otherSize = 0;
  AsioBufferSizes sizes{};
  if (device_->HasBuffers() &&
      device_->Control(IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &sizes, sizeof sizes, &returned) &&
      returned >= sizeof sizes)
    otherSize = int64_t(device_->BufferSize()) - int64_t(sizes.preferred);
  // With a driver latency of 600 and a preferred size of 512, buffers of 256 frames give 600 - 256
  // = 344 and buffers of 1024 give 600 + 512 = 1112. The result is held between 0 and INT32_MAX.
  // Without buffers, or if the sizes can't be read, the driver's figure stands.
  auto frames = [otherSize](uint32_t latency) {
    return int32_t(std::clamp<int64_t>(int64_t(latency) + otherSize, 0, INT32_MAX));
  };
  if (inputLatency) *inputLatency = frames(latencies.input);
  if (outputLatency) *outputLatency = frames(latencies.output);
  return ASE_OK;
}

ASIOError CAsioDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                     int32_t* granularity) {
  AsioBufferSizes sizes{};
  uint32_t returned = 0;
  if (!device_ || !device_->Control(IOCTL_ASIO_GET_BUFFER_SIZE, nullptr, 0, &sizes, sizeof sizes, &returned) ||
      returned < sizeof sizes)
    return ASE_NotPresent;
  if (minSize) *minSize = int32_t(sizes.minimum);
  if (maxSize) *maxSize = int32_t(sizes.maximum);
  if (preferredSize) *preferredSize = int32_t(sizes.preferred);
  if (granularity) *granularity = int32_t(sizes.granularity);
  // Remembered for CreateBuffers, which asks the host for a reset when it chose another size.
  device_->SetPreferredSize(sizes.preferred);
  return ASE_OK;
}

ASIOError CAsioDriver::canSampleRate(ASIOSampleRate sampleRate) {
  // The limit is 2^32, as converting a larger double to uint32_t is undefined. Writing the range
  // test negated also rejects NaN. A fraction is dropped, so 44100.5 is asked as 44100.
  if (!device_ || !(sampleRate >= 0 && sampleRate < 4294967296.0)) return ASE_NoClock;
  const uint32_t rate = uint32_t(sampleRate);
  return device_->Control(IOCTL_ASIO_CAN_SAMPLE_RATE, &rate, sizeof rate, nullptr, 0) ? ASE_OK : ASE_NoClock;
}

ASIOError CAsioDriver::getSampleRate(ASIOSampleRate* sampleRate) {
  if (!device_ || !device_->GetSampleRate()) return ASE_NotPresent;
  sampleRate_ = device_->SampleRate();
  if (sampleRate) *sampleRate = sampleRate_;
  return ASE_OK;
}

ASIOError CAsioDriver::setSampleRate(ASIOSampleRate sampleRate) {
  if (!device_ || !(sampleRate >= 0 && sampleRate < 4294967296.0)) return ASE_NoClock;
  const uint32_t rate = uint32_t(sampleRate);
  // The driver is asked only when the rate differs from the device's, and the device's copy
  // changes only after the driver accepted.
  if (rate != device_->SampleRate()) {
    if (!device_->Control(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate, nullptr, 0)) return ASE_NoClock;
    device_->SetSampleRate(rate);
  }
  AsioLatencies latencies;
  if (!device_->Control(IOCTL_ASIO_GET_LATENCIES, nullptr, 0, &latencies, sizeof latencies)) return ASE_NoClock;
  // sampleRate_ is the rate last given to or set by the host, and starts at 44100. Setting 44100
  // on a new object therefore signals no reset, while 48000 does. The signal reaches the host only
  // while the thread runs.
  if (sampleRate == sampleRate_) return ASE_OK;
  sampleRate_ = sampleRate;
  device_->SignalReset();
  return ASE_OK;
}

// There is one fixed source with index 0, tied to no channel. numSources is written but not read
// as a capacity, so clocks needs room for one entry.
ASIOError CAsioDriver::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
  if (clocks) {
    clocks[0] = ASIOClockSource{0, -1, -1, ASIOTrue, {}};
    CopyText(clocks[0].name, kClockSourceName, sizeof clocks[0].name);
  }
  if (numSources) *numSources = 1;
  return ASE_OK;
}

ASIOError CAsioDriver::setClockSource(int32_t reference) { return reference == 0 ? ASE_OK : ASE_NotPresent; }

ASIOError CAsioDriver::getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) {
  if (!device_) return ASE_NotPresent;
  // Both values advance in SwitchHalf, so the position moves by a whole buffer at a time. They are
  // split into high and low words: 4294967301 becomes 1 and 5.
  const uint64_t samples = device_->SampleCounter(), stamp = device_->TimeStampNs();
  if (samplePosition) *samplePosition = {uint32_t(samples >> 32), uint32_t(samples)};
  if (timeStamp) *timeStamp = {uint32_t(stamp >> 32), uint32_t(stamp)};
  return ASE_OK;
}

// Needs a non-null device_. When the counts can't be read, the count is 0 and every channel is
// refused. The sign is tested before the cast, which would turn -1 into a huge number.
ASIOError CAsioDriver::CheckChannel(ASIOBool isInput, int32_t channel) {
  const bool known = device_->GetChannels();
  const uint32_t count = !known ? 0 : isInput ? device_->InputChannels() : device_->OutputChannels();
  return channel < 0 || uint32_t(channel) >= count ? ASE_InvalidParameter : ASE_OK;
}

ASIOError CAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
  if (!device_ || !info) return ASE_NotPresent;
  if (ASIOError error = CheckChannel(info->isInput, info->channel); error != ASE_OK) return error;
  return device_->GetChannelInfo(info) ? ASE_OK : ASE_NotPresent;
}

ASIOError CAsioDriver::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                     ASIOCallbacks* callbacks) {
  if (!device_) return ASE_NotPresent;
  if (!bufferInfos || numChannels < 1) return ASE_InvalidMode;
  // All channels are checked before the device is touched, so one bad entry leaves existing
  // buffers intact.
  for (int32_t i = 0; i < numChannels; ++i)
    if (ASIOError error = CheckChannel(bufferInfos[i].isInput, bufferInfos[i].channelNum); error != ASE_OK)
      return error;
  const ASIOError result = device_->CreateBuffers(bufferInfos, numChannels, bufferSize, callbacks);
  return result == ASE_InvalidMode || result == ASE_InvalidParameter || result == ASE_OK ? result
                                                                                           : ASE_NoMemory;
}

ASIOError CAsioDriver::disposeBuffers() {
  if (!device_) return ASE_OK;
  // Stops the stream first, so the driver has been told to cease before the memory is released.
  stop();
  device_->DisposeBuffers();
  return ASE_OK;
}

ASIOError CAsioDriver::controlPanel() {
  CreateCtrlPanelDlg(g_hInst, device_);
  return ASE_OK;
}

ASIOError CAsioDriver::future(int32_t selector, void*) {
  // Success here is ASE_SUCCESS, which in ASIO is a different value from ASE_OK.
  return selector == kAsioCanTimeInfo ? ASE_SUCCESS : ASE_NotPresent;
}

// This answer tells the host that the driver makes no use of the call, so the host can stop making
// it.
ASIOError CAsioDriver::outputReady() { return ASE_NotPresent; }

INonDelegatingUnknown* CreateAsioDriver(IUnknown* outer, HRESULT*) {
  return new (std::nothrow) CAsioDriver(outer);
}
