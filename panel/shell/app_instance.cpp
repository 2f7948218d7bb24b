/*
 * Keeps the process-wide pointers to the application, its settings and a power flag; they are
 * borrowed, never freed here, and null until set.
 */
#include "panel/shell/sunglade_app.h"

namespace {
CSungladeApp* g_sungladeApp = nullptr;
CAppSettings* g_appSettings = nullptr;
DWORD* g_noExternalPowerFlag = nullptr;
}  // namespace

CSungladeApp* GetSungladeApp() { return g_sungladeApp; }
void SetSungladeApp(CSungladeApp* app) { g_sungladeApp = app; }
CAppSettings* GetAppSettings() { return g_appSettings; }
void SetAppSettings(CAppSettings* settings) { g_appSettings = settings; }
void SetNoExternalPowerFlagHolder(DWORD* flag) { g_noExternalPowerFlag = flag; }
void SetNoExternalPowerFlag(bool raised) {
  // Without a registered holder the call does nothing.
  if (g_noExternalPowerFlag) *g_noExternalPowerFlag = raised ? 1 : 0;
}
