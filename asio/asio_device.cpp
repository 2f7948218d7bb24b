/*
 * Carries audio between a host's double buffers and the rings a kernel driver shares, with
 * requests going through DeviceIoControl on one handle. Open reads the channel counts, rate and
 * sample type and allocates the ring table. CreateBuffers allocates the records, fetches the ring
 * addresses and binds every record to a ring, and Start then creates the events and the thread
 * that runs TransferBuffers when the data event fires. The caller's methods and that thread share
 * stream_, so the records are freed after EndThread has seen the thread finish.
 */
#include "asio/asio_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/win32/debug_output.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

namespace {

// Limits the Sleep(1) calls Start makes for all rings together, not for each ring. The nominal
// wait is one second, longer where the system timer ticks coarsely.
constexpr int kReadyWaitSleeps = 1000;

}  // namespace

// The call is synchronous, as no OVERLAPPED is passed. The byte count is stored even when the
// request fails, but not when there is no handle, so callers start theirs at 0 and compare it with
// the size they expect.
bool CAsioDevice::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                          uint32_t* returned) {
  if (!handle_) return false;
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(handle_, code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr);
  if (returned) *returned = bytes;
  return ok != FALSE;
}

uint32_t CAsioDevice::QuerySize(uint32_t code) {
  if (!handle_) return 0;
  DWORD bytes = 0;
  if (DeviceIoControl(handle_, code, nullptr, 0, nullptr, 0, &bytes, nullptr)) return bytes;
  // ERROR_MORE_DATA still comes with a byte count, which is the size wanted here. After another
  // error the count means nothing, so the answer is 0.
  return GetLastError() == ERROR_MORE_DATA ? bytes : 0;
}

// On failure the handle and whatever else was acquired stay in the object, and the caller must
// still call Close to release them. Share mode 0 makes the open exclusive.
bool CAsioDevice::Open(const std::u16string& path) {
  path_ = path;
  HANDLE handle = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE || !handle) return false;
  handle_ = handle;
  // GetChannels has to come before the ring table is allocated, because it supplies the ring count
  // that sizes it.
  if (!GetChannels() || !GetSampleRate()) return false;
  // The first call measures the list and the second fills it. The size test guards the header copy
  // below.
  std::vector<uint8_t> types(GetSampleTypes(nullptr, 0));
  if (types.size() < sizeof(AsioSampleTypeListHeader) || !GetSampleTypes(types.data(), uint32_t(types.size())))
    return false;
  AsioSampleTypeListHeader header;
  std::memcpy(&header, types.data(), sizeof header);
  stream_.sampleBytes = AsioSampleBytes(int32_t(header.current));
  // calloc may return null for zero elements, which would look like a failed allocation, so a
  // device without rings still gets one entry.
  stream_.rings = static_cast<AsioRingHeader**>(std::calloc(std::max(stream_.ringCount, 1u), sizeof(void*)));
  return stream_.rings != nullptr;
}

void CAsioDevice::Close() {
  // The thread is ended first because EndThread signals and waits on events that CloseEvents
  // destroys.
  EndThread();
  CloseEvents();
  if (handle_) CloseHandle(handle_);
  handle_ = nullptr;
  std::free(stream_.rings);
  stream_.rings = nullptr;
  // The object must have come from new, and the caller's pointer is dead after this call.
  delete this;
}

// The members change only after a complete answer with an acceptable ring count, so a failed
// refresh leaves the previous counts in place.
bool CAsioDevice::GetChannels() {
  AsioChannelCounts counts{};
  uint32_t returned = 0;
  if (!Control(IOCTL_ASIO_GET_CHANNELS, nullptr, 0, &counts, sizeof counts, &returned) ||
      returned != sizeof counts)
    return false;
  // The ring table was sized when the device opened; the driver's ring count is fixed per device.
  if (stream_.rings && counts.ringCount != stream_.ringCount) return false;
  stream_.ringCount = counts.ringCount;
  outputChannels_ = counts.outputChannels;
  inputChannels_ = counts.inputChannels;
  return true;
}

