/*
 * Decides whether a DirectSound device is served, by turning its id into a device interface path
 * and asking the driver behind that path. IsZUDevice clears a per-thread record, has DirectSound's
 * private property set enumerate the devices, and MatchDeviceCallback writes the matching device's
 * path into the record. A null id takes the path of waveOut device 0 instead. Either way
 * IsZUAvailable gives the answer, and an empty path counts as not served because it can't be
 * opened.
 */
#include "hookdll/device_test.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "contracts/private_properties.h"
#include "hookdll/hook_log.h"
#include "hookdll/hook_state.h"
#include "platform/base/wstring.h"
#include "platform/kernel/io.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/com.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"

namespace {

// The word of the feature record that the game-audio check reads.
constexpr ULONG kGameAudioWord = 6;

// The search request and its result in one: dataFlow, device and moduleName say what to look for,
// and interfacePath receives the path of the match.
struct DeviceTestRecord {
  DWORD dataFlow;
  GUID device;
  char moduleName[260];
  char interfacePath[512];
};
// One per thread: tests on several application threads at once keep their own.
thread_local DeviceTestRecord t_record;

void LogOsVersion(const char* failure) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version)) {
    HookLog("[HKD] OS MajorVersion = %d\n", int(version.dwMajorVersion));
    HookLog("[HKD] OS MinorVersion = %d\n", int(version.dwMinorVersion));
  } else {
    HookLog("%s", failure);
  }
}

// A null path is taken as empty, and a result over 511 characters is cut and still terminated.
void CopyPath(char (&to)[512], const char* prefix, const char* path) {
  std::snprintf(to, sizeof(to), "%s%s", prefix, path ? path : "");
}

}  // namespace

bool IsZUDevice(const GUID* device) {
  DeviceTestRecord& record = t_record;
  // The record outlives the call, so each field is reset here; otherwise a search without a match
  // would answer with the path of the thread's previous device.
  record.dataFlow = 0;
  record.device = device ? *device : GUID_NULL;
  record.moduleName[0] = '\0';
  record.interfacePath[0] = '\0';
  if (!device) {
    GetDefaultDeviceSymbolic(record.interfacePath);
    return IsZUAvailable(record.interfacePath) != 0;
  }
  HMODULE library = LoadLibraryA("dsound.dll");
  if (!library) {
    HookLog("[HKD] Load library dsound.dll failed!\n");
    return IsZUAvailable(record.interfacePath) != 0;
  }
  // The default-device ids are aliases that needn't equal an enumerated device's own id. They
  // become GUID_NULL, which the callback takes as a match for the first device that passes its
  // type and data-flow filter.
  for (const GUID& standIn : {DSDEVID_DefaultPlayback, DSDEVID_DefaultVoicePlayback, DSDEVID_DefaultCapture,
                              DSDEVID_DefaultVoiceCapture}) {
    if (record.device == standIn) {
      record.device = GUID_NULL;
      break;
    }
  }
  // The class object comes straight from the library's own export, so the request passes through
  // neither the class registration nor the hooked CoCreateInstance.
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(library, "DllGetClassObject"));
  IClassFactory* factory = nullptr;
  IKsPropertySet* properties = nullptr;
  if (getClassObject &&
      SUCCEEDED(getClassObject(CLSID_DirectSoundPrivate, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory))) &&
      factory &&
      SUCCEEDED(factory->CreateInstance(nullptr, IID_IKsPropertySet, reinterpret_cast<LPVOID*>(&properties))) &&
      properties) {
    HookLog("[HKD] Enumerating... (%d) %s [%s]\n", int(record.dataFlow), GuidToName(&record.device),
            record.moduleName);
    DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A_DATA enumeration{&MatchDeviceCallback, &record};
    properties->Get(DSPROPSETID_DirectSoundDevice, DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A, nullptr, 0,
                    &enumeration, sizeof(enumeration), nullptr);
  }
  // Both pointers start null, so this also cleans up after a partly failed chain. The releases
  // must precede FreeLibrary, because the objects' code lives in that library.
  if (properties) properties->Release();
  if (factory) factory->Release();
  FreeLibrary(library);
  return IsZUAvailable(record.interfacePath) != 0;
}

// Returning TRUE asks for the next device and FALSE ends the enumeration, so the first match wins.
BOOL MatchDeviceCallback(DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A_DATA* description, LPVOID context) {
  auto* record = static_cast<DeviceTestRecord*>(context);
  if (!description || !record || description->Type != 2 || description->DataFlow != record->dataFlow) return TRUE;
  auto text = [](const char* s) { return s ? s : ""; };
  HookLog("[HKD] ***** Type=%d DataFlow=%d\n", int(description->Type), int(description->DataFlow));
  HookLog("[HKD] DeviceID = %s\n", GuidToName(&description->DeviceId));
  HookLog("[HKD] Module = [%s]\n", text(description->Module));
  HookLog("[HKD] Description = [%s]\n", text(description->Description));
  HookLog("[HKD] Interface = [%s]\n", text(description->Interface));
  HookLog("[HKD] ----DataFlow=%d ----\n", int(record->dataFlow));
  HookLog("[HKD] ----DeviceID = %s ----\n", GuidToName(&record->device));
  HookLog("[HKD] ----Module = [%s] ----\n", record->moduleName);
  HookLog("[HKD] ----Symbolic = [%s] ----\n", record->interfacePath);
  // IsZUDevice leaves moduleName empty, so the last condition holds for a GUID_NULL search and
  // accepts whichever device comes first. An exact id is the normal way to match.
  const bool matches = description->DeviceId == record->device ||
                       strcasecmp(text(description->Module), record->moduleName) == 0 ||
                       (record->moduleName[0] == '\0' && record->device == GUID_NULL);
  if (!matches) return TRUE;
  HookLog("[HKD] !!! Device ID match !!!\n");
  // The prefix spoils the path on purpose: IsZUAvailable can't open a name that begins with SPDIF,
  // so a digital output ends up not served. For the analyser and the 3D benchmark the registry
  // check is skipped and the path stays usable.
  if (!g_isAnalyser && !g_is3DBenchmark && IsDigitalOut(&description->DeviceId))
    CopyPath(record->interfacePath, "SPDIF", description->Interface);
  else
    CopyPath(record->interfacePath, "", description->Interface);
  return FALSE;
}

