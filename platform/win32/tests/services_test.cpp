// The service control manager with kernel-driver services: the registry as its database, the driver's
// life from start to unload, deletion after the last handle, the image checks and the rights.
#include "platform/win32/services.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

// Drives a kernel-driver service through its life on a temporary machine: Create registers it,
// StartError loads its image, and a stop request unloads it. Two probes watch the effects from
// outside: KeyExists looks for the service's registry key and DeviceOpens for the driver's device.
// The fixture opens the manager handle as an administrator, and the tests close their service
// handles because TearDown expects none left over.
const std::string kDriverDir = RV_TEST_DRIVER_DIR;
constexpr char16_t kImage[] = u"C:\\Windows\\System32\\drivers\\RvTest.sys";
constexpr char16_t kService[] = u"RvTest";
constexpr char16_t kKey[] = u"SYSTEM\\CurrentControlSet\\Services\\RvTest";
constexpr char16_t kDevice[] = u"\\\\.\\RvTestDriver";

class ServiceManagerTest : public sim::testing::UserMachineTest {
 protected:
  // The base fixture must run first, since it makes the machine and process_. Administrator rights
  // come before OpenSCManagerW, which refuses SC_MANAGER_ALL_ACCESS to a process without them.
  void SetUp() override {
    UserMachineTest::SetUp();
    sim::SetProcessAdministrator(process_, true);
    ASSERT_TRUE(sim::InstallFile(kDriverDir + "/RvTestDriver.sys", kImage));
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  // The manager handle is closed while its process is still current, as service handles belong to
  // one process. The base fixture therefore goes last: it leaves and ends that process.
  void TearDown() override {
    if (manager_) CloseServiceHandle(manager_);
    sim::StopAllServices();
    EXPECT_EQ(sim::OpenServiceHandleCount(), 0u);
    sim::ResetSystemSettings();
    UserMachineTest::TearDown();
  }

  SC_HANDLE Create(const char16_t* image = kImage, DWORD start = SERVICE_DEMAND_START) {
    return CreateServiceW(manager_, kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, start,
                          SERVICE_ERROR_NORMAL, image, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  static bool KeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Closes the device again at once, because a device left open would hold back the driver's
  // unload and turn a later stop into a pending one.
  static bool DeviceOpens() {
    HANDLE device = CreateFileW(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    CloseHandle(device);
    return true;
  }
  // The start's error, or ERROR_SUCCESS.
  DWORD StartError(SC_HANDLE service) { return StartServiceW(service, 0, nullptr) ? ERROR_SUCCESS : GetLastError(); }

  SC_HANDLE manager_ = nullptr;
};

TEST_F(ServiceManagerTest, AServiceLivesFromCreationThroughStartAndStopToItsDeletionAfterTheLastHandle) {
  SC_HANDLE service = Create();
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(KeyExists());
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  DWORD needed = 0;
  // A call without a buffer fails but reports the size needed, which then sizes the real one.
  EXPECT_FALSE(QueryServiceConfigW(service, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The size covers more than the structure: the strings that config points to lie in the same
  // buffer, so it must outlive their use.
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  ASSERT_TRUE(QueryServiceConfigW(service, config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  EXPECT_EQ(std::u16string(config->lpBinaryPathName), kImage);
  EXPECT_EQ(std::u16string(config->lpDisplayName), kService);

  EXPECT_FALSE(DeviceOpens());
  EXPECT_EQ(StartError(service), ERROR_SUCCESS);
  EXPECT_TRUE(DeviceOpens());
  EXPECT_EQ(sim::ServiceState(kService), SERVICE_RUNNING);
  EXPECT_EQ(StartError(service), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_FALSE(DeviceOpens());
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // Deleted, it stays until its last handle goes.
  SC_HANDLE second = OpenServiceW(manager_, kService, SERVICE_ALL_ACCESS);
  ASSERT_NE(second, nullptr);
  // Deletion only marks the service. The mark is seen through the other handle too, and until the
  // key goes the name can be neither started nor created anew.
  EXPECT_TRUE(DeleteService(service));
  EXPECT_FALSE(DeleteService(second));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(StartError(second), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(CloseServiceHandle(service));
  // The second handle still holds the service, so closing the first one must not remove the key.
  EXPECT_TRUE(KeyExists());
  EXPECT_TRUE(CloseServiceHandle(second));
  EXPECT_FALSE(KeyExists());
  EXPECT_EQ(OpenServiceW(manager_, kService, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, ADriverWithAnOpenDeviceUnloadsOnlyOnceTheDeviceIsClosed) {
  SC_HANDLE service = Create();
  ASSERT_EQ(StartError(service), ERROR_SUCCESS);
  HANDLE device = CreateFileW(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  SERVICE_STATUS status{};
  // The stop request is accepted, but the open device keeps the driver loaded, so the state is
  // pending and not stopped.
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_TRUE(DeleteService(service));
  // Closing the device is what finishes the stop. The service handle stays open here so that the
  // final state can still be queried after the deletion mark.
  CloseHandle(device);
  EXPECT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_FALSE(KeyExists());
}

TEST_F(ServiceManagerTest, ImagesAreCheckedAsTheMachinesWindowsChecksThem) {
  // The host file is a DLL, installed under a .sys name on the machine.
  ASSERT_TRUE(sim::InstallFile(kDriverDir + "/RvUnsignedDriver.dll", u"C:\\drivers\\Unsigned.sys"));
  {
    std::ofstream text(machine_->Root() / "C" / "drivers" / "Text.sys");
    text << "no driver";
  }
  // The same file can fail differently by system. Text.sys is no image at all: 64-bit Windows
  // reports its missing signature, 32-bit Windows its format. Unsigned.sys is refused on 64-bit
  // and starts on 32-bit.
  struct Case {
    const char16_t* image;
    bool windows64;
    DWORD error;
  } cases[] = {
      {u"C:\\drivers\\Missing.sys", true, ERROR_FILE_NOT_FOUND},
      {u"C:\\drivers\\Unsigned.sys", true, ERROR_INVALID_IMAGE_HASH},
      {u"C:\\drivers\\Text.sys", true, ERROR_INVALID_IMAGE_HASH},
      {u"C:\\drivers\\Unsigned.sys", false, ERROR_SUCCESS},
      {u"C:\\drivers\\Text.sys", false, ERROR_BAD_EXE_FORMAT},
      {kImage, true, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image, c.image + std::char_traits<char16_t>::length(c.image)) +
                 (c.windows64 ? " on 64-bit" : " on 32-bit"));
    sim::SetWindows64Bit(c.windows64);
    SC_HANDLE service = Create(c.image);
    // Creation succeeds even for the missing file, since the image is looked at only when the
    // service starts.
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(StartError(service), c.error);
    EXPECT_EQ(DeviceOpens(), c.error == ERROR_SUCCESS);
    SERVICE_STATUS status{};
    // The result is ignored because in the failing cases nothing is running, and the stop is
    // refused.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    EXPECT_TRUE(DeleteService(service));
    EXPECT_TRUE(CloseServiceHandle(service));
    // All cases share one service name, so the key must be gone before the next Create.
    EXPECT_FALSE(KeyExists());
  }
}

TEST_F(ServiceManagerTest, ControlNeedsAdministratorRightsAndHandlesStayWithTheirProcess) {
  PEPROCESS user = sim::CreateUserProcess("user");
  {
    // Within this scope the calls come from the second process, which was given no administrator
    // rights.
    sim::ProcessScope scope(user);
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SC_HANDLE connect = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(CreateServiceW(connect, kService, kService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, kImage, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // manager_ is a valid handle, but of process_. Used from here it is an invalid handle, not a
    // denied one.
    EXPECT_EQ(OpenServiceW(manager_, kService, SERVICE_ALL_ACCESS), nullptr) << "another process's handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseServiceHandle(connect));
  }
  sim::EndUserProcess(user);
  EXPECT_FALSE(KeyExists());
}

}  // namespace
