// The service control manager, for kernel-driver services: the database is the registry's
// HKLM\SYSTEM\CurrentControlSet\Services (a key there is a service), the running state is the machine's.
//
// Starting a kernel driver loads its image file (the ImagePath, a Windows path of the machine) and calls
// the DriverEntry it declares (RV_DRIVER_IMAGE) through IoCreateDriver with the service's name. On 64-bit
// Windows an image without the signature record that the project's kernel-driver build adds
// (rv_kernel_driver in cmake/Rv.cmake) is refused with ERROR_INVALID_IMAGE_HASH, as 64-bit Windows
// refuses unsigned drivers. Stopping calls DriverUnload; while files on the driver's devices are still
// open the driver stays loaded (SERVICE_STOP_PENDING) and unloads at the next call to the manager after
// they are closed. A deleted service goes once it is stopped and its last handle is closed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "platform/kernel/io.h"
#include "platform/win32/types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_DELETE = 0x00010000;  // DELETE
inline constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x00000002;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x00000010;

inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;

inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

inline constexpr DWORD SERVICE_CONTROL_STOP = 0x00000001;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 0x00000004;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;

inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_INVALID_SERVICE_ACCOUNT = 1057;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_INVALID_IMAGE_HASH = 577;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

// The strings follow the structure in the caller's buffer.
struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

// Only the local machine and its active database (both null). SC_MANAGER_ALL_ACCESS (or the right to
// create services) needs administrator rights: ERROR_ACCESS_DENIED otherwise.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
// Kernel drivers only (another type: ERROR_INVALID_PARAMETER). A name taken: ERROR_SERVICE_EXISTS (a
// deleted one still there: ERROR_SERVICE_MARKED_FOR_DELETE). Group, tag, dependencies, account and
// password must be null.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
// ERROR_SERVICE_DOES_NOT_EXIST when there is none.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED, ERROR_SERVICE_MARKED_FOR_DELETE; a missing image
// ERROR_FILE_NOT_FOUND, an unsigned one on 64-bit Windows ERROR_INVALID_IMAGE_HASH, a file that is no
// driver image ERROR_BAD_EXE_FORMAT; a failing DriverEntry ERROR_GEN_FAILURE.
BOOL StartServiceW(SC_HANDLE service, DWORD numServiceArgs, LPCWSTR* serviceArgVectors);
// SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE; a stopped service: ERROR_SERVICE_NOT_ACTIVE.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS serviceStatus);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS serviceStatus);
// A buffer too small (a size query with null and 0): ERROR_INSUFFICIENT_BUFFER with the size in
// *bytesNeeded.
BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW serviceConfig, DWORD bufferSize,
                         LPDWORD bytesNeeded);
// Marks the service for deletion (ERROR_SERVICE_MARKED_FOR_DELETE when it is already).
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE object);

// A kernel-driver image: a shared object of the build that declares its entry (RV_DRIVER_IMAGE).
namespace sim {

struct DriverImage {
  std::uint32_t magic;
  PDRIVER_INITIALIZE entry;
};
inline constexpr std::uint32_t kDriverImageMagic = 0x53595652;  // "RVYS"

// Test support: stops every running service and unloads its driver (the machine's shutdown).
void StopAllServices();
// SERVICE_RUNNING, SERVICE_STOP_PENDING or SERVICE_STOPPED (also for no such service).
DWORD ServiceState(const std::u16string& serviceName);
// Service handles open now, of every process (for leak checks).
size_t OpenServiceHandleCount();

}  // namespace sim

#define RV_DRIVER_IMAGE(entry)                                                                        \
  extern "C" __attribute__((visibility("default"))) const ::sim::DriverImage RvDriverImage = {        \
      ::sim::kDriverImageMagic, (entry)}
