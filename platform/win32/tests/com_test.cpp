// Modules loaded by name on dlopen and the COM runtime, with the test's in-process server
// "RvComTestServer.dll".
#include "platform/win32/com.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/registry.h"
#include "platform/machine/machine_directory.h"
#include "platform/win32/error.h"
#include "platform/win32/module.h"
#include "platform/win32/process.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"
#include "platform/win32/tests/com_test_server.h"

namespace {

constexpr char16_t kServerPath[] = u"C:\\Program Files\\Tessary\\RvComTestServer.dll";

// Gives each test a temporary machine with the test server installed and a current process "host".
// A test must free every module it loads there, which TearDown checks.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    // The machine directory has to be current before InstallFile, which puts the server on that
    // machine.
    sim::SetCurrentMachineDirectory(machine_.get());
    sim::AddModuleDirectory(RV_TEST_MODULE_DIR);
    ASSERT_TRUE(sim::InstallFile(RV_TEST_MODULE_DIR "/RvComTestServer.dll", kServerPath));
    process_ = sim::CreateUserProcess("host");
    sim::SetCurrentProcess(process_);
    // Starts the log empty, so that the attach and detach counts in a test begin at zero.
    sim::ClearDebugLog();
  }
  void TearDown() override {
    // Checked before the process ends, because its end unloads whatever is left and would hide a
    // leaked reference.
    EXPECT_EQ(sim::LoadedModuleCount(process_), 0u);
    sim::SetCurrentProcess(nullptr);
    sim::EndUserProcess(process_);
    sim::ClearModuleDirectories();
    sim::UnloadRegistry();
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Counts log lines, not occurrences: a line that holds the text twice counts once.
  static int DebugLinesWith(const std::string& text) {
    int count = 0;
    for (const std::string& line : sim::DebugLog()) count += line.find(text) != std::string::npos;
    return count;
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
  PEPROCESS process_ = nullptr;
};

// Uses the returned length, not the terminator; null asks for the path of the process's own
// program.
std::u16string FileNameOf(HMODULE module) {
  WCHAR path[260];
  DWORD length = GetModuleFileNameW(module, path, 260);
  return std::u16string(path, length);
}

TEST_F(ModuleTest, LoadsByFileNameCountsReferencesAndRunsTheEntryPoint) {
  // Only a bare file name is given, and the module then reports a path in the system folder, not
  // the installed path.
  HMODULE module = LoadLibraryW(u"RvComTestServer.dll");
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(DebugLinesWith("test server: process attach"), 1);
  EXPECT_EQ(FileNameOf(module), u"C:\\Windows\\System32\\RvComTestServer.dll");
  // Lookup ignores case and a missing extension, and a full path finds the same module.
  // GetModuleHandle adds no reference, so the two FreeLibrary calls below match the two loads.
  EXPECT_EQ(GetModuleHandleW(u"rvcomtestserver"), module);
  EXPECT_EQ(GetModuleHandleA("C:\\WINDOWS\\System32\\RVCOMTESTSERVER.DLL"), module);
  EXPECT_EQ(LoadLibraryA("rvcomtestserver.DLL"), module);  // a second reference, no second attach
  EXPECT_EQ(DebugLinesWith("test server: process attach"), 1);

  auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(module, "TestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  // Ordinal 3 names the same function as "TestAdd"; ordinal 4 further down has no export.
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(GetProcAddress(module, MAKEINTRESOURCEA(3))), add);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Cleared because the failed lookup by name has just left the same error code.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(4)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // A short buffer is filled and still terminated: of 8 characters 7 are path, and the return
  // value is the buffer size.
  WCHAR small[8];
  EXPECT_EQ(GetModuleFileNameW(module, small, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), u"C:\\Wind");

  // Two references are held, so the first call only counts down and the second one detaches. The
  // third finds no module left.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(DebugLinesWith("test server: process detach"), 0);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(DebugLinesWith("test server: process detach"), 1);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetModuleHandleW(u"RvComTestServer.dll"), nullptr);
}

// Loads the server in two processes and shows that handles, references and the server's globals
// are separate for each.
TEST_F(ModuleTest, ModulesBelongToTheirProcess) {
  HMODULE module = LoadLibraryW(kServerPath);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FileNameOf(module), kServerPath);
  EXPECT_EQ(FileNameOf(nullptr), u"C:\\Program Files\\host.exe");
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
  using CanUnloadNow = HRESULT (*)();
  IClassFactory* factory = nullptr;
  ASSERT_EQ(reinterpret_cast<GetClassObject>(GetProcAddress(module, "DllGetClassObject"))(
                CLSID_TestAdder, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory)),
            S_OK);
  // The lock makes this instance busy. The other process's copy answers S_OK below while this one
  // answers S_FALSE, so the two cannot share a lock count.
  factory->LockServer(TRUE);
  PEPROCESS other = sim::CreateUserProcess("other");
  {
    // Makes the other process current for this block only; afterwards the calls run in "host"
    // again.
    sim::ProcessScope scope(other);
    EXPECT_EQ(GetModuleHandleW(u"RvComTestServer.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "TestAdd"), nullptr);
    EXPECT_FALSE(FreeLibrary(module));
    // This reference is left open on purpose, so that the end of the process has something to
    // unload.
    HMODULE copy = LoadLibraryW(u"RvComTestServer");
    ASSERT_NE(copy, nullptr);  // its own instance, attached once more, with its own globals
    EXPECT_EQ(reinterpret_cast<CanUnloadNow>(GetProcAddress(copy, "DllCanUnloadNow"))(), S_OK);
  }
  EXPECT_EQ(reinterpret_cast<CanUnloadNow>(GetProcAddress(module, "DllCanUnloadNow"))(), S_FALSE);
  // Undoes the lock and drops the factory while the module's code is still loaded.
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(DebugLinesWith("test server: process attach"), 2);
  sim::EndUserProcess(other);  // its exit detaches and unloads what it still holds
  EXPECT_EQ(DebugLinesWith("test server: process detach"), 1);
  EXPECT_EQ(sim::LoadedModuleCount(other), 0u);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\NotThere.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(ModuleTest, CreatesAnInProcessObjectThroughTheClassesKey) {
  void* object = nullptr;
  // COM is not yet initialised here, which is reported before the class is looked up. The same
  // call after CoInitialize fails because the class is not registered.
  EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAdder, &object),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  // The second call succeeds with S_FALSE and counts, the refused change of mode does not. One
  // CoUninitialize therefore leaves COM initialised once, until the call near the end.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAdder, &object),
            REGDB_E_CLASSNOTREG);

  ASSERT_EQ(sim::RegisterServer(kServerPath), S_OK);
  EXPECT_EQ(sim::LoadedModuleCount(), 0u);  // the registration call freed it again
  ASSERT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAdder, &object), S_OK);
  auto* adder = static_cast<ITestAdder*>(object);
  EXPECT_EQ(adder->Add(20, 22), 42);
  void* second = nullptr;
  // Asks for another interface in a wider class context; the server already loaded is used again,
  // hence one server and no further attach.
  ASSERT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_ALL, IID_IUnknown, &second), S_OK);
  EXPECT_EQ(sim::LoadedServerCount(), 1u);
  EXPECT_EQ(DebugLinesWith("test server: process attach"), 2);  // registration, then COM once

  // Starts non-null to show that a refused interface sets the result to null.
  void* refused = &object;
  EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &refused),
            E_NOINTERFACE);
  EXPECT_EQ(refused, nullptr);
  // The class is registered only as an in-process server, so asking for a local server finds
  // nothing.
  EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &refused),
            REGDB_E_CLASSNOTREG);

  CoFreeUnusedLibraries();  // objects live: the server stays
  EXPECT_EQ(sim::LoadedServerCount(), 1u);
  // Both objects have to go before the server can be freed: each keeps it loaded.
  adder->Release();
  static_cast<IUnknown*>(second)->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(sim::LoadedServerCount(), 0u);
  // One detach from the registration call, one from freeing the unused server.
  EXPECT_EQ(DebugLinesWith("test server: process detach"), 2);

  // The last uninitialisation frees what is still loaded.
  ASSERT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAdder, &object), S_OK);
  // The object is gone but the server is still loaded, as nothing asked for unused libraries to be
  // freed.
  static_cast<ITestAdder*>(object)->Release();
  CoUninitialize();
  EXPECT_EQ(sim::LoadedServerCount(), 0u);
  EXPECT_EQ(sim::LoadedModuleCount(), 0u);

  // COM is started again so that the failure below is due to the removed registration and not to a
  // missing initialisation.
  CoInitialize(nullptr);
  ASSERT_EQ(sim::UnregisterServer(kServerPath), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAdder, &object),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

