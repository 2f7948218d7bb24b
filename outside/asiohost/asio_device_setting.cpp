/*
 * Finds the first present private ASIO interface through SetupDi and sends it one I/O control per
 * call. The setter and the getter both go through AsioDeviceRequest, which looks up the path,
 * opens the device, sends the request and closes it again, so no handle is held between calls.
 */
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
    // Asks only for the size needed; the second call fetches the path into a buffer of that size.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    std::vector<BYTE> buffer(std::max<DWORD>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // This is the size of the fixed structure, not of the buffer; SetupDi refuses any other value.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, DWORD(buffer.size()), nullptr, nullptr))
      path = detail->DevicePath;
  }
  SetupDiDestroyDeviceInfoList(set);
  return path;
}

namespace {

// One request on the interface; true when the driver completed it with success.
bool AsioDeviceRequest(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize) {
  const std::u16string path = FindAsioInterfacePath();
  if (path.empty()) return false;
  HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD bytes = 0;
  const bool ok = DeviceIoControl(device, code, in, inSize, out, outSize, &bytes, nullptr) != FALSE;
  CloseHandle(device);
  return ok;
}

}  // namespace

bool SetAsioDeviceSetting(uint32_t code, uint32_t value) {
  return AsioDeviceRequest(code, &value, sizeof value, nullptr, 0);
}

uint32_t GetAsioDeviceSampleType() {
  // Two leading words and room for 16 types make 72 bytes; only the first word is returned.
  uint32_t list[2 + 16] = {};  // current type, count, the types
  return AsioDeviceRequest(IOCTL_ASIO_GET_SAMPLE_TYPES, nullptr, 0, list, sizeof list) ? list[0] : 0;
}