bool CAsioDevice::GetSampleRate() {
  uint32_t rate = 0, returned = 0;
  if (!Control(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &rate, sizeof rate, &returned) || returned < sizeof rate)
    return false;
  stream_.sampleRate = rate;
  return true;
}

// The size is asked of the driver again on every call, so a buffer sized by an earlier call is
// refused if the list has grown since.
uint32_t CAsioDevice::GetSampleTypes(void* buffer, uint32_t size) {
  const uint32_t needed = QuerySize(IOCTL_ASIO_GET_SAMPLE_TYPES);
  if (!buffer) return needed;
  if (needed == 0 || size < needed) return 0;
  uint32_t returned = 0;
  if (!Control(IOCTL_ASIO_GET_SAMPLE_TYPES, nullptr, 0, buffer, size, &returned)) return 0;
  return returned;
}

uint32_t CAsioDevice::GetLatencyList(void* buffer, uint32_t size) {
  const uint32_t needed = QuerySize(IOCTL_ASIO_GET_LATENCY_LIST);
  if (!buffer) return needed;
  if (needed == 0 || size < needed) return 0;
  uint32_t returned = 0;
  if (!Control(IOCTL_ASIO_GET_LATENCY_LIST, nullptr, 0, buffer, size, &returned)) return 0;
  return returned;
}

bool CAsioDevice::GetInUse(uint32_t* inUse) {
  uint32_t returned = 0;
  return Control(IOCTL_ASIO_GET_IN_USE, nullptr, 0, inUse, sizeof *inUse, &returned) &&
         returned == sizeof *inUse;
}

bool CAsioDevice::ClearNotifyEvent() { return Control(IOCTL_ASIO_CLEAR_NOTIFY_EVENT, nullptr, 0, nullptr, 0); }

bool CAsioDevice::GetDeviceName(char* name, uint32_t size) {
  const uint32_t needed = QuerySize(IOCTL_ASIO_GET_DEVICE_NAME);
  if (needed == 0 || size == 0) return false;
  // The extra zero byte terminates the text even if the driver fills all the bytes it was offered.
  std::vector<char> text(needed + 1, 0);
  uint32_t returned = 0;
  if (!Control(IOCTL_ASIO_GET_DEVICE_NAME, nullptr, 0, text.data(), needed, &returned)) return false;
  // Cuts a long name to fit: with size 32 and a name of 40 characters, 31 bytes are copied and the
  // terminator goes to index 31.
  const size_t length = std::min<size_t>(std::strlen(text.data()), size - 1);
  std::memcpy(name, text.data(), length);
  name[length] = 0;
  return true;
}

// One structure serves as both request and answer. The caller's info is written only after a
// full-sized answer, so a failure leaves it as it was.
bool CAsioDevice::GetChannelInfo(ASIOChannelInfo* info) {
  ASIOChannelInfo request{};
  request.channel = info->channel;
  request.isInput = info->isInput;
  uint32_t returned = 0;
  if (!Control(IOCTL_ASIO_GET_CHANNEL_INFO, &request, sizeof request, &request, sizeof request, &returned) ||
      returned != sizeof request)
    return false;
  info->isActive = request.isActive;
  info->channelGroup = request.channelGroup;
  // The types from ASIOSTInt32LSB16 to ASIOSTInt32LSB24 are reported as plain ASIOSTInt32LSB.
  // AsioSampleBytes gives 4 bytes for either form, so the buffer layout does not change.
  info->type = request.type >= ASIOSTInt32LSB16 && request.type <= ASIOSTInt32LSB24 ? ASIOSTInt32LSB
                                                                                     : request.type;
  std::memcpy(info->name, request.name, sizeof info->name);
  info->name[sizeof info->name - 1] = 0;
  stream_.sampleBytes = AsioSampleBytes(info->type);
  return true;
}

