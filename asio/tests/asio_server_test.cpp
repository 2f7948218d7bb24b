// "Asiolink.dll" as hosts and setups meet it: loaded by name, registered, found under SOFTWARE\ASIO and
// created through COM, with the answers of its ASIO surface when no card is present.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "outside/asiohost/asio_host.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/object.h"
#include "platform/kernel/registry.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/com.h"
#include "platform/win32/error.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"

namespace {

// {E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83}
constexpr CLSID kDriverClass = {0xE76AB7C1, 0x855F, 0x48FF, {0x8B, 0x92, 0xA4, 0xED, 0xFE, 0xDC, 0xAE, 0x83}};
// The braced text of kDriverClass. It has to spell the same GUID as the constant, because the
// tests find the class through this key but create it through the binary value.
constexpr char16_t kClassKey[] = u"CLSID\\{E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83}";
constexpr char16_t kServerKey[] = u"CLSID\\{E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83}\\InprocServer32";
// Lives under HKEY_LOCAL_MACHINE, unlike the two class keys above, which are read below
// HKEY_CLASSES_ROOT. Its last part is also the name a host gets back from FindAsioDriver.
constexpr char16_t kDriverKey[] = u"SOFTWARE\\ASIO\\Orlo Pirel Tessary ASIO device (x64)";
constexpr char16_t kInstalledPath[] = u"C:\\Program Files\\Orlo\\Tessary\\Asiolink.dll";

// Gives each test a temporary machine with its own registry and one user process, but boots no
// sound card. Nothing is registered here either, so a test that needs the driver's keys calls
// sim::RegisterServer itself.
class AsioServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    sim::SetCurrentMachineDirectory(machine_.get());
    sim::AddModuleDirectory(RV_ASIOLINK_DIR);
    process_ = sim::CreateUserProcess("host");
    sim::SetCurrentProcess(process_);
    sim::ClearDebugLog();
    sim::ClearMessageBoxes();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The driver where its setup puts it, and a copy elsewhere.
    ASSERT_TRUE(sim::InstallFile(RV_ASIOLINK_DIR "/Asiolink.dll", kInstalledPath));
    ASSERT_TRUE(sim::InstallFile(RV_ASIOLINK_DIR "/Asiolink.dll", u"D:\\Other\\ASIOLINK.DLL"));
  }
  void TearDown() override {
    // COM is shut down while the process is still current, so that the count below shows whether a
    // test left the server or any other module loaded.
    CoUninitialize();
    EXPECT_EQ(sim::LoadedModuleCount(process_), 0u);
    sim::SetCurrentProcess(nullptr);
    sim::EndUserProcess(process_);
    sim::ClearModuleDirectories();
    // Drops a failure injected by a test, which would otherwise reach the registry calls of the
    // next one.
    sim::ResetRegistryInjection();
    sim::UnloadRegistry();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // The value's text and its stored size in bytes; empty with size 0 when missing.
  static std::u16string ReadString(HKEY root, const char16_t* path, const char16_t* name, DWORD* size = nullptr) {
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    // 400 characters are 800 bytes, of which the query is offered 798. The last character stays
    // zero, so the text ends even when a value was stored without its terminator.
    WCHAR text[400] = {};
    DWORD bytes = sizeof text - 2;
    // A null name reads the key's default value, where COM keeps the server path and the class
    // description.
    const bool ok = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes) == 0;
    RegCloseKey(key);
    if (size) *size = ok ? bytes : 0;
    return ok ? std::u16string(text) : std::u16string();
  }
  static bool Exists(HKEY root, const char16_t* path) {
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  // Plants a value that registration does not write. Whether it is still there later tells a key
  // that was kept from one that was deleted and made anew. A failed assertion leaves only this
  // helper, not the calling test.
  static void Mark(HKEY root, const char16_t* path) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const DWORD one = 1;
    RegSetValueExW(key, u"Marker", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
  }
  // Also false when the key itself is missing, so a false answer proves a rewrite only together
  // with a check that the key is there again.
  static bool Marked(HKEY root, const char16_t* path) {
    HKEY key;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // With no buffer and no size the query only asks whether the value exists.
    const bool marked = RegQueryValueExW(key, u"Marker", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return marked;
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  PEPROCESS process_ = nullptr;
};

TEST_F(AsioServerTest, RegisteringTwiceKeepsTheClassKeyRewritesTheAsioKeyAndUnregisteringLeavesNeither) {
  ASSERT_EQ(sim::RegisterServer(kInstalledPath), S_OK);
  DWORD size = 0;
  // The server stores its path in lower case, whatever case it was registered with.
  const std::u16string lowered = u"c:\\program files\\orlo\\tessary\\asiolink.dll";
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kServerKey, nullptr, &size), lowered);
  EXPECT_EQ(size, (lowered.size() + 1) * 2);  // stored with the terminator
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kServerKey, u"ThreadingModel"), u"Apartment");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey, nullptr), u"Orlo Pirel Tessary ASIO device (x64)");
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kDriverKey, u"CLSID", &size),
            u"{E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83}");
  // 36 GUID characters, two braces and the terminator make 39 characters of two bytes each.
  EXPECT_EQ(size, 39u * 2);
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kDriverKey, u"Description"), u"Orlo Pirel Tessary ASIO device (x64)");

  Mark(HKEY_CLASSES_ROOT, kServerKey);
  Mark(HKEY_LOCAL_MACHINE, kDriverKey);
  // The same path again: the class key is recognised and left alone, while the ASIO key is deleted
  // and written anew, which loses its marker.
  ASSERT_EQ(sim::RegisterServer(kInstalledPath), S_OK);
  EXPECT_TRUE(Marked(HKEY_CLASSES_ROOT, kServerKey));
  EXPECT_FALSE(Marked(HKEY_LOCAL_MACHINE, kDriverKey));
  EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kDriverKey, u"CLSID"), u"{E76AB7C1-855F-48FF-8B92-A4EDFEDCAE83}");

  // From another place the whole class tree is replaced.
  ASSERT_EQ(sim::RegisterServer(u"D:\\Other\\ASIOLINK.DLL"), S_OK);
  EXPECT_FALSE(Marked(HKEY_CLASSES_ROOT, kServerKey));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kServerKey, nullptr), u"d:\\other\\asiolink.dll");

  // The class was last registered from the other path, yet unregistering through this copy removes
  // it: the removal does not depend on the stored path.
  ASSERT_EQ(sim::UnregisterServer(kInstalledPath), S_OK);
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, kDriverKey));
  // The parent key is shared with the drivers of other vendors, so only the driver's own subkey
  // may go.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ASIO"));
  ASSERT_EQ(sim::UnregisterServer(kInstalledPath), S_OK);  // nothing left: still 0, no box
  EXPECT_TRUE(sim::MessageBoxes().empty());
}

