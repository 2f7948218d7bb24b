/*
 * Plays the service control manager for kernel drivers. A service's configuration lives in the
 * registry, while the loaded driver, the open handles and the deletion mark live in one Manager,
 * keyed by the upcased name. A Session takes the Manager's lock for a call and, at its start and
 * end, settles what has become due: stopped drivers whose files are closed are unloaded, and
 * deleted services without driver or handles lose their registry key. Driver code, both entry and
 * unload, runs with the lock released. StartServiceW loads through LoadDriver; ControlService and
 * DeleteService mostly just change the entry and leave the rest to the Session.
 */
#include "platform/win32/services.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/kernel/irql.h"
#include "platform/win32/error.h"
#include "platform/win32/module_instances.h"
#include "platform/win32/paths.h"
#include "platform/win32/process_images.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"

// What a caller's SC_HANDLE points to. `access` is what was asked for at opening, and later calls
// test their right against it. The handle works only in the process that opened it. A manager
// handle leaves `key` and `name` empty.
struct SC_HANDLE__ {
  bool isManager;
  DWORD access;
  std::u16string key;  // the service's upcased name
  std::u16string name;
  ULONG processId;
};

namespace {

constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\";
// Asking for one of these bits makes OpenSCManagerW demand an administrator; the set below does
// the same for OpenServiceW.
constexpr DWORD kManagerAdminRights = SC_MANAGER_CREATE_SERVICE | 0x000F0000;  // creation and standard rights
constexpr DWORD kServiceAdminRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_DELETE;

// A service's state in memory. `driver` and `image` are set and cleared together, and
// `stopPending` is true only while `driver` is set, which SettleLocked relies on when it asks for
// the driver's open files. An entry may exist for a service that was never started, just to count
// its handles.
struct Runtime {
  PDRIVER_OBJECT driver = nullptr;  // loaded while running or stop-pending
  void* image = nullptr;
  bool stopPending = false;
  bool markedForDelete = false;
  size_t handles = 0;
};

struct Manager {
  // Guards both containers and the entries in them.
  std::mutex lock;
  std::map<std::u16string, Runtime> services;  // by upcased name
  std::set<SC_HANDLE__*> handles;
};

// The object is never destroyed, so the lock and the maps stay usable while other static objects
// are torn down at exit.
Manager& TheManager() {
  static Manager* manager = new Manager();
  return *manager;
}

std::u16string KeyPath(const std::u16string& name) { return kServicesKey + name; }

// Whatever keeps the key from being opened counts as the service not existing.
bool ServiceKeyExists(const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The fallback is given for an absent value, for another type and for a size other than 4 bytes; a
// longer value fails the query because it does not fit `data`.
DWORD ReadDword(HKEY key, const char16_t* value, DWORD fallback) {
  DWORD data = 0, type = 0, size = sizeof data;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data)
    return fallback;
  return data;
}

// Asks for the size first, then for the text. An absent value, one of another type and an empty
// string all come back empty, so callers cannot tell them apart.
std::u16string ReadString(HKEY key, const char16_t* value) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  // The extra unit keeps text.data() non-null for an empty value; a null buffer would turn the
  // second call into a size query.
  std::vector<char16_t> text(size / 2 + 1);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) != ERROR_SUCCESS)
    return {};
  // The stored text may or may not carry its terminator, so the zeros are trimmed from the end: 8
  // bytes make 4 units, "abc" and a zero, and give "abc".
  std::u16string result(text.data(), size / 2);
  while (!result.empty() && result.back() == 0) result.pop_back();
  return result;
}

