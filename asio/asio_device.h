// One opened instance of the driver's private ASIO interface: the I/O controls, the host's double buffers
// over the shared rings, and the time-critical buffer-switch thread.
#pragma once

#include <cstdint>
#include <string>

#include "asio/asio_transfer.h"
#include "platform/base/types.h"
#include "platform/win32/types.h"

class CAsioDevice {
 public:
  CAsioDevice() = default;
  CAsioDevice(const CAsioDevice&) = delete;
  CAsioDevice& operator=(const CAsioDevice&) = delete;

  bool Open(const std::u16string& path);
  // Ends the thread if one runs, closes the events and the handle and deletes the device. The buffer
  // records go with DisposeBuffers.
  void Close();

  // Sends one request; true when the driver completed it with success.
  bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned = nullptr);
  // The name's byte size with the terminator (a request without an output buffer), 0 on failure.
  uint32_t QuerySize(uint32_t code);

  bool GetChannels();
  bool GetSampleRate();
  // With no buffer: the size needed (0 on failure); with one: the bytes written, 0 when it is too small or
  // the request fails.
  uint32_t GetSampleTypes(void* buffer, uint32_t size);
  uint32_t GetLatencyList(void* buffer, uint32_t size);
  bool GetInUse(uint32_t* inUse);
  bool ClearNotifyEvent();
  bool GetDeviceName(char* name, uint32_t size);
  bool GetChannelInfo(ASIOChannelInfo* info);

  // ASE_OK, ASE_InvalidMode for no channel or a size below one frame, ASE_InvalidParameter for a channel
  // no ring carries, ASE_NoMemory when allocation or the driver fails.
  ASIOError CreateBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, ASIOCallbacks* callbacks);
  // Sends IOCTL_ASIO_DISPOSE_BUFFERS after ending the thread; on the driver's acceptance frees the records
  // and forgets the rings. Answers whether the driver accepted.
  bool DisposeBuffers();
  bool Start();
  bool Stop();

  // The interface path the device was opened on.
  const std::u16string& Path() const { return path_; }

  // Read by the driver object.
  uint32_t InputChannels() const { return inputChannels_; }
  uint32_t OutputChannels() const { return outputChannels_; }
  uint32_t SampleRate() const { return stream_.sampleRate; }
  void SetSampleRate(uint32_t rate);  // after the driver took it: the time record follows
  void SetPreferredSize(uint32_t frames) { preferredSize_ = frames; }
  void SignalReset();
  uint64_t SampleCounter() const { return stream_.sampleCounter; }
  uint64_t TimeStampNs() const { return stream_.timeStampNs; }
  bool HasBuffers() const { return stream_.recordCount > 0; }
  uint32_t BufferSize() const { return stream_.bufferSize; }

 private:
  static DWORD ThreadProc(LPVOID parameter);
  void EndThread();
  void CloseEvents();
  void FreeRecords();
  bool BindRecords(const ASIOBufferInfo* infos);
  void AskHost(ASIOCallbacks* callbacks);

  std::u16string path_;
  HANDLE handle_ = nullptr;
  uint32_t inputChannels_ = 0;
  uint32_t outputChannels_ = 0;
  uint32_t preferredSize_ = 0;
  HANDLE threadExitEvent_ = nullptr;
  HANDLE stopEvent_ = nullptr;
  HANDLE dataEvent_ = nullptr;
  HANDLE resetEvent_ = nullptr;
  HANDLE thread_ = nullptr;
  AsioStream stream_;
};
