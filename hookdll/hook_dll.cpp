/*
 * Redirects a process's COM and DirectSound creation calls to the hooked versions for as long as
 * the DLL is loaded. DllMain drives it: attach loads the settings, decides whether this process is
 * served, resolves the real functions and detours them in one transaction; detach stops the live
 * proxies and undoes the detours. g_detoursInstalled links the two, so detach does nothing in a
 * process that attach left alone. Separately, the launcher's exports set and remove a desktop-wide
 * CBT hook whose procedure just passes each call on.
 */
#include "hookdll/hook_dll.h"

#include <memory>
#include <new>

#include "hookdll/hook_log.h"
#include "hookdll/hook_settings.h"
#include "hookdll/hook_state.h"
#include "hookdll/hooked_creation.h"
#include "hookdll/my_direct_sound.h"
#include "platform/detours/detours.h"
#include "platform/gui/hook.h"
#include "platform/gui/input.h"
#include "platform/gui/window.h"
#include "platform/win32/com.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/format_message.h"
#include "platform/win32/message_box.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"
#include "platform/win32/version_info.h"

// Only the launcher's instance holds a hook.
HHOOK g_hookHandle = nullptr;
// Set at process attach, before an export can run; installCOMHook needs it to name the module that
// holds the hook procedure.
HINSTANCE g_moduleHandle = nullptr;
bool g_detoursInstalled = false;

namespace {

// Keeps dsound.dll loaded while its functions are detoured. Non-null also means a repeated resolve
// takes no second library reference.
HMODULE g_directSoundImport = nullptr;

// As the loader does for the import table: "dsound.dll" by ordinals 1, 11 and 10, ole32's two entries.
void ResolveImports() {
  // The Real pointers must hold the true entry points before the attach, which reads its targets
  // from them.
  RealCoCreateInstance = &CoCreateInstance;
  RealCoCreateInstanceEx = &CoCreateInstanceEx;
  if (!g_directSoundImport) g_directSoundImport = LoadLibraryA("dsound.dll");
  if (!g_directSoundImport) return;
  RealDirectSoundCreate =
      reinterpret_cast<LPFNDIRECTSOUNDCREATE>(GetProcAddress(g_directSoundImport, MAKEINTRESOURCEA(1)));
  RealDirectSoundCreate8 =
      reinterpret_cast<LPFNDIRECTSOUNDCREATE8>(GetProcAddress(g_directSoundImport, MAKEINTRESOURCEA(11)));
  RealDirectSoundFullDuplexCreate =
      reinterpret_cast<LPFNDIRECTSOUNDFULLDUPLEXCREATE>(GetProcAddress(g_directSoundImport, MAKEINTRESOURCEA(10)));
}

// Detours takes the address of the pointer, not its value, because attaching rewrites the pointer
// to a trampoline that still reaches the original function.
template <typename Function>
PVOID* Target(Function* pointer) {
  return reinterpret_cast<PVOID*>(pointer);
}
template <typename Function>
PVOID Detour(Function function) {
  return reinterpret_cast<PVOID>(function);
}

// Diagnostics only: nothing here affects whether the process is hooked. A missing or unreadable
// dsound.dll version block ends the function early.
void LogVersions() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (GetVersionExA(&version)) {
    HookLog("[HKD] OS MajorVersion = %d\n", int(version.dwMajorVersion));
    HookLog("[HKD] OS MinorVersion = %d\n", int(version.dwMinorVersion));
  } else {
    HookLog("[HKD] Get OsVersionInfo failed!\n");
  }
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA("dsound.dll", &handle);
  if (size == 0) return;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
  if (!block || !GetFileVersionInfoA("dsound.dll", handle, size, block.get())) return;
  LPVOID root = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.get(), "\\", &root, &length) || !root || length < sizeof(VS_FIXEDFILEINFO)) return;
  HookLog("[HKD] DSound.dll FileOS: 0x%X\n", unsigned(static_cast<VS_FIXEDFILEINFO*>(root)->dwFileOS));
  using IsWow64ProcessFunction = BOOL (*)(HANDLE, PBOOL);
  using IsWow64MessageFunction = BOOL (*)();
  // Both functions are looked up at run time, so the DLL still loads on a system that lacks them;
  // without IsWow64Process the log shows 0.
  auto isWow64Process =
      reinterpret_cast<IsWow64ProcessFunction>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process"));
  auto isWow64Message =
      reinterpret_cast<IsWow64MessageFunction>(GetProcAddress(GetModuleHandleA("user32.dll"), "IsWow64Message"));
  BOOL wow64 = FALSE;
  if (isWow64Process && !isWow64Process(GetCurrentProcess(), &wow64)) {
    HookLog("[HKD] Calling IsWow64Process() failed!\n");
    wow64 = FALSE;
  }
  HookLog("[HKD] Wow64Proc => %d\n", int(wow64));
  if (isWow64Message)
    HookLog("[HKD] Wow64Msg => %d\n", int(isWow64Message()));
  else
    HookLog("[HKD] No IsWow64Message() function...\n");
}

