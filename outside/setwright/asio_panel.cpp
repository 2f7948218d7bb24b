#include "outside/setwright/asio_panel.h"

#include "platform/asio/iasio.h"
#include "platform/win32/com.h"

void OpenAsioPanel(const GUID& clsid) {
  // The calling thread may not have COM yet; a successful initialisation of either kind is undone after.
  const HRESULT com = CoInitialize(nullptr);
  void* object = nullptr;
  // Drivers answer their class id as the interface id of IASIO.
  if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object)) && object) {
    auto* driver = static_cast<IASIO*>(object);
    // The dialog finds its owner itself: the caller's active window.
    if (driver->init(nullptr)) driver->controlPanel();
    driver->Release();
  }
  if (SUCCEEDED(com)) CoUninitialize();
}