TEST_F(ModuleTest, CreateInstanceExAnswersEachInterface) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ASSERT_EQ(sim::RegisterServer(kServerPath), S_OK);
  // The server's object supports the first interface and not the second, so the call as a whole is
  // a partial success and each entry carries its own result.
  MULTI_QI results[2] = {{&IID_ITestAdder, nullptr, S_OK}, {&IID_IClassFactory, nullptr, S_OK}};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, nullptr, 2, results),
            CO_S_NOTALLINTERFACES);
  ASSERT_EQ(results[0].hr, S_OK);
  ASSERT_NE(results[0].pItf, nullptr);
  EXPECT_EQ(static_cast<ITestAdder*>(results[0].pItf)->Add(1, 2), 3);
  EXPECT_EQ(results[1].hr, E_NOINTERFACE);
  EXPECT_EQ(results[1].pItf, nullptr);
  results[0].pItf->Release();
  // When no object can be created at all, the failure is also written into the entry, replacing
  // the S_OK it starts with.
  MULTI_QI none[1] = {{&IID_ITestAdder, nullptr, S_OK}};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestAdder, nullptr, CLSCTX_LOCAL_SERVER, nullptr, 1, none),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none[0].hr, REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, nullptr, 0, none), E_INVALIDARG);
  CoFreeUnusedLibraries();
  CoUninitialize();
}