void ProcessAttach(HINSTANCE module) {
  g_moduleHandle = module;
  // Must come first: the process name, the log switches and the EnableEX test below all depend on
  // it.
  LoadHookSettings();
  if (HookSettings.LogToFile) {
    char path[256];
    HookLogPath(path);
    // HookLog appends, so the previous run's file is removed to give each run a fresh log.
    DeleteFileA(path);
    HookLog("[HKD] Log file name [%s]\n", path);
  }
  LogVersions();
  HookLog("[HKD] Module name: [%s] EnableHook = %d \n", g_processName, int(HookSettings.EnableEX));
  // The analyser and the 3D benchmark are hooked even with EnableEX off. Any other process with it
  // off stops here, with its functions untouched.
  if (!g_isAnalyser && !g_is3DBenchmark && !HookSettings.EnableEX) return;
  HookLog("[HKD] DLL attach (%s)\n", g_processName);
  DWORD owner = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &owner);
  HookLog("[FOC] DLL attach (%s) with focus=%d \n", g_processName, int(owner != 0 && owner == GetCurrentProcessId()));
  ResolveImports();
  DetourRestoreAfterWith();
  // Attaches are only queued inside the transaction; the commit applies them together.
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  DetourAttach(Target(&RealCoCreateInstance), Detour(&HookedCoCreateInstance));
  DetourAttach(Target(&RealCoCreateInstanceEx), Detour(&HookedCoCreateInstanceEx));
  DetourAttach(Target(&RealDirectSoundCreate), Detour(&HookedDirectSoundCreate));
  DetourAttach(Target(&RealDirectSoundCreate8), Detour(&HookedDirectSoundCreate8));
  DetourAttach(Target(&RealDirectSoundFullDuplexCreate), Detour(&HookedDirectSoundFullDuplexCreate));
  DetourTransactionCommit();
  g_detoursInstalled = true;
}

void ProcessDetach() {
  if (!g_detoursInstalled) return;
  HookLog("[HKD] DLL detach (%s)\n", g_processName);
  // Each pass unlinks one node under the lock and stops that proxy's buffers after the lock is
  // released. Starting again from the head keeps no pointer into the list across the unlocked
  // call. Only the list node is deleted, not the proxy.
  for (;;) {
    myDirectSound* proxy = nullptr;
    {
      ProxyLock lock;
      if (LiveDirectSoundNode* node = LiveDirectSoundList) {
        proxy = node->proxy;
        LiveDirectSoundList = node->next;
        delete node;
      }
    }
    if (!proxy) break;
    proxy->ForceStopAllBuffer();
  }
  // Each pair must repeat the one given at attach, since Detours finds the detour to remove by its
  // pointer and replacement.
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  DetourDetach(Target(&RealCoCreateInstance), Detour(&HookedCoCreateInstance));
  DetourDetach(Target(&RealCoCreateInstanceEx), Detour(&HookedCoCreateInstanceEx));
  DetourDetach(Target(&RealDirectSoundCreate), Detour(&HookedDirectSoundCreate));
  DetourDetach(Target(&RealDirectSoundCreate8), Detour(&HookedDirectSoundCreate8));
  DetourDetach(Target(&RealDirectSoundFullDuplexCreate), Detour(&HookedDirectSoundFullDuplexCreate));
  DetourTransactionCommit();
  g_detoursInstalled = false;
  // The library goes last: its code is still being patched back until the commit returns.
  if (g_directSoundImport) FreeLibrary(g_directSoundImport);
  g_directSoundImport = nullptr;
}

}  // namespace

LRESULT cbtHookProc(int code, WPARAM wParam, LPARAM lParam) {
  return CallNextHookEx(g_hookHandle, code, wParam, lParam);
}

extern "C" {

int installCOMHook() {
  g_hookHandle = nullptr;
  // Thread id 0 covers the threads of the whole desktop, which requires the procedure to live in a
  // DLL, hence the module handle.
  g_hookHandle = SetWindowsHookExA(WH_CBT, &cbtHookProc, g_moduleHandle, 0);
  if (g_hookHandle) return 1;
  // Read at once, before another call can replace the error code.
  const DWORD error = GetLastError();
  LPSTR text = nullptr;
  // With the allocate flag the system stores a buffer of its own in text, to be freed with
  // LocalFree. On failure text stays null, so both uses below check it.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  MessageBoxA(nullptr, text ? text : "", "Error", MB_OK | MB_ICONINFORMATION);
  if (text) LocalFree(text);
  return 0;
}

int removeCOMHook() {
  UnhookWindowsHookEx(g_hookHandle);
  return 1;
}

BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ProcessAttach(module);
  else if (reason == DLL_PROCESS_DETACH) ProcessDetach();
  // Also TRUE for a process that isn't served: FALSE at process attach would make the load itself
  // fail.
  return TRUE;
}

}  // extern "C"
