#include "outside/asiohost/asio_device_setting.h"

#include <vector>

#include "contracts/asio_ioctl.h"
#include "platform/win32/device_io.h"
#include "platform/win32/setupapi.h"

std::u16string FindAsioInterfacePath() {
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_ASIO_PRIVATE, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return u"";
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  std::u16string path;
  if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_ASIO_PRIVATE, 0, &data)) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<BYTE> buffer(std::max<DWORD>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, DWORD(buffer.size()), nullptr, nullptr))
      path = detail->DevicePath;
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

bool SetAsioDeviceSetting(uint32_t code, uint32_t value) {
  const std::u16string path = FindAsioInterfacePath();
  if (path.empty()) return false;
  HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD bytes = 0;
  const bool ok = DeviceIoControl(device, code, &value, sizeof value, nullptr, 0, &bytes, nullptr) != FALSE;
  CloseHandle(device);
  return ok;
}
