/*
 * Gives the program raw access to the sound card's controller through a kernel driver.
 * OpenHelperDriver tries the driver's device first and installs the service only when that fails;
 * CloseHelperDriver undoes both. Configuration reads and MmioTransfer depend on the state kept by
 * Driver(), so opening must succeed before either is used. FindController then locates the PCI
 * function and leaves its register address in bar0, the kind of physical address that MmioTransfer
 * maps.
 */
#include "reflasher/hardware_access.h"

#include <cstring>
#include <vector>

#include "contracts/rvvc_interface.h"
#include "platform/kernel/hal.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/module.h"
#include "platform/win32/paths.h"
#include "platform/win32/services.h"

namespace {

// INVALID_HANDLE_VALUE marks the device as closed. is64Bit selects how the ports are reached, and
// path must be filled by BuildHelperDriverPath before CreateHelperService uses it.
struct HelperDriver {
  HANDLE handle = INVALID_HANDLE_VALUE;
  BOOL is64Bit = FALSE;
  BOOL ready = FALSE;
  std::u16string path;
};

HelperDriver& Driver() {
  static HelperDriver driver;
  return driver;
}

constexpr USHORT kConfigAddressPort = 0xCF8;
constexpr USHORT kConfigDataPort = 0xCFC;
constexpr ULONG kHdAudioClass = 0x0403;  // multimedia, HD Audio: the high 16 bits of register 8
constexpr UCHAR kLastBus = 5;

// The service with all access, or null; `manager` is closed by the caller.
SC_HANDLE OpenHelperService(SC_HANDLE* manager) {
  *manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!*manager) return nullptr;
  return OpenServiceW(*manager, kRvvcServiceName, SERVICE_ALL_ACCESS);
}

// Accepts null for either handle, so callers can run it after a partial failure.
void CloseHelperService(SC_HANDLE manager, SC_HANDLE service) {
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
}

// "\\.\RV_VENDER_TOOL", bounded as the program's path buffers are.
bool BuildDevicePath(char16_t (&path)[MAX_PATH]) {
  // The terminator needs a unit too: 259 characters still fit the 260 units of MAX_PATH, 260 do
  // not.
  const std::u16string text = std::u16string(u"\\\\.\\") + kRvvcServiceName;
  if (text.size() >= MAX_PATH) return false;
  std::memcpy(path, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return true;
}

HANDLE OpenDevice(const char16_t* path, DWORD share) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize) {
  // DeviceIoControl needs somewhere to put the byte count when no OVERLAPPED is given; the count
  // is not passed on.
  DWORD returned = 0;
  return DeviceIoControl(Driver().handle, code, in, inSize, out, outSize, &returned, nullptr) != FALSE;
}

bool StartHelperService() {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = OpenHelperService(&manager);
  bool started = false;
  // The last error is examined before the handles are closed, because closing them may change it.
  // A service that already runs counts as started.
  if (service)
    started = StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  CloseHelperService(manager, service);
  return started;
}

// Demand start is also the type DeleteHelperService insists on, so a service created here is one
// it will remove.
bool CreateHelperService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  SC_HANDLE service = CreateServiceW(manager, kRvvcServiceName, kRvvcServiceName, SERVICE_ALL_ACCESS,
                                     SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     Driver().path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  CloseHelperService(manager, service);
  return service != nullptr;
}

}  // namespace

// Asks about the system, not the process: a 32-bit program on 64-bit Windows gets TRUE. A missing
// export or ERROR_CALL_NOT_IMPLEMENTED means 32-bit Windows; another failure still counts as
// 64-bit.
BOOL Is64BitWindows() {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
  if (!kernel32) return FALSE;
  using Wow64Directory = UINT (*)(LPWSTR, UINT);
  auto query = reinterpret_cast<Wow64Directory>(GetProcAddress(kernel32, "GetSystemWow64DirectoryW"));
  if (!query) return FALSE;
  constexpr UINT kUnits = 0x7FFF;
  std::vector<char16_t> buffer(kUnits);
  if (query(buffer.data(), kUnits) != 0) return TRUE;
  return GetLastError() != ERROR_CALL_NOT_IMPLEMENTED;
}

