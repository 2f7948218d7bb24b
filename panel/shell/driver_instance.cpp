/*
 * Loads the configuration DLL, keeps the list of audio endpoints it reports and carries property
 * reads and writes between the panel and the DLL. Construction binds the exports and loads the
 * profile; EnumerateDevices then fills m_devices and points the current, default and role members
 * into it. Property calls pick one entry and end in ReadProperty or WriteProperty, which use fixed
 * buffers under their own locks and keep the property cache up to date. Feature questions are
 * answered from capability bits read during enumeration or from live reads. Release destroys the
 * instance.
 */
#include "panel/shell/driver_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "panel/shell/driver_instance_internal.h"
#include "panel/shell/endpoint_names.h"
#include "panel/shell/feature_page_defaults.h"
#include "panel/shell/property_cache.h"
#include "panel/shell/sunglade_app.h"
#include "platform/win32/sync.h"
#include "platform/win32/clock.h"
#include "platform/win32/crt_numbers.h"
#include "platform/win32/device_io.h"
#include "platform/win32/ini.h"
#include "platform/win32/paths.h"
#include "platform/win32/rpc.h"
#include "platform/win32/system_info.h"

namespace {

// The bound exports; null while unbound. Process-wide, as the module is.
struct Exports {
  ConfLibInitFn ConfLibInit;
  GetDeviceByIdFn GetDeviceById;
  PropertyControlFn PropertyControl;
  RegisterCallbackFunctionFn RegisterCallbackFunction;
  GetDeviceCountFn GetDeviceCount;
  CreateDeviceListFn CreateDeviceList;
  PlayTestSoundFn PlayTestSound;
  StopTestSoundFn StopTestSound;
  CloseTestSoundFn CloseTestSound;
  ShowAsioPanelFn ShowAsioPanel;
  StopListen2DeviceFn StopListen2Device;
  RunListen2DeviceFn RunListen2Device;
  ConfLibUnInitFn ConfLibUnInit;
};
// Each pointer is tested before it is called, so an unbound export turns into a refusal or an
// empty result. The destructor resets the whole struct before the module is freed, because the
// pointers lead into it.
Exports g_exports{};

CDriverInstance* g_instance = nullptr;

bool SizeFits(int size) { return size >= 0 && size <= kPropertyBufferBytes; }

// A signed decimal integer: leading white space and a sign, digits up to the first other character.
int32_t ParseInteger(const char16_t* text, int units) {
  int i = 0;
  while (i < units && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < units && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // " -12,5" gives -12, and a text without digits gives 0. For 5000000000 the loop stops above 2
  // to the power 32 and the clamp returns INT32_MAX.
  int64_t value = 0;
  for (; i < units && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > int64_t{1} << 32) break;  // far beyond any 32-bit value: stop before overflowing
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The caller's number bytes: at most four of them, the rest zero.
void WriteNumber(void* target, int size, const void* number) {
  std::memset(target, 0, size);
  std::memcpy(target, number, std::min(size, 4));
}

}  // namespace

// The program's folder, as the application object finds it.
std::u16string PanelModuleFolder() {
  WCHAR path[MAX_PATH + 1] = {};
  // GetModuleFileNameW returns the buffer size when the path is cut off, so a length of MAX_PATH
  // counts as no path. The result keeps its trailing backslash, which lets callers append a file
  // name directly, and is empty on failure.
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string modulePath(path, length < MAX_PATH ? length : 0);
  const size_t slash = modulePath.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::u16string() : modulePath.substr(0, slash + 1);
}

namespace {
std::u16string ModuleFolder() { return PanelModuleFolder(); }

// Windows newer than version 5.2.
bool IsNewerThanServer2003() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return true;
  return version.dwMajorVersion > 5 || (version.dwMajorVersion == 5 && version.dwMinorVersion > 2);
}

}  // namespace

// ---- the instance ----

CDriverInstance* CDriverInstance::GetInstance() {
  // The first call creates the instance, which also loads the DLL; PeekInstance only looks and
  // returns null before that and after Release.
  if (!g_instance) g_instance = new CDriverInstance();
  return g_instance;
}

CDriverInstance* CDriverInstance::PeekInstance() { return g_instance; }

BOOL CDriverInstance::IsLocalProperty(LPCWSTR name) {
  return name && name[0] == u'_' && name[1] == u'_';
}

CDriverInstance::CDriverInstance() {
  // Reads and writes have separate buffers because they hold separate locks and may overlap. The
  // trailing parentheses zero them.
  m_readValue = new BYTE[kPropertyBufferBytes]();
  m_readArgs = new BYTE[kPropertyBufferBytes]();
  m_writeValue = new BYTE[kPropertyBufferBytes]();
  m_writeArgs = new BYTE[kPropertyBufferBytes]();
  Bind();
  if (!m_deviceInfo.LoadProfileXml()) m_deviceInfo.WriteDefaultProfileXml();
  m_lastAccessTick = 0;
}

void CDriverInstance::Bind() {
  const char16_t* folder = IsNewerThanServer2003() ? u"Driver/x64/vista/Setwright.dll" : u"Driver/x64/xp/Setwright.dll";
  const std::u16string path = ModuleFolder() + folder;
  m_module = LoadLibraryW(path.c_str());
  if (!m_module) return;
  // The slot numbers below follow the order of SetwrightExportNames, so inserting a name means
  // renumbering every cast after it. An export the DLL lacks leaves a null slot.
  void* slots[kSetwrightExportCount] = {};
  for (int i = 0; i < kSetwrightExportCount; ++i)
    slots[i] = reinterpret_cast<void*>(GetProcAddress(m_module, SetwrightExportNames[i]));
  g_exports.ConfLibInit = reinterpret_cast<ConfLibInitFn>(slots[0]);
  g_exports.GetDeviceById = reinterpret_cast<GetDeviceByIdFn>(slots[1]);
  g_exports.PropertyControl = reinterpret_cast<PropertyControlFn>(slots[2]);
  g_exports.RegisterCallbackFunction = reinterpret_cast<RegisterCallbackFunctionFn>(slots[3]);
  g_exports.GetDeviceCount = reinterpret_cast<GetDeviceCountFn>(slots[4]);
  g_exports.CreateDeviceList = reinterpret_cast<CreateDeviceListFn>(slots[5]);
  g_exports.PlayTestSound = reinterpret_cast<PlayTestSoundFn>(slots[6]);
  g_exports.StopTestSound = reinterpret_cast<StopTestSoundFn>(slots[7]);
  g_exports.CloseTestSound = reinterpret_cast<CloseTestSoundFn>(slots[8]);
  g_exports.ShowAsioPanel = reinterpret_cast<ShowAsioPanelFn>(slots[9]);
  g_exports.StopListen2Device = reinterpret_cast<StopListen2DeviceFn>(slots[10]);
  g_exports.RunListen2Device = reinterpret_cast<RunListen2DeviceFn>(slots[11]);
  g_exports.ConfLibUnInit = reinterpret_cast<ConfLibUnInitFn>(slots[12]);
  if (g_exports.ConfLibInit) g_exports.ConfLibInit();
}

CDriverInstance::~CDriverInstance() {
  // The worker is joined first because it may be running inside the DLL. If its thread handle is
  // still set after the join, the wait did not succeed: the handle is closed, which does not end
  // the thread, and the module stays loaded for it. The worker holds its own reference to the
  // shared state.
  JoinDirectXWorker();
  const bool workerInDll = m_directX && m_directX->thread;
  if (workerInDll) CloseHandle(m_directX->thread);
  delete m_directXWorker;
  ClearDevices();
  if (g_exports.ConfLibUnInit) g_exports.ConfLibUnInit();
  g_exports = Exports{};
  // The module stays loaded under a worker that is still inside it.
  if (m_module && !workerInDll) FreeLibrary(m_module);
  m_module = nullptr;
  CPropertyCache::DeleteInstance();
  delete[] m_readValue;
  delete[] m_readArgs;
  delete[] m_writeValue;
  delete[] m_writeArgs;
}

void CDriverInstance::Release() {
  // Deletes the object itself, so the caller must not use it afterwards. The global pointer is
  // cleared first, and the next GetInstance builds a new instance and binds the DLL again.
  if (g_instance == this) g_instance = nullptr;
  delete this;
}

// m_devices owns the entries; the current, default and role members only borrow them. They are
// nulled in the same step, since each would otherwise point to a deleted entry.
void CDriverInstance::ClearDevices() {
  for (DeviceEntry* entry : m_devices) delete entry;
  m_devices.clear();
  m_current = m_defaultRender = m_defaultCapture = m_mainRender = m_micIn = m_lineIn = m_auxIn = nullptr;
}

// Adds one record without the property reads of ValidateDevice, so its capability bits stay as
// constructed. The list owns the entry once it is pushed; a rejected one is deleted here and null
// is returned.
DeviceEntry* CDriverInstance::AppendDeviceFromDll(int dataFlow, int index) {
  if (!g_exports.GetDeviceById) return nullptr;
  CAutoLock guard(m_deviceListLock);
  auto* entry = new DeviceEntry();
  g_exports.GetDeviceById(dataFlow, index, entry);
  // As validation does, a record without an endpoint code is no device.
  if (static_cast<int32_t>(entry->Id.EndpointCode) <= 0) {
    delete entry;
    return nullptr;
  }
  const uint32_t state = entry->Id.State;
  const uint32_t code = entry->Id.EndpointCode;
  const bool present = state >= 1 && state <= 4;
  // The first matching device keeps a role, so the order of calls decides. The record's own
  // DataFlow is tested here, before it is replaced by the requested flow.
  if (!m_mainRender && present && (code == 1 || code == 4 || code == 7)) m_mainRender = entry;
  if (present && entry->Id.DataFlow == 1) {
    if (!m_micIn && code == 10) m_micIn = entry;
    if (!m_lineIn && code == 3) m_lineIn = entry;
    if (!m_auxIn && code == 5) m_auxIn = entry;
  }
  // Code 4 can occur in both directions. The capture one is renumbered to 1004, so a search by
  // code can tell the two apart.
  if (code == 4 && dataFlow == 1) entry->Id.EndpointCode = 1004;
  entry->Id.DataFlow = static_cast<uint32_t>(dataFlow);
  m_devices.push_back(entry);
  if (!m_current) PickFirstActiveDevice();
  return entry;
}

DeviceEntry* CDriverInstance::FirstActiveWithCode(int code) {
  for (DeviceEntry* entry : m_devices)
    if (static_cast<int>(entry->Id.EndpointCode) == code && entry->Id.State == 1) return entry;
  return nullptr;
}

BOOL CDriverInstance::PickFirstActiveDevice() {
  for (DeviceEntry* entry : m_devices) {
    if (entry->Id.State == 1) {
      m_current = entry;
      return TRUE;
    }
  }
  return FALSE;
}

int CDriverInstance::SelectEndpointByType(int code) {
  // Returns 0 when nothing needs to be done and 1 otherwise, even if no entry has the code. The
  // first entry with the code decides: active makes it current, any other state leaves no current
  // device, and no such entry leaves the current one alone.
  if (code <= 0 || (m_current && static_cast<int>(m_current->Id.EndpointCode) == code)) return 0;
  for (DeviceEntry* entry : m_devices) {
    if (static_cast<int>(entry->Id.EndpointCode) == code) {
      m_current = entry->Id.State == 1 ? entry : nullptr;
      break;
    }
  }
  return 1;
}

int CDriverInstance::SelectEndpoint(const std::u16string& name) {
  // For MicInEQ the prefix picks the MicIn endpoint, and the whole name is stored on the entry as
  // its last page for GetEndpointDisplayName. A name without a known endpoint prefix keeps the
  // current device and is stored there.
  const int result = SelectEndpointByType(EndpointTypeFromPrefix(name));
  if (m_current) m_current->PageName = name;
  return result;
}

int CDriverInstance::WriteProperty(DeviceEntry* entry, LPCWSTR name, const void* value, int type, int size,
                                   const void* args, int argsType, int argsSize) {
  // The target is checked, not the current device: a write aimed at a present endpoint is valid.
  if (!g_exports.PropertyControl || !entry || !name) return kResultMissing;
  size = EffectiveSize(type, size);
  argsSize = EffectiveSize(argsType, argsSize);
  if ((value && !SizeFits(size)) || (args && !SizeFits(argsSize))) return kResultMissing;
  CAutoLock guard(m_writeLock);
  m_lastAccessTick = GetTickCount();
  if (value) {
    std::memset(m_writeValue, 0, kPropertyBufferBytes);
    std::memcpy(m_writeValue, value, size);
  }
  if (args) {
    std::memset(m_writeArgs, 0, kPropertyBufferBytes);
    std::memcpy(m_writeArgs, args, argsSize);
  }
  // The panel's own keys never reach the DLL and are not cached.
  if (IsLocalProperty(name)) {
    if (!value) return kResultMissing;
    return m_deviceInfo.GetLocalProperty(entry->Id.EndpointCode, name, m_writeValue, type, size,
                                         args ? m_writeArgs : nullptr, argsType, argsSize, 1, kPropertyBufferBytes);
  }
  void* valueBuffer = m_writeValue;
  void* argsBuffer = m_writeArgs;
  // The DLL takes pointers to the buffer pointers, and null for a part the caller left out. The
  // last argument is the direction: 1 writes, 0 reads.
  const int result =
      g_exports.PropertyControl(entry->Id, name, value ? &valueBuffer : nullptr, args ? &argsBuffer : nullptr, 1);
  // Cached only after the DLL accepted the write, so a refused value is not remembered for later
  // cached reads.
  if (result == kResultOk)
    CPropertyCache::GetInstance()->Access(entry->Id, name, value ? m_writeValue : nullptr, type, size,
                                          args ? m_writeArgs : nullptr, argsType, argsSize, 1);
  return result;
}

// One of three sources fills m_readValue: the panel's own store for local names, the cache if
// fromCache is set, else the DLL. The answer is then converted into the caller's buffer while the
// lock still guards the shared one. A failed read leaves the caller's value and arguments
// unchanged.
int CDriverInstance::ReadProperty(DeviceEntry* entry, LPCWSTR name, void** value, int type, int size, void** args,
                                  int argsType, int argsSize, int remember, int fromCache) {
  if (!g_exports.PropertyControl || !entry || !name) return kResultMissing;
  size = EffectiveSize(type, size);
  argsSize = EffectiveSize(argsType, argsSize);
  if ((value && !SizeFits(size)) || (args && !SizeFits(argsSize))) return kResultMissing;
  CAutoLock guard(m_readLock);
  if (args) {
    std::memset(m_readArgs, 0, kPropertyBufferBytes);
    if (*args) std::memcpy(m_readArgs, *args, argsSize);
  }
  std::memset(m_readValue, 0, kPropertyBufferBytes);
  int result;
  if (IsLocalProperty(name)) {
    result = m_deviceInfo.GetLocalProperty(entry->Id.EndpointCode, name, m_readValue, type, size,
                                           args ? m_readArgs : nullptr, argsType, argsSize, 0, kPropertyBufferBytes);
  } else if (fromCache) {
    result = CPropertyCache::GetInstance()->Access(entry->Id, name, m_readValue, type, size,
                                                   args ? m_readArgs : nullptr, argsType, argsSize, 0);
  } else {
    void* valueBuffer = m_readValue;
    void* argsBuffer = m_readArgs;
    result = g_exports.PropertyControl(entry->Id, name, &valueBuffer, &argsBuffer, 0);
  }
  if (result != kResultOk) return result;

  auto* text = reinterpret_cast<char16_t*>(m_readValue);
  // A block is raw bytes; every other answer is a text that ends within the buffer.
  if (type != kValueBlock) text[kAnswerUnits - 1] = u'\0';
  if (value && *value) {
    // The answers arrive as text: "3" becomes the integer 3 and "0.75" the float 0.75, each
    // written in the target's size.
    if (type == kValueInteger || type == kValueSwitch) {
      const int32_t number = ParseInteger(text, kAnswerUnits);
      WriteNumber(*value, size, &number);
    } else if (type == kValueFloat) {
      const float number = static_cast<float>(ucrt::wcstod(text, nullptr));
      WriteNumber(*value, size, &number);
    } else {
      // Text and blocks are copied at the full size asked for, so a text buffer shorter than the
      // answer is not terminated here; the callers that read texts set the last character
      // themselves.
      std::memcpy(*value, m_readValue, size);
    }
  }
  if (args && *args) std::memcpy(*args, m_readArgs, argsSize);
  // Numbers go into the cache as the caller received them, not as the text of the answer.
  if (remember)
    CPropertyCache::GetInstance()->Access(entry->Id, name, value ? *value : nullptr, type, size,
                                          args ? m_readArgs : nullptr, argsType, argsSize, 1);
  return kResultOk;
}

int CDriverInstance::SetProperty(LPCWSTR name, const void* value, int type, int size, const void* args,
                                 int argsType, int argsSize) {
  // The list lock covers the whole write, so EnumerateDevices on another thread cannot delete the
  // entry meanwhile. The buffer lock is taken inside it; keep that order to avoid a deadlock.
  CAutoLock guard(m_deviceListLock);
  if (!m_current) return kResultNoTarget;
  return WriteProperty(m_current, name, value, type, size, args, argsType, argsSize);
}

int CDriverInstance::SetPropertyOnEndpoint(int code, LPCWSTR name, const void* value, int type, int size,
                                           const void* args, int argsType, int argsSize) {
  CAutoLock guard(m_deviceListLock);
  DeviceEntry* entry = FirstActiveWithCode(code);
  if (!entry) return kResultNoTarget;
  return WriteProperty(entry, name, value, type, size, args, argsType, argsSize);
}

int CDriverInstance::SetPropertyOnMainRender(LPCWSTR name, const void* value, int type, int size, const void* args,
                                             int argsType, int argsSize) {
  if (!IsMainRenderActive()) return kResultNoTarget;
  return WriteProperty(m_mainRender, name, value, type, size, args, argsType, argsSize);
}

int CDriverInstance::GetProperty(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                 int argsSize, int remember, int fromCache) {
  CAutoLock guard(m_deviceListLock);
  if (!m_current) return kResultMissing;
  return ReadProperty(m_current, name, value, type, size, args, argsType, argsSize, remember, fromCache);
}

int CDriverInstance::GetPropertyOnEndpoint(int code, LPCWSTR name, void** value, int type, int size, void** args,
                                           int argsType, int argsSize, int remember, int fromCache) {
  CAutoLock guard(m_deviceListLock);
  DeviceEntry* entry = FirstActiveWithCode(code);
  if (!entry) return kResultMissing;
  return ReadProperty(entry, name, value, type, size, args, argsType, argsSize, remember, fromCache);
}

int CDriverInstance::GetPropertyOnMainRender(LPCWSTR name, void** value, int type, int size, void** args,
                                             int argsType, int argsSize, int remember, int fromCache) {
  if (!IsMainRenderActive()) return kResultNoTarget;
  return ReadProperty(m_mainRender, name, value, type, size, args, argsType, argsSize, remember, fromCache);
}

int CDriverInstance::GetPropertyOnDefaultRender(LPCWSTR name, void** value, int type, int size, void** args,
                                                int argsType, int argsSize, int remember, int fromCache) {
  if (!m_defaultRender) return kResultNoTarget;
  return ReadProperty(m_defaultRender, name, value, type, size, args, argsType, argsSize, remember, fromCache);
}

int CDriverInstance::GetPropertyOnDefaultCapture(LPCWSTR name, void** value, int type, int size, void** args,
                                                 int argsType, int argsSize, int remember, int fromCache) {
  if (!m_defaultCapture) return kResultNoTarget;
  return ReadProperty(m_defaultCapture, name, value, type, size, args, argsType, argsSize, remember, fromCache);
}

BOOL CDriverInstance::IsReady() {
  // More than a pointer test: once the exports are bound, GetDeviceCountNow makes the DLL rebuild
  // its device list and reads from the active devices. The cheap tests come first so that this
  // runs only when it can work.
  return m_module && g_exports.ConfLibInit && g_exports.GetDeviceById && g_exports.GetDeviceCount &&
         g_exports.CreateDeviceList && g_exports.PropertyControl && GetDeviceCountNow() > 0;
}

int CDriverInstance::RegisterCallback(ConfLibCallback callback) {
  return g_exports.RegisterCallbackFunction ? g_exports.RegisterCallbackFunction(callback, 0) : 0;
}

void CDriverInstance::GetDefaultRenderTypes(std::vector<int>& list) {
  if (m_defaultRender) list.push_back(static_cast<int>(m_defaultRender->Id.EndpointCode));
}

int CDriverInstance::IsEndpointPresent(const std::u16string& name) {
  const int code = EndpointTypeFromName(name);
  // The answer is the raw state of the first entry with the code, not a yes or no: 1 is active, 0
  // means no entry. The device list tells enabled from disabled panels by it.
  for (DeviceEntry* entry : m_devices)
    if (static_cast<int>(entry->Id.EndpointCode) == code) return static_cast<int>(entry->Id.State);
  return 0;
}

int CDriverInstance::IsAsioSupported() { return m_defaultRender && (m_defaultRender->Caps2 & 0x2) ? 1 : 0; }

BOOL CDriverInstance::IsMainRenderActive() { return m_mainRender && m_mainRender->Id.State == 1; }

BOOL CDriverInstance::PlayTestTone(LPCWSTR path, int channel) {
  if (!g_exports.PlayTestSound || !m_current) return FALSE;
  // The speaker position bits of the extensible wave format, by the test's channel index.
  static constexpr uint32_t kMasks[8] = {0x1, 0x2, 0x10, 0x20, 0x4, 0x8, 0x200, 0x400};
  // The index order differs from the bit order: index 2 is back left (0x10) and index 4 front
  // centre (0x4). An index outside 0 to 7 plays front left.
  const uint32_t mask = channel >= 0 && channel < 8 ? kMasks[channel] : 0x1;
  return g_exports.PlayTestSound(path, mask, m_current->Id) == 0;
}

BOOL CDriverInstance::StopTestTone() {
  return g_exports.StopTestSound && m_current && g_exports.StopTestSound() == 0;
}

BOOL CDriverInstance::CloseTestTone() {
  return g_exports.CloseTestSound && m_current && g_exports.CloseTestSound() == 0;
}

std::u16string CDriverInstance::GetDefaultRenderName() {
  return m_defaultRender ? EndpointNameFromType(static_cast<int>(m_defaultRender->Id.EndpointCode)) : u"";
}
std::u16string CDriverInstance::GetDefaultCaptureName() {
  return m_defaultCapture ? EndpointNameFromType(static_cast<int>(m_defaultCapture->Id.EndpointCode)) : u"";
}
std::u16string CDriverInstance::GetCurrentEndpointName() {
  return m_current ? EndpointNameFromType(static_cast<int>(m_current->Id.EndpointCode)) : u"";
}
std::u16string CDriverInstance::GetMainRenderName() {
  return IsMainRenderActive() ? EndpointNameFromType(static_cast<int>(m_mainRender->Id.EndpointCode)) : u"";
}

std::u16string CDriverInstance::GetEndpointDisplayName(const std::u16string& name) {
  const int code = EndpointTypeFromName(name);
  if (code <= 0) return u"";
  // The page last selected on the endpoint wins, so a click on its icon returns to it. A known
  // endpoint without one, or without an entry, gets its name with "Vol" added, such as MicInVol.
  for (DeviceEntry* entry : m_devices) {
    if (static_cast<int>(entry->Id.EndpointCode) == code) {
      if (!entry->PageName.empty()) return entry->PageName;
      break;
    }
  }
  return name + u"Vol";
}

void CDriverInstance::ShowAsioPanel() {
  if (!g_exports.ShowAsioPanel || m_asioGuid.empty()) return;
  // UuidFromStringW takes a writable string, hence the copy. A text that is no UUID ends the call
  // without opening anything.
  std::u16string text = m_asioGuid;
  UUID clsid{};
  if (UuidFromStringW(text.data(), &clsid) != RPC_S_OK) return;
  g_exports.ShowAsioPanel(clsid);
}

void CDriverInstance::ReadAsioGuid() {
  // Cleared first, so each early return leaves an empty text, which ShowAsioPanel takes as having
  // no panel to show.
  m_asioGuid.clear();
  if (!m_current) return;
  char16_t answer[kAnswerUnits] = {};
  void* buffer = answer;
  if (ReadProperty(m_current, u"GetDeviceID", &buffer, kValueText, sizeof answer, nullptr, 0, 0, 1, 0) != kResultOk)
    return;
  answer[kAnswerUnits - 1] = u'\0';
  const std::u16string id(answer);
  // Four characters must follow each marker.
  auto partAfter = [&id](const char16_t* marker, const char16_t* otherMarker, std::u16string* part) {
    size_t at = id.find(marker);
    if (at == std::u16string::npos) at = id.find(otherMarker);
    // The markers are four characters long, so eight must remain from the match. An id with
    // ven_10ab and dev_00c1 gives the parts 10ab and 00c1 and, after upper-casing, the section
    // 10AB00C1.
    if (at == std::u16string::npos || id.size() < at + 4 + 4) return false;
    *part = id.substr(at + 4, 4);
    return true;
  };
  std::u16string vendor, device;
  if (!partAfter(u"vid_", u"ven_", &vendor) || !partAfter(u"pid_", u"dev_", &device)) return;
  std::u16string section = vendor + device;
  for (char16_t& c : section)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  const std::u16string file = ModuleFolder() + u"ASIO.ini";
  WCHAR guid[100] = {};
  GetPrivateProfileStringW(section.c_str(), u"GUID", nullptr, guid, 100, file.c_str());
  m_asioGuid = guid;
}

int CDriverInstance::RunListen(DeviceEntry* entry) {
  if (!g_exports.RunListen2Device || !entry) return 0;
  return g_exports.RunListen2Device(entry->Id);
}

int CDriverInstance::StopListen(DeviceEntry* entry) {
  if (!g_exports.StopListen2Device || !entry) return 0;
  return g_exports.StopListen2Device(entry->Id);
}

DeviceEntry** CDriverInstance::ListenRole(int code, int** flag) {
  // Maps a code to the member holding its device and to its flag. The result points at the member,
  // so it can be non-null while the member itself is null, which is why SetListen tests both.
  // Codes 2 and 10 share the microphone.
  switch (code) {
    case 2:
    case 10:
      *flag = &m_micListenFlag;
      return &m_micIn;
    case 3:
      *flag = &m_lineInListenFlag;
      return &m_lineIn;
    case 5:
      *flag = &m_auxInListenFlag;
      return &m_auxIn;
    default:
      return nullptr;
  }
}

int CDriverInstance::SetListen(int code, int on) {
  int* flag = nullptr;
  DeviceEntry** role = ListenRole(code, &flag);
  if (!role || !*role) return 0;
  // A flag of 1 means stopped and free to run. Listening is stopped first even when it is being
  // turned on. If the stop and the run both answer 0, the flag goes to 1, then to 0, and the
  // result is 1; a failed run leaves it at 1 and returns 0.
  const int stopped = StopListen(*role);
  if (stopped == 0) *flag = 1;
  if (on && *flag == 1) {
    if (RunListen(*role) != 0) return 0;
    *flag = 0;
    return 1;
  }
  return stopped == 0 ? 1 : 0;
}

void CDriverInstance::StopAllListen() {
  for (int code : {10, 3, 5}) {
    int* flag = nullptr;
    // ListenRole knows these three codes, so role is not null here; a code added to the loop needs
    // a case there.
    DeviceEntry** role = ListenRole(code, &flag);
    if (*role && StopListen(*role) == 0) *flag = 1;
  }
}

void CDriverInstance::ApplyListenSettings() {
  const CAppSettings* found = GetAppSettings();
  if (!found) return;
  const CAppSettings& settings = *found;
  const std::pair<const char16_t*, int> inputs[] = {{u"MicIn", settings.MicInListenToDevice},
                                                    {u"LineIn", settings.LineInListenToDevice},
                                                    {u"AuxIn", settings.AuxInListenToDevice}};
  // Only a setting of exactly 1 acts; the other inputs are left as they are, not stopped.
  for (const auto& [name, listen] : inputs)
    if (listen == 1) SetListen(EndpointTypeFromName(name), 1);
}

void CDriverInstance::GetDeviceIdOfEndpoint(int code, DeviceId* id) {
  if (code <= 0 || !id) return;
  if (DeviceEntry* entry = FirstActiveWithCode(code)) *id = entry->Id;
}

int CDriverInstance::EndpointTypeFromName(const std::u16string& name) { return EndpointCodeOfName(name); }
int CDriverInstance::EndpointTypeFromPrefix(const std::u16string& name) { return EndpointCodeOfPrefix(name); }
std::u16string CDriverInstance::EndpointNameFromType(int code) { return EndpointNameOfCode(code); }
DWORD CDriverInstance::GetLastAccessTick() { return m_lastAccessTick; }

int CDriverInstance::GetDeviceEntryCount() { return static_cast<int>(m_devices.size()); }

int CDriverInstance::GetActiveDeviceCount() {
  return static_cast<int>(std::count_if(m_devices.begin(), m_devices.end(),
                                        [](const DeviceEntry* entry) { return entry->Id.State == 1; }));
}

// ---- enumeration ----

namespace {
bool StatePresent(uint32_t state) { return state >= 1 && state <= 4; }
bool StateListed(uint32_t state) { return (state >= 1 && state <= 4) || state == 8; }
bool AnyState(uint32_t) { return true; }
bool IsRenderCode(int code) { return code == 1 || code == 7 || code == 4 || code == 9; }
// 1004 is the capture device that was renumbered from 4, which is why 4 stands in the render set
// alone.
bool IsCaptureCode(int code) { return code == 3 || code == 5 || code == 8 || code == 10 || code == 1004; }

// The non-empty pieces of a comma-separated text.
std::vector<std::u16string> NonEmptyPieces(const std::u16string& text) {
  std::vector<std::u16string> pieces;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(u',', begin);
    if (end == std::u16string::npos) end = text.size();
    // An empty piece does not keep its place: "5,,7" gives 5 at index 0 and 7 at index 1. A
    // trailing comma adds nothing.
    if (end > begin) pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}
}  // namespace

void CDriverInstance::RaiseNoExternalPower(bool raised) {
  SetNoExternalPowerFlag(raised);
}

DeviceEntry* CDriverInstance::FirstWithCode(int code, bool (*stateAccepted)(uint32_t state)) {
  for (DeviceEntry* entry : m_devices)
    if (static_cast<int>(entry->Id.EndpointCode) == code && stateAccepted(entry->Id.State)) return entry;
  return nullptr;
}

bool CDriverInstance::ReadCapabilities(DeviceEntry* entry) {
  char16_t answer[kAnswerUnits] = {};
  void* buffer = answer;
  const int result = ReadProperty(entry, u"GetSupportFeature", &buffer, kValueText, sizeof answer, nullptr, 0, 0, 1, 0);
  if (result != kResultOk) {
    if (result == 3) RaiseNoExternalPower(true);
    return false;
  }
  answer[kAnswerUnits - 1] = u'\0';
  const std::vector<std::u16string> pieces = NonEmptyPieces(answer);
  // Seven pieces are needed, since index 6 is the last one read. "15,0,0,0,2,0,4" gives Caps0 15,
  // Caps1 2 and Caps2 4. A shorter answer leaves all three as they were.
  if (pieces.size() < 7) return false;
  entry->Caps0 = static_cast<uint32_t>(ParseInteger(pieces[0].c_str(), static_cast<int>(pieces[0].size())));
  entry->Caps1 = static_cast<uint32_t>(ParseInteger(pieces[4].c_str(), static_cast<int>(pieces[4].size())));
  entry->Caps2 = static_cast<uint32_t>(ParseInteger(pieces[6].c_str(), static_cast<int>(pieces[6].size())));
  return true;
}

BOOL CDriverInstance::ValidateDevice(DeviceEntry* entry, BOOL allowInactive) {
  if (!entry || static_cast<int32_t>(entry->Id.EndpointCode) <= 0) return FALSE;
  // State 1 passes this test in any case, states 2, 3, 4 and 8 only with allowInactive. The
  // GetDeviceID text is not used: the read serves as a test that the device answers. On success
  // the capability words of the entry are filled as a side effect.
  const uint32_t state = entry->Id.State;
  const bool inactiveAccepted = state == 2 || state == 3 || state == 4 || state == 8;
  if (state != 1 && !(allowInactive && inactiveAccepted)) return FALSE;
  char16_t id[kAnswerUnits] = {};
  void* buffer = id;
  if (ReadProperty(entry, u"GetDeviceID", &buffer, kValueText, sizeof id, nullptr, 0, 0, 1, 0) != kResultOk)
    return FALSE;
  return ReadCapabilities(entry) ? TRUE : FALSE;
}

int CDriverInstance::ReadDefaultSwitch(DeviceEntry* entry, int32_t* on) {
  *on = 0;
  int32_t argument = 0;
  void* value = on;
  void* args = &argument;
  return ReadProperty(entry, u"DefaultDeviceControl", &value, kValueSwitch, 4, &args, kValueSwitch, 4, 1, 0);
}

int CDriverInstance::EnumerateDevices() {
  CAutoLock guard(m_deviceListLock);
  RaiseNoExternalPower(false);
  // Only when the DLL has rebuilt its own list is the panel's list dropped; otherwise the old
  // entries stay and just the friendly name and the ASIO GUID are read again. The function returns
  // 0 in both cases.
  const bool rebuilt = g_exports.CreateDeviceList && g_exports.CreateDeviceList() == 0;
  if (rebuilt) {
    ClearDevices();
    for (int flow = 0; flow < 2; ++flow) {
      int32_t count = 0;
      if (!g_exports.GetDeviceCount || !g_exports.GetDeviceById) break;
      g_exports.GetDeviceCount(flow, &count);
      for (int index = 0; index < count; ++index) {
        auto* entry = new DeviceEntry();
        g_exports.GetDeviceById(flow, index, entry);
        if (!ValidateDevice(entry, TRUE)) {
          delete entry;
          continue;
        }
        const uint32_t state = entry->Id.State;
        // `code` and `capture` are taken before the entry is renumbered and its flow overwritten
        // below; the later tests of `code` rely on the original value.
        const int code = static_cast<int>(entry->Id.EndpointCode);
        const bool present = StatePresent(state);
        const bool capture = entry->Id.DataFlow == 1;
        if (!m_mainRender && present && (code == 1 || code == 4 || code == 7)) m_mainRender = entry;
        if (present && capture) {
          if (!m_micIn && code == 10) m_micIn = entry;
          if (!m_lineIn && code == 3) m_lineIn = entry;
          if (!m_auxIn && code == 5) m_auxIn = entry;
        }
        int32_t isDefault = 0;
        // Unlike the roles above, where the first device wins, the last device that reports itself
        // as default is kept.
        if (ReadDefaultSwitch(entry, &isDefault) == kResultOk && isDefault != 0)
          (entry->Id.DataFlow != 0 ? m_defaultCapture : m_defaultRender) = entry;
        if (code == 4 && flow == 1) entry->Id.EndpointCode = 1004;
        entry->Id.DataFlow = static_cast<uint32_t>(flow);
        if (flow == 0) {
          uint32_t* flags[] = {&entry->SupportsDolbyDigitalLive, &entry->SupportsDtsInteractive,
                               &entry->SupportsVexoSurround71};
          const char16_t* names[] = {u"IsSupportDolbyDigitalLive", u"IsSupportDTSInteractive",
                                     u"IsSupportVexoSurround71"};
          for (int i = 0; i < 3; ++i) {
            int32_t answer = 0;
            void* value = &answer;
            if (ReadProperty(entry, names[i], &value, kValueSwitch, 4, nullptr, 0, 0, 1, 0) == kResultOk)
              *flags[i] = answer == 1 ? 1 : 0;
          }
          if ((code == 1 || code == 7) && state == 1) {
            float level = 0;
            void* value = &level;
            // The two levels are not used. Both reads succeeding is what tells that the device has
            // bass and treble controls.
            const bool bass =
                ReadProperty(entry, u"HWEQBassControl", &value, kValueFloat, 4, nullptr, 0, 0, 1, 0) == kResultOk;
            const bool treble =
                ReadProperty(entry, u"HWEQTrebleControl", &value, kValueFloat, 4, nullptr, 0, 0, 1, 0) == kResultOk;
            if (bass && treble) entry->HasHardwareEq = 1;
          }
        }
        m_devices.push_back(entry);
      }
    }
    if (!m_devices.empty()) {
      const CAppSettings* settings = GetAppSettings();
      const std::u16string last = settings ? settings->LastAPOName : std::u16string();
      if (!last.empty()) {
        // The endpoint named at the start of the saved name becomes current again if it is active.
        // If it is not, SelectEndpointByType leaves no current device and the first active one is
        // taken.
        const int code = EndpointTypeFromPrefix(last);
        if (code > 0) SelectEndpointByType(code);
      }
      if (!m_current) PickFirstActiveDevice();
    }
  }
  if (m_current) {
    char16_t name[kAnswerUnits] = {};
    void* buffer = name;
    if (ReadProperty(m_current, u"GetDeviceFriendlyName", &buffer, kValueText, sizeof name, nullptr, 0, 0, 1, 0) ==
        kResultOk) {
      name[kAnswerUnits - 1] = u'\0';
      if (CAppSettings* settings = GetAppSettings()) settings->AudioDevice = name;
    }
  }
  ReadAsioGuid();
  return 0;
}

int CDriverInstance::RefreshDefaultDevices() {
  CAutoLock guard(m_deviceListLock);
  // Gathered in locals so the old defaults can be compared. A direction in which no device reports
  // itself ends with a null default, which also counts as a change if there was one.
  DeviceEntry* render = nullptr;
  DeviceEntry* capture = nullptr;
  for (DeviceEntry* entry : m_devices) {
    int32_t isDefault = 0;
    if (ReadDefaultSwitch(entry, &isDefault) == kResultOk && isDefault != 0)
      (entry->Id.DataFlow != 0 ? capture : render) = entry;
  }
  const bool changed = render != m_defaultRender || capture != m_defaultCapture;
  m_defaultRender = render;
  m_defaultCapture = capture;
  return changed ? 1 : 0;
}

// A result of 1 means that a change was tried, not that it worked: it is also returned when no
// entry has the code or the write is refused, and then m_defaultRender stays. The device already
// recorded as default returns 0 without a write.
int CDriverInstance::SetDefaultRenderEndpoint(const std::u16string& name) {
  const int code = EndpointTypeFromName(name);
  if (!IsRenderCode(code)) return 0;
  if (m_defaultRender && static_cast<int>(m_defaultRender->Id.EndpointCode) == code) return 0;
  if (DeviceEntry* entry = FirstWithCode(code, AnyState)) {
    const int32_t on = 1, argument = 0;
    if (WriteProperty(entry, u"DefaultDeviceControl", &on, kValueSwitch, 4, &argument, kValueSwitch, 4) == kResultOk)
      m_defaultRender = entry;
  }
  return 1;
}

int CDriverInstance::SetDefaultCaptureEndpoint(const std::u16string& name) {
  const int code = EndpointTypeFromName(name);
  if (!IsCaptureCode(code)) return 0;
  if (m_defaultCapture && static_cast<int>(m_defaultCapture->Id.EndpointCode) == code) return 0;
  // AnyState lets an inactive capture device be chosen as well. The recorded default moves only
  // after the write has been accepted.
  if (DeviceEntry* entry = FirstWithCode(code, AnyState)) {
    const int32_t on = 1, argument = 0;
    if (WriteProperty(entry, u"DefaultDeviceControl", &on, kValueSwitch, 4, &argument, kValueSwitch, 4) == kResultOk)
      m_defaultCapture = entry;
  }
  return 1;
}

int CDriverInstance::ProbeMaxChannels(DeviceEntry* entry) {
  if (!entry) return 0;
  // 0 stands for not yet known, so a device that accepts no format is asked again on the next
  // call.
  if (entry->MaxChannels != 0) return static_cast<int>(entry->MaxChannels);
  // Goes from the most channels down and stops at the first accepted count: 8 refused and 6
  // accepted gives 6. The block holds the channels in bytes 0 and 1, the bits in 2 and 3 and the
  // rate in 4 to 7.
  for (uint16_t channels : {8, 6, 4, 2}) {
    BYTE format[8] = {};
    const uint16_t bits = 16;
    const uint32_t rate = 44100;
    std::memcpy(format, &channels, 2);
    std::memcpy(format + 2, &bits, 2);
    std::memcpy(format + 4, &rate, 4);
    int32_t accepted = 0;
    void* value = &accepted;
    void* args = format;
    if (ReadProperty(entry, u"IsSupportFormat", &value, kValueSwitch, 4, &args, kValueBlock, 8, 1, 0) == kResultOk &&
        accepted == 1) {
      entry->MaxChannels = channels;
      return channels;
    }
  }
  return 0;
}

int CDriverInstance::GetMaxChannels(int useCurrent) {
  return ProbeMaxChannels(useCurrent ? m_current : m_defaultRender);
}

void CDriverInstance::RefreshCapabilities(const std::u16string& name) {
  const int code = EndpointTypeFromName(name);
  if (code <= 0) return;
  if (DeviceEntry* entry = FirstWithCode(code, StatePresent)) ReadCapabilities(entry);
}

int CDriverInstance::IsFeatureSupported(const std::u16string& name) {
  // MicInAEC splits into the MicIn device and the word AEC; a name without an endpoint prefix,
  // such as EQ, asks about the current device. The cut uses the length of the endpoint's own name,
  // so that name must be what the prefix matched. An endpoint name alone leaves an empty word and
  // answers 0.
  const int code = EndpointTypeFromPrefix(name);
  DeviceEntry* device = nullptr;
  std::u16string word;
  if (code <= 0) {
    device = m_current;
    word = name;
  } else {
    device = FirstWithCode(code, StateListed);
    word = name.substr(EndpointNameFromType(code).size());
  }
  if (!device || word.empty()) return 0;
  const int deviceCode = static_cast<int>(device->Id.EndpointCode);
  const bool render = device->Id.DataFlow == 0;
  const uint32_t c0 = device->Caps0, c1 = device->Caps1, c2 = device->Caps2;
  // Tests whether a key can be read at all and throws the value away. The member function passed
  // in decides which device is asked. For a text no value buffer is handed over, so nothing is
  // copied out.
  auto readable = [this](int (CDriverInstance::*read)(LPCWSTR, void**, int, int, void**, int, int, int, int),
                         const char16_t* key, int type, bool withArgument, bool remember) {
    BYTE value[kPropertyBufferBytes] = {};
    void* buffer = value;
    int32_t argument = 0;
    void* args = &argument;
    return (this->*read)(key, type == kValueText ? nullptr : &buffer, type, 0, withArgument ? &args : nullptr, 0, 0,
                         remember, 0) == kResultOk;
  };
  if (word == u"Vol" || word == u"SamplingRate") return 1;
  if (word == u"Setting") return render && (deviceCode == 7 || ProbeMaxChannels(device) > 2);
  // Most tests below check bits of the words filled by ReadCapabilities, some limited to a
  // direction or an endpoint code. A word that matches no test ends at the final 0.
  if (word == u"Virtual") return (c0 & 0x1) != 0;
  if (word == u"EM") return (c0 & 0x2) != 0;
  if (word == u"EQ") return (c0 & 0x4) != 0;
  if (word == u"FlexBass") return deviceCode == 1 && (c0 & 0x8);
  if (word == u"SVN") return (c0 & 0x10) != 0;
  if (word == u"VexoSurroundHeadPhone") return render && (c0 & 0x20);
  if (word == u"VexoSurroundSpeakers") return render && (c0 & 0x40);
  if (word == u"SurroundMax") return render && (c0 & 0x80);
  if (word == u"BeamForming") return deviceCode == 10 && (c0 & 0x400);
  if (word == u"AEC") return (c0 & 0x800) != 0;
  if (word == u"ENC") return deviceCode == 10 && (c0 & 0x1000);
  if (word == u"PitchShifter") return (c0 & 0x2000) != 0;
  if (word == u"VocalFading") return (c0 & 0x4000) != 0;
  if (word == u"SingingEcho") return (c0 & 0x8000) != 0;
  if (word == u"MagicVoice") return (c0 & 0x20000) != 0;
  // "VexoMelvex" is how the headphone karaoke page's window names the karaoke word.
  if (word == u"Karaoke" || word == u"VexoMagicVoice" || word == u"VexoMelvex") {
    // A render device needs one of the two bits. A capture device needs both of its own and must
    // be the one with code 10.
    if (render) return (c0 & 0x2000) || (c0 & 0x4000);
    return deviceCode == 10 && (c0 & 0x20000) && (c0 & 0x8000);
  }
  if (word == u"Boost") {
    if (deviceCode != 2 && deviceCode != 10) return 0;
    // No capability bit is consulted for this word: the control is read live, neither taken from
    // the cache nor remembered, and a successful read is the answer. It goes to the first active
    // device of the code, so with none active the answer is 0.
    float level = 0;
    void* value = &level;
    int32_t selector = 0;
    void* args = &selector;
    return GetPropertyOnEndpoint(deviceCode, u"BoostControl", &value, kValueFloat, 4, &args, kValueInteger, 4, 0, 0) ==
           kResultOk;
  }
  if (word == u"DTSUltraPCII") return render && (c1 & 0x80);
  if (word == u"DolbyHPVS") return (c1 & 0x2) || (c1 & 0x4);
  if (word == u"DolbyPLIIx") return ProbeMaxChannels(device) > 2 && (c1 & 0x8);
  if (word == u"DolbyPCEEv4")
    return (c1 & 0x20) && readable(&CDriverInstance::GetProperty, u"GetDolbyPCEEv4ExecutionFilePath", kValueText,
                                   false, true);
  if (word == u"DTSSS" || word == u"DTSNeoPC") return 0;
  if (word == u"EX") return (c2 & 0x1) != 0;
  if (word == u"SoundRadar") return (c2 & 0x4) != 0;
  if (word == u"IsSupportDolbyDigitalLive") return device->SupportsDolbyDigitalLive != 0;
  if (word == u"IsSupportDTSInteractive") return device->SupportsDtsInteractive != 0;
  if (word == u"IsSupportVexoSurround71") return device->SupportsVexoSurround71 != 0;
  if (word == u"HWEQ") return device->HasHardwareEq != 0;
  if (word == u"AAVolumeControl")
    return readable(&CDriverInstance::GetProperty, u"AAVolumeControl", kValueFloat, true, true);
  return 0;
}

int CDriverInstance::IsFeatureOnAnyDevice(const std::u16string& feature) {
  for (DeviceEntry* entry : m_devices) {
    // Endpoint name and feature are joined so that IsFeatureSupported looks the device up by its
    // endpoint instead of using the current one. The first non-zero answer ends the search.
    const int answer = IsFeatureSupported(EndpointNameFromType(static_cast<int>(entry->Id.EndpointCode)) + feature);
    if (answer) return answer;
  }
  return 0;
}

CWinThread* CDriverInstance::InitFeaturePages() {
  for (DeviceEntry* entry : m_devices) {
    const int code = static_cast<int>(entry->Id.EndpointCode);
    const std::u16string endpoint = EndpointNameFromType(code);
    // The question is put with the endpoint's name in front, so the defaults depend on what this
    // endpoint supports and not on the current device.
    EnsureFeaturePageDefaults(code, entry->Id.DataFlow != 0,
                              [&](const char16_t* feature) { return IsFeatureSupported(endpoint + feature); });
  }
  return StartDirectXWorker(g_exports.PropertyControl);
}

int CDriverInstance::GetDeviceCountNow() {
  // Makes the DLL rebuild its list, but leaves m_devices and the role pointers alone. Devices are
  // read into temporary records, and only active ones that pass ValidateDevice count, so the
  // answer can be smaller than GetDeviceEntryCount.
  if (!g_exports.CreateDeviceList || g_exports.CreateDeviceList() != 0) return 0;
  if (!g_exports.GetDeviceCount || !g_exports.GetDeviceById) return 0;
  int valid = 0;
  for (int flow = 0; flow < 2; ++flow) {
    int32_t count = 0;
    g_exports.GetDeviceCount(flow, &count);
    for (int index = 0; index < count; ++index) {
      DeviceEntry record;
      g_exports.GetDeviceById(flow, index, &record);
      if (ValidateDevice(&record, FALSE)) ++valid;
    }
  }
  return valid;
}