// With no interface size reported, the function returns before touching path, so the caller must
// have initialised it, as IsZUDevice does.
DWORD GetDefaultDeviceSymbolic(char* path) {
  if (!path) return 0;
  DWORD size = 0;
  waveOutMessage(reinterpret_cast<HWAVEOUT>(ULONG_PTR(0)), DRV_QUERYDEVICEINTERFACESIZE,
                 reinterpret_cast<DWORD_PTR>(&size), 0);
  if (size == 0) return 0;
  // A path longer than the buffer counts as none.
  WCHAR wide[256] = {};
  // size is in bytes and the buffer holds 512 of them: a 300-character path needs over 600 and is
  // refused before the second query.
  if (size > sizeof(wide) ||
      waveOutMessage(reinterpret_cast<HWAVEOUT>(ULONG_PTR(0)), DRV_QUERYDEVICEINTERFACE,
                     reinterpret_cast<DWORD_PTR>(wide), sizeof(wide)) != MMSYSERR_NOERROR) {
    path[0] = '\0';
    return 0;
  }
  wide[255] = 0;
  size_t n = 0;
  for (; n < 511 && wide[n]; ++n) path[n] = sim::AnsiFromWide(wide[n]);
  path[n] = '\0';
  HookLog("[HKD] GetDefaultDeviceSymbolic()  %s\n", path);
  return size;
}

// Reads the endpoint's form factor from its registry properties. GuidToName supplies the braced id
// that names the key, and a key or value that can't be read gives false.
bool IsDigitalOut(const GUID* device) {
  LogOsVersion("[HKD] IsDigitalOut() get OsVersionInfo failed!\n");
  char keyPath[260];
  std::snprintf(keyPath, sizeof(keyPath),
                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\%s\\Properties",
                GuidToName(device));
  HKEY key = nullptr;
  bool digital = false;
  // KEY_WOW64_64KEY makes a 32-bit process look in the 64-bit registry view instead of its
  // redirected one.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    HookLog("[HKD] IsDigitalOut() open reg key failed!\n");
  } else {
    DWORD formFactor = 0;
    DWORD size = sizeof(formFactor);
    const bool read = RegQueryValueExA(key, "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},0", nullptr, nullptr,
                                       reinterpret_cast<LPBYTE>(&formFactor), &size) == ERROR_SUCCESS;
    HookLog("[HKD] Got FormFactor = %d...\n", int(formFactor));
    digital = read && formFactor == 8;
    RegCloseKey(key);
  }
  HookLog("[HKD] IsDigitalOut() returns %d\n", int(digital));
  return digital;
}

// Returns 1 when the driver behind path answers the private features request with the lowest bit
// of the game-audio word set, and 0 for a null path or a failed open or request.
int IsZUAvailable(const char* path) {
  if (!path) return 0;
  HANDLE device = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  HookLog("[HKD] IsZUAvailable CreateFile  (%X) [%s]\n", LogPointer(device), path);
  if (device == INVALID_HANDLE_VALUE || !device) {
    HookLog("[HKD] IsZUAvailable CreateFile Failed (%X)\n", unsigned(GetLastError()));
    return 0;
  }
  KSPROPERTY request{};
  request.Set = KSPROPSETID_RvPrivate;
  request.Id = KSPROPERTY_RVPRIVATE_FEATURES;
  request.Flags = KSPROPERTY_TYPE_GET;
  ULONG reply[8] = {};
  DWORD returned = 0;
  const BOOL result =
      DeviceIoControl(device, IOCTL_KS_PROPERTY, &request, sizeof(request), reply, sizeof(reply), &returned, nullptr);
  HookLog("[HKD] IsZUAvailable DeviceIoControl result(%d) error(%X) feature[ %u %u %u %u %u %u %u]\n", int(result),
          unsigned(GetLastError()), reply[0], reply[1], reply[2], reply[3], reply[4], reply[5], reply[6]);
  // A failed request may have left part of a reply behind; clearing it makes failure read as not
  // available.
  if (!result) std::memset(reply, 0, sizeof(reply));
  CloseHandle(device);
  // Only bit 0 counts: a word of 3 gives 1, a word of 2 gives 0.
  return int(reply[kGameAudioWord] & 1);
}