BOOL BuildHelperDriverPath() {
  HelperDriver& driver = Driver();
  // Cleared first, so a failure leaves an empty path and not one from an earlier call.
  driver.path.clear();
  char16_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return FALSE;  // a cut path names another file
  const std::u16string own(program, length);
  const size_t slash = own.rfind(u'\\');
  if (slash == std::u16string::npos) return FALSE;
  // The backslash is kept: for C:\Tools\Flash.exe it is at index 8, and the first 9 characters,
  // C:\Tools\, precede the driver's name.
  std::u16string path = own.substr(0, slash + 1) + (Is64BitWindows() ? u"RVVC64.sys" : u"RVVC.sys");
  if (path.size() >= MAX_PATH) return FALSE;
  driver.path = std::move(path);
  return TRUE;
}

BOOL StopHelperService() {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = OpenHelperService(&manager);
  BOOL result = FALSE;
  if (service) {
    SERVICE_STATUS status{};
    result = ControlService(service, SERVICE_CONTROL_STOP, &status);
  }
  CloseHelperService(manager, service);
  return result;
}

BOOL DeleteHelperService() {
  // The result is ignored, since the service may be stopped already or not exist.
  StopHelperService();
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = OpenHelperService(&manager);
  BOOL result = FALSE;
  if (service) {
    DWORD needed = 0;
    // This call is expected to fail; it only reports how many bytes the structure and the strings
    // behind it take.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed >= sizeof(QUERY_SERVICE_CONFIGW)) {
      // Elements of the structure's own type keep the buffer aligned, and the count is rounded up.
      // With a 64-byte structure and 200 bytes needed, (200 + 63) / 64 gives 4 elements, or 256
      // bytes.
      std::vector<QUERY_SERVICE_CONFIGW> config((needed + sizeof(QUERY_SERVICE_CONFIGW) - 1) /
                                                sizeof(QUERY_SERVICE_CONFIGW));
      if (QueryServiceConfigW(service, config.data(), needed, &needed) &&
          config[0].dwStartType == SERVICE_DEMAND_START)
        result = DeleteService(service);
    }
  }
  CloseHelperService(manager, service);
  return result;
}