// Registers a path with no file behind it by writing the key directly. Creating the object and
// registering the server must both pass on the loader's error as an HRESULT.
TEST_F(ModuleTest, AServerThatCannotBeLoadedOrLacksTheExportsFails) {
  CoInitialize(nullptr);
  const std::u16string key = u"CLSID\\" + sim::FormatGuidWide(CLSID_TestAdder) + u"\\InprocServer32";
  HKEY handle;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  const std::u16string missing = u"C:\\Windows\\System32\\Missing.dll";
  // The null value name sets the key's default value, which holds the server path. The size is in
  // bytes and includes the terminator, at two bytes a character.
  RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                 DWORD((missing.size() + 1) * 2));
  RegCloseKey(handle);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestAdder, nullptr, CLSCTX_INPROC_SERVER, IID_ITestAdder, &object),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(sim::RegisterServer(missing.c_str()), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  CoUninitialize();
}

// Uses no fixture, as turning class identifiers into text and back needs neither a machine nor a
// process.
TEST(ClassIdText, RoundTripsAndRefusesBadText) {
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(CLSID_TestAdder, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{5C1E6A2B-7D44-4F0E-9B21-3A8E0C6D1F57}");
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, CLSID_TestAdder);
  // StringFromCLSID allocates the text and the caller frees it, here after its last use.
  CoTaskMemFree(text);
  // 36 characters, two braces and the terminator make 39. The count returned includes the
  // terminator, and a buffer one shorter gives 0.
  WCHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(CLSID_TestAdder, buffer, 39), 39);
  EXPECT_EQ(StringFromGUID2(CLSID_TestAdder, buffer, 38), 0);
  // The braces are required, and so is each digit: the second text is one digit short.
  EXPECT_EQ(CLSIDFromString(u"5C1E6A2B-7D44-4F0E-9B21-3A8E0C6D1F57", &back), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"{5C1E6A2B-7D44-4F0E-9B21-3A8E0C6D1F5}", &back), CO_E_CLASSSTRING);
}

}  // namespace