void WriteDword(HKEY key, const char16_t* value, DWORD data) {
  RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

// The terminator is stored with the text: "abc" takes 8 bytes.
void WriteString(HKEY key, const char16_t* value, DWORD type, const std::u16string& text) {
  RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Works depth first, since RegDeleteKeyW refuses a key that still has subkeys.
void DeleteTree(HKEY parent, const std::u16string& subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (;;) {
    char16_t child[256];
    // Set anew on each pass, because the call takes the room with the terminator and gives back
    // the length without it.
    DWORD length = 256;
    // Deleting a child moves the next one to index 0; counting up instead would skip every second
    // child.
    if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DeleteTree(key, std::u16string(child, length));
  }
  RegCloseKey(key);
  RegDeleteKeyW(parent, subKey.c_str());
}

// The handle when it is one of the calling process's, of the kind asked for; else ERROR_INVALID_HANDLE.
SC_HANDLE__* Resolve(Manager& manager, SC_HANDLE handle, bool wantManager) {
  // The caller holds the lock. Membership is tested before anything is read through the pointer,
  // so a handle that was already closed is refused without touching freed memory.
  if (!handle || !manager.handles.count(handle) || handle->processId != sim::ProcessId(PsGetCurrentProcess()) ||
      handle->isManager != wantManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

// Returns false so that a BOOL function can return the call itself; functions that return a handle
// write `Fail(error), nullptr`.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Unloads the driver; the caller does not hold the lock.
void Unload(PDRIVER_OBJECT driver, void* image) {
  // The driver goes first because its code lives in the image, which must stay loaded until the
  // driver is done.
  sim::IoDeleteDriver(driver);
  sim::CloseModuleInstance(image);
}

struct Unloading {
  PDRIVER_OBJECT driver;
  void* image;
};

// Stop-pending drivers whose files are all closed now, and deleted services that may go. Caller holds the
// lock; the drivers are unloaded after it is released.
std::vector<Unloading> SettleLocked(Manager& manager) {
  std::vector<Unloading> unloading;
  for (auto it = manager.services.begin(); it != manager.services.end();) {
    Runtime& service = it->second;
    if (service.stopPending && sim::IoOpenFileCount(service.driver) == 0) {
      unloading.push_back({service.driver, service.image});
      // Back to stopped, but with the deletion mark and the handle count kept, so the test below
      // can remove a deleted service in the same pass.
      service = Runtime{nullptr, nullptr, false, service.markedForDelete, service.handles};
    }
    if (service.markedForDelete && !service.driver && service.handles == 0) {
      // it->first is the upcased name, while the key was created under the name as given; the
      // registry opens names without regard to case, so both reach the same key.
      DeleteTree(HKEY_LOCAL_MACHINE, KeyPath(it->first));
      // erase returns the following entry, so the iterator is not advanced a second time.
      it = manager.services.erase(it);
    } else {
      ++it;
    }
  }
  return unloading;
}

// Runs SettleLocked under the lock and unloads afterwards.
class Session {
 public:
  Session() : manager_(TheManager()), guard_(manager_.lock) { Settle(); }
  // Settles once more, so what the call itself changed, such as the last handle closed, takes
  // effect before it returns. The lock must be held on arrival, and it is released before
  // unloading because std::mutex is not recursive: driver code that opened a Session on this
  // thread would deadlock.
  ~Session() {
    std::vector<Unloading> unloading = SettleLocked(manager_);
    unloading.insert(unloading.end(), later_.begin(), later_.end());
    guard_.unlock();
    for (const Unloading& u : unloading) Unload(u.driver, u.image);
  }
  Manager& manager() { return manager_; }
  std::unique_lock<std::mutex>& guard() { return guard_; }
  // For a driver that is no longer, or never was, in a Runtime; one still listed there could be
  // unloaded twice.
  void UnloadLater(PDRIVER_OBJECT driver, void* image) { later_.push_back({driver, image}); }

 private:
  void Settle() {
    std::vector<Unloading> unloading = SettleLocked(manager_);
    // Keeps the lock without a gap when there is nothing to unload.
    if (unloading.empty()) return;
    // SettleLocked has already cleared these drivers from their entries, so another thread that
    // gets the lock now sees the services as stopped and does not unload them again.
    guard_.unlock();
    for (const Unloading& u : unloading) Unload(u.driver, u.image);
    guard_.lock();
  }
  // Declared before guard_ because members are initialised in this order and guard_ takes its
  // mutex from manager_.
  Manager& manager_;
  std::unique_lock<std::mutex> guard_;
  std::vector<Unloading> later_;
};

// Null stands for a service without an entry, which therefore counts as stopped.
DWORD StateOf(const Runtime* service) {
  if (!service || !service->driver) return SERVICE_STOPPED;
  return service->stopPending ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
}

void FillStatus(const Runtime* service, LPSERVICE_STATUS status) {
  if (!status) return;
  *status = SERVICE_STATUS{};
  status->dwServiceType = SERVICE_KERNEL_DRIVER;
  status->dwCurrentState = StateOf(service);
  // A stop is accepted only while running; a stop-pending service reports no accepted controls.
  status->dwControlsAccepted = StateOf(service) == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// Loads the image and runs its entry; ERROR_SUCCESS with *driver and *image set, or the error.
DWORD LoadDriver(const std::u16string& name, std::u16string imagePath, PDRIVER_OBJECT* driver, void** image) {
  if (imagePath.rfind(u"\\??\\", 0) == 0) imagePath.erase(0, 4);
  const std::filesystem::path host = sim::HostPathOf(imagePath);
  std::error_code error;
  // With the error_code argument, a path that cannot be examined counts as no file instead of
  // throwing.
  if (host.empty() || !std::filesystem::is_regular_file(host, error)) return ERROR_FILE_NOT_FOUND;
  void* instance = sim::OpenModuleInstance(host);
  // Only the symbol's presence counts; its value is not read.
  const bool signedImage = instance && dlsym(instance, "RvDriverSignature") != nullptr;
  // This comes before the image record is looked at, so on a 64-bit Windows an unsigned image gets
  // this error whether or not its record is valid.
  if (sim::IsWindows64Bit() && !signedImage) {
    sim::CloseModuleInstance(instance);
    return ERROR_INVALID_IMAGE_HASH;
  }
  const auto* record = instance ? static_cast<const sim::DriverImage*>(dlsym(instance, "RvDriverImage")) : nullptr;
  // The magic is compared before the entry is used, so a symbol of the right name with other
  // contents is turned away.
  if (!record || record->magic != sim::kDriverImageMagic || !record->entry) {
    sim::CloseModuleInstance(instance);
    return ERROR_BAD_EXE_FORMAT;
  }
  // Runs the driver's entry. Whatever status it fails with, the caller gets ERROR_GEN_FAILURE and
  // the image is closed again.
  const NTSTATUS status = sim::IoCreateDriver(name, record->entry, driver);
  if (!NT_SUCCESS(status)) {
    sim::CloseModuleInstance(instance);
    return ERROR_GEN_FAILURE;
  }
  *image = instance;
  return ERROR_SUCCESS;
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
  // Null and empty both mean the local machine and its default database, the only ones served.
  if ((machineName && *machineName) || (databaseName && *databaseName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((desiredAccess & kManagerAdminRights) && !sim::ProcessIsAdministrator(PsGetCurrentProcess())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  Session session;
  auto* handle = new SC_HANDLE__{true, desiredAccess, {}, {}, sim::ProcessId(PsGetCurrentProcess())};
  session.manager().handles.insert(handle);
  return handle;
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password) {
  Session session;
  SC_HANDLE__* owner = Resolve(session.manager(), manager, true);
  if (!owner) return nullptr;
  if (!(owner->access & SC_MANAGER_CREATE_SERVICE)) return Fail(ERROR_ACCESS_DENIED), nullptr;
  // Only kernel drivers are taken, and a load order group, tag, dependencies or an account are
  // refused rather than ignored. SERVICE_DISABLED is the highest start type, so one comparison
  // checks the range.
  if (!serviceName || !*serviceName || !binaryPathName || !*binaryPathName || serviceType != SERVICE_KERNEL_DRIVER ||
      startType > SERVICE_DISABLED || loadOrderGroup || tagId || dependencies || serviceStartName || password)
    return Fail(ERROR_INVALID_PARAMETER), nullptr;
  const std::u16string name(serviceName);
  const std::u16string key = sim::UpcasedWide(name);
  auto running = session.manager().services.find(key);
  // Tested before the registry, because a service marked for deletion still has its key and would
  // otherwise be reported as existing.
  if (running != session.manager().services.end() && running->second.markedForDelete)
    return Fail(ERROR_SERVICE_MARKED_FOR_DELETE), nullptr;
  if (ServiceKeyExists(name)) return Fail(ERROR_SERVICE_EXISTS), nullptr;
  HKEY hkey = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey,
                      nullptr) != ERROR_SUCCESS)
    return Fail(ERROR_ACCESS_DENIED), nullptr;
  // The configuration is only written down here; nothing is loaded until StartServiceW reads it
  // back.
  WriteDword(hkey, u"Type", serviceType);
  WriteDword(hkey, u"Start", startType);
  WriteDword(hkey, u"ErrorControl", errorControl);
  WriteString(hkey, u"ImagePath", REG_EXPAND_SZ, binaryPathName);
  WriteString(hkey, u"DisplayName", REG_SZ, displayName && *displayName ? displayName : name);
  RegCloseKey(hkey);
  auto* handle = new SC_HANDLE__{false, desiredAccess, key, name, sim::ProcessId(PsGetCurrentProcess())};
  session.manager().handles.insert(handle);
  // Creates the entry on first use. While the count is above zero, a deleted service keeps its
  // entry and its key.
  session.manager().services[key].handles++;
  return handle;
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
  Session session;
  if (!Resolve(session.manager(), manager, true)) return nullptr;
  if (!serviceName || !*serviceName) return Fail(ERROR_INVALID_PARAMETER), nullptr;
  const std::u16string name(serviceName);
  // Comes before the rights check, so an unknown name gets ERROR_SERVICE_DOES_NOT_EXIST for any
  // caller. A service marked for deletion still has its key and can be opened, which puts its
  // removal off further.
  if (!ServiceKeyExists(name)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
  if ((desiredAccess & kServiceAdminRights) && !sim::ProcessIsAdministrator(PsGetCurrentProcess()))
    return Fail(ERROR_ACCESS_DENIED), nullptr;
  const std::u16string key = sim::UpcasedWide(name);
  auto* handle = new SC_HANDLE__{false, desiredAccess, key, name, sim::ProcessId(PsGetCurrentProcess())};
  session.manager().handles.insert(handle);
  session.manager().services[key].handles++;
  return handle;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return FALSE;
  Session session;
  SC_HANDLE__* handle = Resolve(session.manager(), service, false);
  if (!handle) return FALSE;
  if (!(handle->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED);
  Runtime& runtime = session.manager().services[handle->key];
  if (runtime.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (runtime.driver) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(handle->name).c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS)
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  const DWORD start = ReadDword(hkey, u"Start", SERVICE_DEMAND_START);
  const std::u16string imagePath = ReadString(hkey, u"ImagePath");
  RegCloseKey(hkey);
  if (start == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);

  // DriverEntry runs outside the lock; the service counts as running only once it has returned.
  const std::u16string name = handle->name, key = handle->key;
  // `name` and `key` are copies because, once the lock is free, another thread may close the
  // handle and so delete it. `runtime` is not used past this point either, as its entry may be
  // erased meanwhile.
  session.guard().unlock();
  PDRIVER_OBJECT driver = nullptr;
  void* image = nullptr;
  const DWORD error = LoadDriver(name, imagePath, &driver, &image);
  // Taken again before the error is looked at: the Session's destructor unlocks the guard, and
  // unlocking one that is not held throws.
  session.guard().lock();
  if (error != ERROR_SUCCESS) return Fail(error);
  // Looked up afresh, since the entry may have changed or gone while the driver's entry ran.
  Runtime& now = session.manager().services[key];
  if (now.driver) {  // started meanwhile by another caller
    // The copy loaded here was never put into the entry; it is unloaded when the Session ends, and
    // the other caller's driver stays.
    session.UnloadLater(driver, image);
    return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  }
  now.driver = driver;
  now.image = image;
  return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS serviceStatus) {
  if (!sim::CheckIrql(PASSIVE_LEVEL, __func__)) return FALSE;
  Session session;
  SC_HANDLE__* handle = Resolve(session.manager(), service, false);
  if (!handle) return FALSE;
  // find, not [], so that asking about a service does not create an entry for it.
  auto it = session.manager().services.find(handle->key);
  Runtime* runtime = it == session.manager().services.end() ? nullptr : &it->second;
  if (control == SERVICE_CONTROL_INTERROGATE) {
    if (!(handle->access & 0x0080)) return Fail(ERROR_ACCESS_DENIED);  // SERVICE_INTERROGATE
    FillStatus(runtime, serviceStatus);
    return TRUE;
  }
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  if (!(handle->access & SERVICE_STOP)) return Fail(ERROR_ACCESS_DENIED);
  if (!runtime || !runtime->driver) {
    // The status is filled on this failure and the next as well, so the caller sees the state that
    // made the stop impossible.
    FillStatus(runtime, serviceStatus);
    return Fail(ERROR_SERVICE_NOT_ACTIVE);
  }
  if (runtime->stopPending) {
    FillStatus(runtime, serviceStatus);
    return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  // The driver's code stays while its devices have open files; the unload comes once they are closed.
  if (sim::IoOpenFileCount(runtime->driver) > 0) {
    // Nothing waits for the files: the next Session that finds them closed does the unload. Until
    // then the state is SERVICE_STOP_PENDING, and another stop is refused above.
    runtime->stopPending = true;
  } else {
    // The driver leaves the entry now and is unloaded when the Session ends, still before this
    // call returns; the status below therefore already says stopped.
    session.UnloadLater(runtime->driver, runtime->image);
    runtime->driver = nullptr;
    runtime->image = nullptr;
  }
  FillStatus(runtime, serviceStatus);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS serviceStatus) {
  // Opening the Session settles first, so a stop-pending service whose files have been closed
  // meanwhile is reported as stopped.
  Session session;
  SC_HANDLE__* handle = Resolve(session.manager(), service, false);
  if (!handle) return FALSE;
  if (!serviceStatus) return Fail(ERROR_INVALID_PARAMETER);
  auto it = session.manager().services.find(handle->key);
  FillStatus(it == session.manager().services.end() ? nullptr : &it->second, serviceStatus);
  return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW serviceConfig, DWORD bufferSize,
                         LPDWORD bytesNeeded) {
  Session session;
  SC_HANDLE__* handle = Resolve(session.manager(), service, false);
  if (!handle) return FALSE;
  if (!(handle->access & SERVICE_QUERY_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(handle->name).c_str(), 0, KEY_READ, &hkey) != ERROR_SUCCESS)
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  QUERY_SERVICE_CONFIGW config{};
  config.dwServiceType = ReadDword(hkey, u"Type", SERVICE_KERNEL_DRIVER);
  config.dwStartType = ReadDword(hkey, u"Start", SERVICE_DEMAND_START);
  config.dwErrorControl = ReadDword(hkey, u"ErrorControl", SERVICE_ERROR_NORMAL);
  config.dwTagId = ReadDword(hkey, u"Tag", 0);
  const std::u16string imagePath = ReadString(hkey, u"ImagePath");
  const std::u16string group = ReadString(hkey, u"Group");
  std::u16string display = ReadString(hkey, u"DisplayName");
  RegCloseKey(hkey);
  // Falls back to the name as the caller spelled it when opening the handle.
  if (display.empty()) display = handle->name;

  // The strings follow the record: image path, group, dependencies (an empty list), account, display name.
  const std::u16string* texts[] = {&imagePath, &group, nullptr, nullptr, &display};
  size_t units = 0;
  // Counts each text with its terminator, a null one as the terminator alone. A 10-character path,
  // no group and a 3-character display name make 11 + 1 + 1 + 1 + 4 = 18 units, and 19 with the
  // line below, so 38 bytes after the record.
  for (const std::u16string* text : texts) units += (text ? text->size() : 0) + 1;
  units += 1;  // the dependency list's second terminator
  const size_t needed = sizeof(QUERY_SERVICE_CONFIGW) + units * sizeof(char16_t);
  if (bytesNeeded) *bytesNeeded = static_cast<DWORD>(needed);
  // *bytesNeeded is set by now, so a call with a null buffer serves to ask for the size.
  if (!serviceConfig || bufferSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* cursor = reinterpret_cast<char16_t*>(serviceConfig + 1);
  // Appends one string at `cursor` and returns where it starts, inside the caller's buffer. The
  // calls below must write just what was counted above, as nothing checks the end here.
  auto put = [&](const std::u16string* text, bool list) {
    char16_t* start = cursor;
    if (text) {
      std::memcpy(cursor, text->data(), text->size() * sizeof(char16_t));
      cursor += text->size();
    }
    *cursor++ = 0;
    if (list) *cursor++ = 0;
    return start;
  };
  config.lpBinaryPathName = put(texts[0], false);
  config.lpLoadOrderGroup = put(texts[1], false);
  config.lpDependencies = put(nullptr, true);
  config.lpServiceStartName = put(nullptr, false);
  config.lpDisplayName = put(texts[4], false);
  *serviceConfig = config;
  return TRUE;
}

BOOL DeleteService(SC_HANDLE service) {
  Session session;
  SC_HANDLE__* handle = Resolve(session.manager(), service, false);
  if (!handle) return FALSE;
  if (!(handle->access & SERVICE_DELETE)) return Fail(ERROR_ACCESS_DENIED);
  Runtime& runtime = session.manager().services[handle->key];
  if (runtime.markedForDelete) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  // Only a mark: the handle used for this call is still open, so the service stays at least until
  // that is closed, and a running driver goes on running.
  runtime.markedForDelete = true;
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE object) {
  Session session;
  Manager& manager = session.manager();
  // Does not use Resolve, because handles of both kinds are closed here.
  if (!object || !manager.handles.count(object) || object->processId != sim::ProcessId(PsGetCurrentProcess()))
    return Fail(ERROR_INVALID_HANDLE);
  if (!object->isManager) {
    auto it = manager.services.find(object->key);
    // With the last handle of a deleted, stopped service gone, the Session's destructor removes
    // its key and entry before this call returns.
    if (it != manager.services.end() && it->second.handles > 0) it->second.handles--;
  }
  manager.handles.erase(object);
  delete object;
  return TRUE;
}

namespace sim {

// Stops without regard to open files, unlike ControlService. The inner block ends the lock before
// the unloading and before the Session at the end, which takes the same lock.
void StopAllServices() {
  std::vector<Unloading> unloading;
  {
    Manager& manager = TheManager();
    std::lock_guard<std::mutex> guard(manager.lock);
    for (auto& [key, service] : manager.services) {
      if (!service.driver) continue;
      unloading.push_back({service.driver, service.image});
      // Cleared under the lock, so that no Session unloads the same driver again.
      service.driver = nullptr;
      service.image = nullptr;
      service.stopPending = false;
    }
  }
  for (const Unloading& u : unloading) Unload(u.driver, u.image);
  Session settle;  // deleted services without handles go now
}

DWORD ServiceState(const std::u16string& serviceName) {
  Session session;
  auto it = session.manager().services.find(sim::UpcasedWide(serviceName));
  return StateOf(it == session.manager().services.end() ? nullptr : &it->second);
}

// Counts manager and service handles of all processes. It takes the lock directly instead of a
// Session, so asking does not unload or delete anything.
size_t OpenServiceHandleCount() {
  Manager& manager = TheManager();
  std::lock_guard<std::mutex> guard(manager.lock);
  return manager.handles.size();
}

}  // namespace sim