// Each record owns one block, and half[1] points into it, so only half[0] is freed. The table
// comes zeroed from calloc, so this also works after CreateBuffers stopped halfway: the remaining
// pointers are null.
void CAsioDevice::FreeRecords() {
  for (uint32_t i = 0; i < stream_.recordCount; ++i) std::free(stream_.records[i].half[0]);
  std::free(stream_.records);
  stream_.records = nullptr;
  stream_.recordCount = 0;
}

// Checks the rings first, inactive ones included, because the transfer code divides by their frame
// size. Each record then takes the first active ring of its direction whose channel range holds
// its channel.
bool CAsioDevice::BindRecords(const ASIOBufferInfo* infos) {
  for (uint32_t i = 0; i < stream_.ringCount; ++i)
    if (!stream_.rings[i] || !AsioRingIsUsable(*stream_.rings[i], stream_.sampleBytes)) return false;
  for (uint32_t r = 0; r < stream_.recordCount; ++r) {
    AsioBufferRecord& record = stream_.records[r];
    record.isInput = infos[r].isInput ? 1 : 0;
    const uint32_t channel = uint32_t(infos[r].channelNum);
    bool bound = false;
    for (uint32_t i = 0; i < stream_.ringCount && !bound; ++i) {
      const AsioRingHeader& ring = *stream_.rings[i];
      if ((ring.isInput != 0) != (record.isInput != 0)) continue;
      // The lower bound is tested first because the unsigned subtraction would wrap. For a ring
      // with firstChannel 2 and 2 channels, channel 3 gets offset 1, while channel 4 gives 2 and
      // is passed over.
      if (channel < ring.firstChannel || channel - ring.firstChannel >= ring.channels) continue;
      record.ringIndex = i;
      record.channelOffset = channel - ring.firstChannel;
      // A matching but inactive ring does not end the search, as a later ring may carry the same
      // channel.
      bound = ring.active != 0;
    }
    if (!bound) return false;
  }
  return true;
}