TEST_F(AsioServerTest, ARegistrationThatCouldNotWriteItsKeysReportsFailure) {
  // Makes the writing of values fail, so registration breaks off with an error of its own instead
  // of a missing file or class.
  sim::InjectRegistryFailure({sim::RegistryOperation::SetValue, STATUS_ACCESS_DENIED, u"", u"", 0, -1});
  EXPECT_EQ(sim::RegisterServer(kInstalledPath), HRESULT(-1));
  const auto boxes = sim::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Register Server failed ! (-105)");
  EXPECT_EQ(boxes[0].caption, u"ASIO Driver for Orlo Tessary");
  EXPECT_EQ(boxes[0].type, MB_OK);
}

TEST_F(AsioServerTest, ClassObjectsAndLiveObjectsKeepTheServerLoaded) {
  // Loaded directly and never registered: the exports are called without COM in between, so each
  // reference counted below is one this test took.
  HMODULE module = LoadLibraryW(u"Asiolink.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(sim::DebugLog().empty() ? std::string() : sim::DebugLog().front(), "DLL_PROCESS_ATTACH");
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_TRUE(getClassObject && canUnloadNow);

  // A recognisable non-null value, to show that the refusal of the interface leaves the caller's
  // pointer unwritten.
  void* object = reinterpret_cast<void*>(0x1);
  const CLSID otherClass = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(getClassObject(otherClass, kDriverClass, &object), E_NOINTERFACE);  // the iid is looked at first
  EXPECT_EQ(object, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(getClassObject(otherClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // a held factory counts
  IUnknown* outer = factory;           // any unknown serves as the aggregating one
  EXPECT_EQ(factory->CreateInstance(outer, kDriverClass, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  IASIO* driver = nullptr;
  // ASIO has no interface id of its own; hosts pass the class id in its place, and the factory
  // accepts it as such.
  ASSERT_EQ(factory->CreateInstance(nullptr, kDriverClass, reinterpret_cast<void**>(&driver)), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
  // The one reference left is the driver pointer's, so both interfaces share a single count.
  EXPECT_EQ(unknown->Release(), 1u);
  // Taken before the factory is released, because the lock belongs to the server and has to
  // outlive the factory object that set it.
  factory->LockServer(TRUE);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the driver object and the lock
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the lock
  // A second factory undoes the lock of the first, which works only because the lock count is kept
  // for the whole server. IID_IUnknown is accepted for the class object too.
  ASSERT_EQ(getClassObject(kDriverClass, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
  FreeLibrary(module);
}

TEST_F(AsioServerTest, AHostFindsTheDriverUnderAsioAndWithoutACardGetsTheBuiltInAnswers) {
  ASSERT_EQ(sim::RegisterServer(kInstalledPath), S_OK);
  std::u16string name;
  CLSID clsid{};
  ASSERT_TRUE(FindAsioDriver(&name, &clsid));
  EXPECT_EQ(name, u"Orlo Pirel Tessary ASIO device (x64)");
  const size_t handlesBefore = sim::ObHandleCount(process_);
  IASIO* driver = CreateAsioDriverInstance(clsid);
  ASSERT_NE(driver, nullptr);

  // Fails because no card is booted. The object stays usable, and the calls below get their
  // answers from it in this state.
  EXPECT_EQ(driver->init(nullptr), ASIOFalse);
  char text[128] = {};
  driver->getErrorMessage(text);
  EXPECT_STREQ(text, "ASIO Driver open Failure!");
  char driverName[32];
  // Filled with non-zero bytes so that a missing terminator would show. The name takes 30
  // characters and a terminator; with the " (x64)" of the registered name it would not fit into
  // 32.
  std::memset(driverName, 'x', sizeof driverName);
  driver->getDriverName(driverName);
  EXPECT_STREQ(driverName, "Orlo Pirel Tessary ASIO device");
  EXPECT_EQ(driver->getDriverVersion(), 1);

  EXPECT_EQ(driver->future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
  // Pins the number as well as the name, since hosts are built with the value; the plain -1000
  // below is ASE_NotPresent in the same way.
  EXPECT_EQ(driver->future(kAsioCanTimeInfo, nullptr), 0x3F4847A0);
  for (int32_t selector : {kAsioEnableTimeCodeRead, kAsioTransport, kAsioCanTimeCode, 0, 1000})
    EXPECT_EQ(driver->future(selector, nullptr), -1000) << selector;
  EXPECT_EQ(driver->outputReady(), -1000);
  EXPECT_EQ(driver->setClockSource(0), 0);
  EXPECT_EQ(driver->setClockSource(1), -1000);
  ASIOClockSource clock{};
  int32_t clockCount = 0;
  EXPECT_EQ(driver->getClockSources(&clock, &clockCount), ASE_OK);
  EXPECT_EQ(clockCount, 1);
  EXPECT_STREQ(clock.name, "Internal");
  EXPECT_EQ(clock.associatedChannel, -1);
  EXPECT_EQ(clock.isCurrentSource, ASIOTrue);
  EXPECT_EQ(driver->controlPanel(), ASE_OK);  // no device to show a dialog for
  EXPECT_TRUE(sim::MessageBoxes().empty());

  // Without a device nothing is reported as success, and the host's variables stay as they were.
  int32_t a = -7, b = -7, c = -7, d = -7;
  double rate = -7;
  EXPECT_EQ(driver->getLatencies(&a, &b), ASE_NotPresent);
  EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_NotPresent);
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_NotPresent);
  EXPECT_EQ(driver->getChannels(&a, &b), ASE_NotPresent);
  // Four variables still at -7 add up to -28.
  EXPECT_EQ(a + b + c + d, -28);
  EXPECT_EQ(rate, -7);
  ASIOChannelInfo info{};
  EXPECT_EQ(driver->getChannelInfo(&info), ASE_NotPresent);
  ASIOBufferInfo buffer{0, 0, {nullptr, nullptr}};
  EXPECT_EQ(driver->createBuffers(&buffer, 1, 480, nullptr), ASE_NotPresent);
  // The two rate calls answer with the missing clock, not with ASE_NotPresent as their neighbours
  // do.
  EXPECT_EQ(driver->canSampleRate(48000), ASE_NoClock);
  EXPECT_EQ(driver->setSampleRate(48000), ASE_NoClock);
  EXPECT_EQ(driver->start(), ASE_NotPresent);
  // Stopping and disposing succeed with nothing to undo, so a host can clean up after a failed
  // init without checking how far it got.
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);

  // The host's sequence calls init once more on the same object, and the report joins the failed
  // step with the driver's error message.
  const AsioHostReport report = RunAsioHost(driver, AsioHostOptions{});
  EXPECT_EQ(report.failedStep, "init: ASIO Driver open Failure!");
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(sim::ObHandleCount(process_), handlesBefore);
  // COM unloads the server only if DllCanUnloadNow agrees, so the driver has to be released first.
  CoFreeUnusedLibraries();
  EXPECT_EQ(sim::LoadedServerCount(), 0u);
}

}  // namespace
