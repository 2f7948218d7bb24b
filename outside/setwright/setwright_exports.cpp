#include "outside/setwright/setwright_exports.h"

// Until the device side is in place every call answers failure.
extern "C" {
int ConfLibInit(void) { return 0; }
int ConfLibUnInit(void) { return 0; }
int CreateDeviceList(void) { return 1; }
int GetDeviceCount(int32_t, int32_t* count) {
  if (count) *count = 0;
  return 1;
}
int GetDeviceById(int32_t, int32_t, void*) { return 1; }
int PropertyControl(SetwrightDeviceId, const WCHAR*, void**, void**, uint8_t) { return 2; }
int RegisterCallbackFunction(SetwrightCallback, int32_t) { return 0; }
int PlayTestSound(const WCHAR*, uint32_t, SetwrightDeviceId) { return 1; }
int StopTestSound(void) { return 0; }
int CloseTestSound(void) { return 0; }
void ShowAsioPanel(GUID) {}
int RunListen2Device(SetwrightDeviceId) { return 1; }
int StopListen2Device(SetwrightDeviceId) { return 1; }
}
