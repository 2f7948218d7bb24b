#include "panel/shell/sunglade_app.h"

namespace {
CSungladeApp* g_sungladeApp = nullptr;
}  // namespace

CSungladeApp* GetSungladeApp() { return g_sungladeApp; }
void SetSungladeApp(CSungladeApp* app) { g_sungladeApp = app; }
