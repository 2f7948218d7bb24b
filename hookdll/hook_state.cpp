/*
 * Holds the process-wide globals of the hook and the functions that work on them.
 * SetHookProcessName cuts the executable path down to a name and derives both flags from it;
 * IsNoEax5Process later compares that stored name with its list. The list of live proxies is
 * linked and unlinked under ProxyLock, while its nodes are allocated and freed outside the lock.
 */
#include "hookdll/hook_state.h"

#include <cctype>
#include <cstring>
#include <new>

HookSettingsRecord HookSettings;

char g_processName[256] = "";
bool g_isAnalyser = false;
bool g_is3DBenchmark = false;

const char NoEax5ProcessList[2][256] = {"bioshock", ""};

LiveDirectSoundNode* LiveDirectSoundList = nullptr;

// The hooked functions call through these pointers without a null check, so they must be set
// before the first hooked call.
PFN_CoCreateInstance RealCoCreateInstance = nullptr;
PFN_CoCreateInstanceEx RealCoCreateInstanceEx = nullptr;
LPFNDIRECTSOUNDCREATE RealDirectSoundCreate = nullptr;
LPFNDIRECTSOUNDCREATE8 RealDirectSoundCreate8 = nullptr;
LPFNDIRECTSOUNDFULLDUPLEXCREATE RealDirectSoundFullDuplexCreate = nullptr;

namespace {

volatile LONG g_proxyLock = 0;

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // True only when both strings end together, so "rmaa" does not match "rmaa6".
  return *a == *b;
}

}  // namespace

// Spins until it swaps 0 for 1; a thread that takes the lock twice waits for itself forever.
ProxyLock::ProxyLock() {
  while (InterlockedCompareExchange(&g_proxyLock, 1, 0) != 0) __builtin_ia32_pause();
}

ProxyLock::~ProxyLock() { InterlockedExchange(&g_proxyLock, 0); }

void SetHookProcessName(const char* executablePath) {
  const char* name = executablePath;
  for (const char* at = executablePath; *at; ++at)
    if (*at == '\\' || *at == '/' || *at == ':') name = at + 1;
  size_t length = std::strlen(name);
  // The last dot is searched in the name alone, so `C:\v1.2\My.Game.exe` gives `my.game`.
  if (const char* dot = std::strrchr(name, '.')) length = size_t(dot - name);
  if (length >= sizeof g_processName) length = sizeof g_processName - 1;
  for (size_t i = 0; i < length; ++i) g_processName[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
  g_processName[length] = '\0';
  g_isAnalyser = SameName(g_processName, "rmaa6") || SameName(g_processName, "rmaa");
  g_is3DBenchmark = SameName(g_processName, "rightmark3dsoundbench");
}

bool IsNoEax5Process() {
  for (const char* entry : NoEax5ProcessList) {
    if (!entry[0]) break;
    if (SameName(g_processName, entry)) return true;
  }
  return false;
}

bool PushLiveDirectSound(myDirectSound* proxy) {
  auto* node = new (std::nothrow) LiveDirectSoundNode{proxy, nullptr};
  if (!node) return false;
  ProxyLock lock;
  node->next = LiveDirectSoundList;
  LiveDirectSoundList = node;
  return true;
}

void RemoveLiveDirectSound(myDirectSound* proxy) {
  if (!proxy) return;
  LiveDirectSoundNode* unlinked = nullptr;
  {
    ProxyLock lock;
    // `at` points at the link itself, so the head and the inner nodes are unlinked alike.
    for (LiveDirectSoundNode** at = &LiveDirectSoundList; *at; at = &(*at)->next) {
      if ((*at)->proxy == proxy) {
        unlinked = *at;
        *at = unlinked->next;
        break;
      }
    }
  }
  delete unlinked;
}