BOOL OpenHelperDriver() {
  HelperDriver& driver = Driver();
  driver.is64Bit = Is64BitWindows();
  char16_t devicePath[MAX_PATH];
  if (!BuildDevicePath(devicePath)) return driver.ready = FALSE;

  // The first attempt asks for exclusive use; success means the driver is already running and
  // nothing is installed.
  driver.handle = OpenDevice(devicePath, 0);
  if (driver.handle == INVALID_HANDLE_VALUE) {
    // The path is settled before the old service is deleted, so a failure here leaves that service
    // alone. The deletion must precede the creation, which fails while the name is still
    // registered.
    if (!BuildHelperDriverPath()) return driver.ready = FALSE;
    DeleteHelperService();
    if (!CreateHelperService()) return driver.ready = FALSE;
    if (!StartHelperService()) return driver.ready = FALSE;
    driver.handle = OpenDevice(devicePath, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (driver.handle == INVALID_HANDLE_VALUE) return driver.ready = FALSE;
  }

  // Only 32-bit Windows needs this grant, because ReadConfigDword executes port instructions
  // there. On 64-bit Windows it sends requests to the driver instead.
  if (!driver.is64Bit && !Control(IOCTL_RVVC_ENABLE_DIRECT_IO, nullptr, 0, nullptr, 0)) {
    // The handle goes first: the driver cannot unload while its device is open.
    CloseHandle(driver.handle);
    driver.handle = INVALID_HANDLE_VALUE;
    StopHelperService();
    DeleteHelperService();
    return driver.ready = FALSE;
  }
  return driver.ready = TRUE;
}

void CloseHelperDriver() {
  HelperDriver& driver = Driver();
  if (driver.handle != INVALID_HANDLE_VALUE) {
    // Must come before CloseHandle, since the request travels over that handle.
    if (!driver.is64Bit) Control(IOCTL_RVVC_DISABLE_DIRECT_IO, nullptr, 0, nullptr, 0);
    CloseHandle(driver.handle);
    driver.handle = INVALID_HANDLE_VALUE;
  }
  // Runs even when no device was open, which also removes a service left by an opening that failed
  // halfway.
  DeleteHelperService();
  driver.ready = FALSE;
}

BOOL HelperDriverReady() { return Driver().ready; }
HANDLE HelperDriverHandle() { return Driver().handle; }
const std::u16string& HelperDriverPath() { return Driver().path; }

ULONG PciDevice::ReadConfigDword(UCHAR bus, UCHAR device, UCHAR function, UCHAR reg) {
  // Bit 31 enables the configuration cycle. Bus 0, device 0x1B, function 0, register 0x10 give
  // 0x80000000 | 0xD800 | 0x10 = 0x8000D810.
  const ULONG address = 0x80000000u | static_cast<ULONG>(bus) << 16 | static_cast<ULONG>(device & 0x1F) << 11 |
                        static_cast<ULONG>(function & 7) << 8 | (reg & 0xFCu);
  // The address port selects what the data port returns, so no other configuration access may come
  // between the two steps.
  if (!Driver().is64Bit) {
    __outdword(kConfigAddressPort, address);
    return __indword(kConfigDataPort);
  }
  RvvcPortRecord write{kConfigAddressPort, address, 4};
  if (!Control(IOCTL_RVVC_WRITE_PORT, &write, sizeof write, nullptr, 0)) return 0;
  RvvcPortRecord read{kConfigDataPort, 0, 4};
  ULONG value = 0;
  if (!Control(IOCTL_RVVC_READ_PORT, &read, sizeof read, &value, sizeof value)) return 0;
  return value;
}

BOOL PciDevice::FindController(USHORT vendorId, USHORT deviceId) {
  for (UCHAR bus = 0; bus <= kLastBus; ++bus) {
    for (UCHAR device = 0; device < 32; ++device) {
      for (UCHAR function = 0; function < 8; ++function) {
        const ULONG ids = ReadConfigDword(bus, device, function, 0);
        // A vendor id of 0xFFFF is what an absent function reads as.
        if ((ids & 0xFFFF) == 0xFFFF) continue;
        if ((ids & 0xFFFF) != vendorId || ids >> 16 != deviceId) continue;
        // The class sits in the upper half of register 8: 0x04030001 >> 16 is 0x0403.
        if (ReadConfigDword(bus, device, function, 8) >> 16 != kHdAudioClass) continue;
        // The location is stored first because ReadConfigHeader reads from it. The first match
        // ends the search, even when its BAR0 is rejected.
        busNumber = bus;
        deviceNumber = device;
        functionNumber = function;
        return ReadConfigHeader();
      }
    }
  }
  return FALSE;
}

BOOL PciDevice::ReadConfigHeader() {
  bar0 = 0;
  const ULONG value = ReadConfigDword(busNumber, deviceNumber, functionNumber, 0x10);
  // Only a 32-bit memory address can be mapped byte for byte: an I/O BAR would be taken as memory, and
  // the upper half of a 64-bit one would be lost, so the writes would land elsewhere.
  if (value & 1) return FALSE;
  // Type bits 0x4 mark a 64-bit BAR, whose upper half is in the next register, 0x14.
  if ((value & 0x6) == 0x4 && ReadConfigDword(busNumber, deviceNumber, functionNumber, 0x14) != 0) return FALSE;
  // The low four bits are flags: 0xF7E30004 becomes 0xF7E30000.
  const ULONG address = value & ~0xFu;
  if (address == 0) return FALSE;
  bar0 = address;
  return TRUE;
}

PciDevice& ThePciDevice() {
  static PciDevice device;
  return device;
}

BOOL MmioTransfer(ULONG offset, BYTE* buffer, ULONG base, USHORT length, BOOL toDevice) {
  // The mapping starts on a dword boundary and is lengthened by the bytes skipped. An address
  // ending in 6 with length 4 gives a start ending in 4, a skew of 2 and a mapped length of 6.
  const ULONG address = base + offset;
  const ULONG start = address & ~3u;
  const ULONG skew = address - start;
  RvvcPhysMapRecord record{};
  record.length = skew + length;
  record.physicalAddress = start;
  // The same record serves as input and output; the driver's answer supplies mappedAddress.
  if (!Control(IOCTL_RVVC_MAP_PHYSICAL, &record, sizeof record, &record, sizeof record)) return FALSE;
  const auto mapped = static_cast<ULONG>(record.mappedAddress);
  if (mapped == 0) return FALSE;
  auto* registers = reinterpret_cast<volatile UCHAR*>(static_cast<ULONG_PTR>(mapped) + skew);
  for (USHORT i = 0; i < length; ++i) {
    if (toDevice)
      WRITE_REGISTER_UCHAR(registers + i, buffer[i]);
    else
      buffer[i] = READ_REGISTER_UCHAR(registers + i);
  }
  // The result does not matter to the caller, as the bytes have been moved by then.
  Control(IOCTL_RVVC_UNMAP_PHYSICAL, &record, sizeof record, nullptr, 0);
  return TRUE;
}
