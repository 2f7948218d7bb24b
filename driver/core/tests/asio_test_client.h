// Shared by the ASIO interface's tests: the driver booted on a board that offers ASIO, and a user-mode
// client in its own simulated process that talks to the interface through CreateFileW and DeviceIoControl.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/core/asio_private.h"
#include "driver/core/tests/core_test_machine.h"
#include "platform/win32/device_io.h"

namespace asio_test {

// The partner board with codec B: line out, headphone, microphone and line in, all offering ASIO.
std::unique_ptr<core_test::CoreMachine> BootAsioBoard();

struct Reply {
  BOOL ok;
  DWORD error;  // GetLastError after a failure, else 0
  DWORD bytes;
};

// One open of the interface in a process of its own. Every call runs in that process.
class AsioClient {
 public:
  explicit AsioClient(const char* name, bool is32Bit = false);
  // Closes the handle and ends the process.
  ~AsioClient();
  AsioClient(const AsioClient&) = delete;
  AsioClient& operator=(const AsioClient&) = delete;

  PEPROCESS Process() const { return process_; }
  HANDLE Device() const { return device_; }
  bool Is32Bit() const { return is32Bit_; }

  Reply Control(ULONG code, const void* input, DWORD inputLength, void* output, DWORD outputLength);
  // A control without output that carries one 32-bit value.
  Reply Set(ULONG code, ULONG value);
  // SET_NOTIFY_EVENT or START with an event of this process, passed as the process's handle width.
  Reply PassEvent(ULONG code, HANDLE event);
  HANDLE NewEvent(bool manualReset);

  // CREATE_BUFFERS for (isInput, channel) pairs; the ring addresses of the reply in ring order.
  Reply CreateBuffers(const std::vector<AsioCreateBuffersEntry>& entries, ULONG rings,
                      std::vector<ULONG_PTR>* addresses);
  void CloseDevice();
  // Ends the process without closing anything first, as a crash does.
  void EndProcess();

 private:
  PEPROCESS process_ = nullptr;
  HANDLE device_ = INVALID_HANDLE_VALUE;
  bool is32Bit_;
  bool ended_ = false;
};

}  // namespace asio_test