// Questions the host through its asioMessage callback. It runs last in CreateBuffers because it
// compares the new bufferSize, and because the host should hear of a reset only once the buffers
// exist.
void CAsioDevice::AskHost(ASIOCallbacks* callbacks) {
  stream_.callbacks = callbacks;
  auto message = callbacks ? callbacks->asioMessage : nullptr;
  if (!message || message(kAsioEngineVersion, 0, nullptr, nullptr) < 2) {
    stream_.timeInfoMode = false;
  } else if (message(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1) {
    stream_.timeInfoMode = true;
    stream_.timeRecord = ASIOTime{};
    stream_.timeRecord.timeInfo.speed = 1.0;
    stream_.timeRecord.timeInfo.sampleRate = stream_.sampleRate;
    // These flags cover the rate set here and the two fields SwitchHalf fills before each
    // time-info callback.
    stream_.timeRecord.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  }
  if (message && stream_.bufferSize != preferredSize_) message(kAsioResetRequest, 0, nullptr, nullptr);
}

ASIOError CAsioDevice::CreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size,
                                     ASIOCallbacks* callbacks) {
  // A running thread reads the records and rings that are replaced below.
  if (thread_) return ASE_InvalidMode;
  // Any size the host picks is taken; one other than the preferred size gets a reset request below.
  if (count < 1 || size < 1 || !infos) return ASE_InvalidMode;
  // Releases the set of an earlier call, so creating twice without disposing does not leak.
  FreeRecords();

  // The request is a header followed by one entry per channel, in the order of infos. The total
  // goes into a 32-bit field, hence the limit check.
  const size_t requestBytes = sizeof(AsioCreateBuffersRequest) + size_t(count) * sizeof(AsioCreateBuffersEntry);
  if (requestBytes > UINT32_MAX) return ASE_InvalidMode;
  std::vector<uint8_t> request(requestBytes);
  const AsioCreateBuffersRequest header{uint32_t(requestBytes), uint32_t(count)};
  std::memcpy(request.data(), &header, sizeof header);
  for (int32_t i = 0; i < count; ++i) {
    const AsioCreateBuffersEntry entry{infos[i].isInput ? 1u : 0u, uint32_t(infos[i].channelNum)};
    std::memcpy(request.data() + sizeof header + size_t(i) * sizeof entry, &entry, sizeof entry);
  }

  const uint32_t sampleBytes = stream_.sampleBytes;
  stream_.records = static_cast<AsioBufferRecord*>(std::calloc(size_t(count), sizeof(AsioBufferRecord)));
  if (!stream_.records) return ASE_NoMemory;
  stream_.recordCount = uint32_t(count);
  // Both halves share one block. With 512 frames of 3 bytes, a half is 1536 bytes, the block 3072,
  // and half[1] starts at byte 1536.
  const size_t halfBytes = size_t(size) * sampleBytes;
  for (int32_t i = 0; i < count; ++i) {
    auto* block = static_cast<uint8_t*>(std::malloc(2 * halfBytes));
    if (!block) {
      FreeRecords();
      return ASE_NoMemory;
    }
    stream_.records[i].half[0] = block;
    stream_.records[i].half[1] = block + halfBytes;
    // The host gets the same pointers the records hold, so CopySamples works directly in the
    // memory the host reads and writes.
    infos[i].buffers[0] = block;
    infos[i].buffers[1] = block + halfBytes;
  }
  stream_.bufferSize = uint32_t(size);
  // Length of both halves in frames, the point at which a record's position wraps to 0.
  stream_.doubleSize = 2 * uint32_t(size);

  std::vector<uint64_t> addresses(std::max(stream_.ringCount, 1u), 0);
  uint32_t returned = 0;
  // The driver answers with one 64-bit address per ring, whatever the pointer size of this
  // process. Any other byte count is treated as failure.
  if (!Control(IOCTL_ASIO_CREATE_BUFFERS, request.data(), uint32_t(requestBytes), addresses.data(),
               stream_.ringCount * 8, &returned) ||
      returned != stream_.ringCount * 8) {
    std::fill(stream_.rings, stream_.rings + stream_.ringCount, nullptr);
    return ASE_NoMemory;
  }
  for (uint32_t i = 0; i < stream_.ringCount; ++i)
    stream_.rings[i] = reinterpret_cast<AsioRingHeader*>(static_cast<uintptr_t>(addresses[i]));
  if (!BindRecords(infos)) {
    OutputDebugStringA("CAsioDevice::CreateBuffers a channel has no usable ring\n");
    return ASE_InvalidParameter;
  }
  AskHost(callbacks);
  return ASE_OK;
}

bool CAsioDevice::DisposeBuffers() {
  // The thread must be gone before its buffers are, whatever the driver answered to the stop.
  EndThread();
  CloseEvents();
  // If the driver refuses, the records and rings are kept and HasBuffers stays true, so the call
  // can be repeated.
  if (!Control(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0)) return false;
  FreeRecords();
  if (stream_.rings) std::fill(stream_.rings, stream_.rings + stream_.ringCount, nullptr);
  return true;
}

// The change flag stays set until SwitchHalf has passed it to the host in one time-info callback.
void CAsioDevice::SetSampleRate(uint32_t rate) {
  stream_.sampleRate = rate;
  stream_.timeRecord.timeInfo.sampleRate = rate;
  stream_.timeRecord.timeInfo.flags |= kSampleRateChanged;
}

// The event exists only from Start until CloseEvents. At other times the call does nothing.
void CAsioDevice::SignalReset() {
  if (resetEvent_) SetEvent(resetEvent_);
}

