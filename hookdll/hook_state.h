// The hook DLL's process-wide state: the settings read at attach, the process's name and the two
// benchmark flags, the process lists, the list of live DirectSound proxies and the pointers through which
// the proxies reach the real creation functions.
#pragma once

#include "platform/base/types.h"
#include "platform/dsound/dsound.h"
#include "platform/kernel/interlocked.h"
#include "platform/win32/com.h"

class myDirectSound;

// The current user's "Software\Ravone\Hook" values, with their defaults.
struct HookSettingsRecord {
  BOOL EnableEX = TRUE;
  BOOL OverwritePolicy = FALSE;
  BOOL DisableEAX50Support = FALSE;
  BOOL FakeEAX40Support = FALSE;
  BOOL FakeEAX30Support = FALSE;
  BOOL LogToFile = FALSE;
  char LogFilePrefix[256] = "D:";
  char LogAPITable[256] = "";
  // Read and kept; nothing depends on them.
  DWORD UseHookSwitch = 1;
  DWORD DigitalOutEncoder = 0;
  DWORD DumpOSCPCM = 0;
};
extern HookSettingsRecord HookSettings;

// Base name of the process's executable, lower-cased, and what it says about the process.
extern char g_processName[256];
extern bool g_isAnalyser;      // "rmaa6" or "rmaa"
extern bool g_is3DBenchmark;   // "rightmark3dsoundbench"
// Takes the base name (no folder, no extension) of `executablePath`, lower-cased, and sets both flags.
void SetHookProcessName(const char* executablePath);

// Processes that are never told about EAX 5.0; ended by an empty entry.
extern const char NoEax5ProcessList[2][256];
bool IsNoEax5Process();

// Every proxy the creation functions handed out and that still lives, newest first.
struct LiveDirectSoundNode {
  myDirectSound* proxy;
  LiveDirectSoundNode* next;
};
extern LiveDirectSoundNode* LiveDirectSoundList;
// False when no node could be made: the proxy then stays unlisted.
bool PushLiveDirectSound(myDirectSound* proxy);
void RemoveLiveDirectSound(myDirectSound* proxy);

// One lock for the live list and for every proxy's buffer list, account and owner links. It is held
// only over those few fields, never across a call that may wait (a real object, the log), so application
// threads, the machine's own threads and plain host threads may all take it. It is not re-entrant.
class ProxyLock {
 public:
  ProxyLock();
  ~ProxyLock();
  ProxyLock(const ProxyLock&) = delete;
  ProxyLock& operator=(const ProxyLock&) = delete;
};

// The real creation functions; the interception layer points them at its trampolines.
struct COSERVERINFO;
struct MULTI_QI;
using PFN_CoCreateInstance = HRESULT (*)(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID iid,
                                         LPVOID* object);
using PFN_CoCreateInstanceEx = HRESULT (*)(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext,
                                           COSERVERINFO* serverInfo, DWORD count, MULTI_QI* results);
extern PFN_CoCreateInstance RealCoCreateInstance;
extern PFN_CoCreateInstanceEx RealCoCreateInstanceEx;
extern LPFNDIRECTSOUNDCREATE RealDirectSoundCreate;
extern LPFNDIRECTSOUNDCREATE8 RealDirectSoundCreate8;
extern LPFNDIRECTSOUNDFULLDUPLEXCREATE RealDirectSoundFullDuplexCreate;
