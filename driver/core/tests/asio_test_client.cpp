/*
 * Boots the simulated board and carries the tests' requests to the driver from a separate process
 * for each client. Every request goes through Control, which enters the client's process, issues
 * the call and gathers the result, the error and the byte count; the other request methods only
 * build its input in the client's pointer width. Control itself expects nothing, so tests can
 * check refusals as easily as successes. The handle must be closed, or the process ended, only
 * once, and device_ and ended_ keep track of that.
 */
#include "driver/core/tests/asio_test_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/core/driver_entry.h"
#include "outside/asiohost/asio_device_setting.h"
#include "platform/win32/error.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"

namespace asio_test {

std::unique_ptr<core_test::CoreMachine> BootAsioBoard() {
  core_test::MachineSetup setup;
  setup.codecFile = sim::hw::CodecDescriptionPath("partner_codec_b");
  setup.driverEntry = &DriverEntry;
  auto machine = std::make_unique<core_test::CoreMachine>(setup);
  // Only an EXPECT, because a function that returns a value cannot use ASSERT; after a failed boot
  // the caller still gets the machine.
  EXPECT_EQ(machine->BootStatus(), STATUS_SUCCESS);
  return machine;
}

AsioClient::AsioClient(const char* name, bool is32Bit) : is32Bit_(is32Bit) {
  process_ = sim::CreateUserProcess(name, is32Bit);
  sim::ProcessScope scope(process_);
  const std::u16string path = FindAsioInterfacePath();
  EXPECT_FALSE(path.empty());
  device_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(device_, INVALID_HANDLE_VALUE);
}

AsioClient::~AsioClient() {
  CloseDevice();
  EndProcess();
}

void AsioClient::EndProcess() {
  if (ended_) return;
  ended_ = true;
  // The exit closes the process's handles, so the value is dropped here. Otherwise a later
  // CloseDevice, as in the destructor, would close it a second time.
  device_ = INVALID_HANDLE_VALUE;
  sim::EndUserProcess(process_);
}

void AsioClient::CloseDevice() {
  if (device_ == INVALID_HANDLE_VALUE) return;
  sim::ProcessScope scope(process_);
  EXPECT_TRUE(CloseHandle(device_));
  device_ = INVALID_HANDLE_VALUE;
}

Reply AsioClient::Control(ULONG code, const void* input, DWORD inputLength, void* output, DWORD outputLength) {
  sim::ProcessScope scope(process_);
  Reply reply{};
  SetLastError(ERROR_SUCCESS);
  reply.ok = DeviceIoControl(device_, code, const_cast<void*>(input), inputLength, output, outputLength,
                             &reply.bytes, nullptr);
  // The byte count is kept on failure too, since length queries fail and report the needed size in
  // it.
  reply.error = reply.ok ? 0 : GetLastError();
  return reply;
}

Reply AsioClient::Set(ULONG code, ULONG value) { return Control(code, &value, sizeof value, nullptr, 0); }

Reply AsioClient::PassEvent(ULONG code, HANDLE event) {
  if (is32Bit_) {
    // Handle values of a 32-bit process fit in four bytes, so nothing is lost.
    const ULONG small = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(event));
    return Control(code, &small, sizeof small, nullptr, 0);
  }
  return Control(code, &event, sizeof event, nullptr, 0);
}

HANDLE AsioClient::NewEvent(bool manualReset) {
  sim::ProcessScope scope(process_);
  return CreateEventW(nullptr, manualReset, FALSE, nullptr);
}

Reply AsioClient::CreateBuffers(const std::vector<AsioCreateBuffersEntry>& entries, ULONG rings,
                                std::vector<ULONG_PTR>* addresses) {
  std::vector<BYTE> request(sizeof(AsioCreateBuffersRequest) + entries.size() * sizeof(AsioCreateBuffersEntry));
  // The first field is the size of the whole request: two entries give 8 + 2 * 8 = 24.
  const AsioCreateBuffersRequest header{static_cast<ULONG>(request.size()), static_cast<ULONG>(entries.size())};
  std::memcpy(request.data(), &header, sizeof header);
  if (!entries.empty())
    std::memcpy(request.data() + sizeof header, entries.data(), entries.size() * sizeof(AsioCreateBuffersEntry));
  const ULONG width = is32Bit_ ? 4 : 8;
  // The caller chooses the number of rings, so a test can ask with a reply buffer of the wrong
  // size.
  std::vector<BYTE> reply(rings * width);
  Reply result = Control(IOCTL_ASIO_CREATE_BUFFERS, request.data(), static_cast<DWORD>(request.size()),
                         reply.data(), static_cast<DWORD>(reply.size()));
  if (addresses) {
    addresses->clear();
    for (ULONG i = 0; result.ok && i < rings; ++i) {
      // Cleared first, because a four-byte copy leaves the upper half untouched. After a failure
      // the list stays empty.
      ULONGLONG address = 0;
      std::memcpy(&address, reply.data() + i * width, width);
      addresses->push_back(static_cast<ULONG_PTR>(address));
    }
  }
  return result;
}

}  // namespace asio_test
