#include "panel/shell/sunglade_app.h"

namespace {
CSungladeApp* g_sungladeApp = nullptr;
CAppSettings* g_appSettings = nullptr;
}  // namespace

CSungladeApp* GetSungladeApp() { return g_sungladeApp; }
void SetSungladeApp(CSungladeApp* app) { g_sungladeApp = app; }
CAppSettings* GetAppSettings() { return g_appSettings; }
void SetAppSettings(CAppSettings* settings) { g_appSettings = settings; }