DWORD CAsioDevice::ThreadProc(LPVOID parameter) {
  auto* device = static_cast<CAsioDevice*>(parameter);
  AsioStream& stream = device->stream_;
  // Start resets the records to the beginning of half 0, so the first completed half must be
  // reported as 0.
  stream.halfIndex = 0;
  const HANDLE events[3] = {device->dataEvent_, device->stopEvent_, device->resetEvent_};
  for (;;) {
    // When several events are set, the lowest index is returned, so pending data is handled before
    // a stop.
    switch (WaitForMultipleObjects(3, events, FALSE, INFINITE)) {
      case WAIT_OBJECT_0:
        TransferBuffers(stream);
        break;
      case WAIT_OBJECT_0 + 1:
        SetEvent(device->threadExitEvent_);
        return 0;
      case WAIT_OBJECT_0 + 2:
        // SignalReset leads here. The host hears the new rate first and then the reset request,
        // both on this thread.
        if (stream.callbacks && stream.callbacks->sampleRateDidChange) {
          stream.callbacks->sampleRateDidChange(double(stream.sampleRate));
          if (stream.callbacks->asioMessage) stream.callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
        break;
      default:
        break;
    }
  }
}

// Returns at once when no thread runs, so Stop, DisposeBuffers and Close can each call it in any
// order.
void CAsioDevice::EndThread() {
  if (!thread_) return;
  SetEvent(stopEvent_);
  WaitForSingleObject(threadExitEvent_, INFINITE);
  // The exit event is set just before the thread returns. Waiting on the thread handle as well
  // makes sure it has finished before its buffers go.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

void CAsioDevice::CloseEvents() {
  // Null entries are skipped, which lets this clean up after a Start that created only some of the
  // events.
  for (HANDLE* event : {&threadExitEvent_, &stopEvent_, &dataEvent_, &resetEvent_}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

bool CAsioDevice::Start() {
  if (thread_ || !HasBuffers() || !stream_.rings) return false;
  // The chain stops at the first failure. The exit and stop events are manual-reset and stay set
  // once signalled, while the data and reset events are auto-reset, so one wait consumes the
  // signal.
  bool ok = (threadExitEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr)) != nullptr &&
            (stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr)) != nullptr &&
            (dataEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr)) != nullptr &&
            (resetEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr)) != nullptr;
  if (ok) ok = (thread_ = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr)) != nullptr;
  if (ok) ok = SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL) != FALSE;
  int sleeps = 0;
  for (uint32_t i = 0; ok && i < stream_.ringCount; ++i) {
    const AsioRingHeader* ring = stream_.rings[i];
    // The driver counts the ready word up from kernel mode.
    while (ok && ring && ring->active && *static_cast<const volatile uint32_t*>(&ring->ready) == 0) {
      Sleep(1);
      // The sleep count carries over from ring to ring, and the 1001st sleep makes the start fail.
      ok = ++sleeps <= kReadyWaitSleeps;
    }
  }
  // The thread is already running but idle: the driver receives the data event only with
  // IOCTL_ASIO_START below, so the counters and records can still be reset here.
  if (ok) {
    stream_.sampleCounter = 0;
    stream_.timeStampNs = 0;
    const size_t halfBytes = size_t(stream_.bufferSize) * stream_.sampleBytes;
    for (uint32_t r = 0; r < stream_.recordCount; ++r) {
      std::memset(stream_.records[r].half[0], 0, 2 * halfBytes);
      stream_.records[r].framesLeft = stream_.bufferSize;
      stream_.records[r].position = 0;
    }
    // The handle is widened to 64 bits, so the request has the same size from 32-bit and 64-bit
    // processes.
    const uint64_t event = reinterpret_cast<uintptr_t>(dataEvent_);
    ok = Control(IOCTL_ASIO_START, &event, sizeof event, nullptr, 0);
  }
  if (ok) return true;
  OutputDebugStringA("CAsioDevice::Start failed\n");
  // Both calls accept a partly finished start, so one path cleans up after whichever step failed.
  EndThread();
  CloseEvents();
  return false;
}

bool CAsioDevice::Stop() {
  // If the driver refuses to stop, the thread and events are left running. Without a preceding
  // Start the request is still sent, and ending the thread is then a no-op.
  if (!Control(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0)) return false;
  for (uint32_t i = 0; stream_.rings && i < stream_.ringCount; ++i)
    if (AsioRingHeader* ring = stream_.rings[i]) std::memset(AsioRingData(ring), 0, ring->dataBytes);
  EndThread();
  CloseEvents();
  return true;
}
