// The panel's only path to the audio driver: the configuration DLL bound at run time, the device list
// with its roles, and property reads and writes by name with the process-wide property cache.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "panel/shell/device_info_setting.h"
#include "panel/shell/setwright_binding.h"
#include "panel/ui/crit_sec.h"
#include "platform/base/types.h"
#include "platform/win32/module.h"

// Splits driver access into an abstract interface, IDriverInstance, and one implementing class
// that outside code cannot construct, so callers start from the static GetInstance. Properties are
// addressed by name, and the call used decides the target: an endpoint code, a role such as the
// default render device, or no target parameter. Roles are pointers to DeviceEntry records filled
// in as records are appended, so they mean nothing before that. Reads, writes and the device list
// have separate locks, and the DirectX text comes from a worker thread that shares a separate
// state object with the instance.
class CWinThread;

// Property value types (also of the argument blocks).
inline constexpr int kValueInteger = 0;
inline constexpr int kValueSwitch = 1;
inline constexpr int kValueFloat = 2;
inline constexpr int kValueText = 3;
inline constexpr int kValueBlock = 4;

// Value and argument blocks hold at most this many bytes.
inline constexpr int kPropertyBufferBytes = 1024;

// Results of the driver paths.
inline constexpr int kResultOk = 0;
// Positive, unlike kResultMissing, so a test for negative results alone would let this value and
// kResultNoTarget (100) pass as success. Compare with kResultOk instead.
inline constexpr int kResultNotCached = 1;
inline constexpr int kResultNoTarget = 100;
inline constexpr int kResultMissing = -1;

// Numbers start at zero and strings empty, so a new record claims no features and no channels
// until it is filled. Records are handled by pointer and one record can hold several roles at
// once, for example current and default render, so a change made through one role shows through
// the others.
struct DeviceEntry {
  DeviceId Id{};
  uint32_t Caps0 = 0;
  uint32_t Caps1 = 0;
  uint32_t Caps2 = 0;
  uint32_t SupportsDolbyDigitalLive = 0;
  uint32_t SupportsDtsInteractive = 0;
  uint32_t SupportsVexoSurround71 = 0;
  uint32_t HasHardwareEq = 0;
  std::u16string PageName;
  uint32_t MaxChannels = 0;
  std::u16string Unused;
};

// The pure virtual members must be defined by a concrete implementation, while
// GetDirectXVersionText has a default body and may be left out. CDriverInstance repeats the
// signatures with override, so a parameter list changed in only one of the two classes fails to
// compile.
class IDriverInstance {
 public:
  virtual BOOL IsReady() = 0;
  virtual int EnumerateDevices() = 0;
  virtual int RefreshDefaultDevices() = 0;
  virtual int RegisterCallback(ConfLibCallback callback) = 0;
  // A void pointer carries neither type nor length, so the value travels with a kValue code and a
  // size, and the argument block with its own pair.
  virtual int SetProperty(LPCWSTR name, const void* value, int type, int size, const void* args, int argsType,
                          int argsSize) = 0;
  virtual int SetPropertyOnEndpoint(int code, LPCWSTR name, const void* value, int type, int size,
                                    const void* args, int argsType, int argsSize) = 0;
  virtual int SetPropertyOnMainRender(LPCWSTR name, const void* value, int type, int size, const void* args,
                                      int argsType, int argsSize) = 0;
  virtual void GetDefaultRenderTypes(std::vector<int>& list) = 0;
  // Value and arguments are pointers to pointers here, unlike in SetProperty, so the call can
  // replace the caller's pointers as well as fill what they point to. The last four parameters are
  // adjacent ints, so the compiler accepts remember and fromCache in the wrong order.
  virtual int GetProperty(LPCWSTR name, void** value, int type, int size, void** args, int argsType, int argsSize,
                          int remember, int fromCache) = 0;
  virtual int GetPropertyOnEndpoint(int code, LPCWSTR name, void** value, int type, int size, void** args,
                                    int argsType, int argsSize, int remember, int fromCache) = 0;
  virtual int GetPropertyOnMainRender(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                      int argsSize, int remember, int fromCache) = 0;
  virtual int GetPropertyOnDefaultRender(LPCWSTR name, void** value, int type, int size, void** args,
                                         int argsType, int argsSize, int remember, int fromCache) = 0;
  virtual int GetPropertyOnDefaultCapture(LPCWSTR name, void** value, int type, int size, void** args,
                                          int argsType, int argsSize, int remember, int fromCache) = 0;
  // Endpoint names are char16_t strings while property names are LPCWSTR. Both use 16-bit units on
  // Windows, but C++ treats them as distinct types, so neither pointer converts to the other
  // without a cast.
  virtual int IsEndpointPresent(const std::u16string& name) = 0;
  virtual int IsFeatureSupported(const std::u16string& name) = 0;
  virtual int IsAsioSupported() = 0;
  virtual int SetDefaultRenderEndpoint(const std::u16string& name) = 0;
  virtual int SetDefaultCaptureEndpoint(const std::u16string& name) = 0;
  virtual int SelectEndpoint(const std::u16string& name) = 0;
  virtual BOOL IsMainRenderActive() = 0;
  virtual BOOL PlayTestTone(LPCWSTR path, int channel) = 0;
  virtual BOOL StopTestTone() = 0;
  virtual BOOL CloseTestTone() = 0;
  virtual std::u16string GetDefaultRenderName() = 0;
  virtual std::u16string GetDefaultCaptureName() = 0;
  virtual std::u16string GetCurrentEndpointName() = 0;
  virtual std::u16string GetMainRenderName() = 0;
  virtual int GetMaxChannels(int useCurrent) = 0;
  virtual std::u16string GetEndpointDisplayName(const std::u16string& name) = 0;
  virtual void ShowAsioPanel() = 0;
  virtual void RefreshCapabilities(const std::u16string& name) = 0;
  virtual int IsFeatureOnAnyDevice(const std::u16string& feature) = 0;
  // The DirectX version text the worker delivered; empty before.
  virtual std::u16string GetDirectXVersionText() { return {}; }
  virtual int RunListen(DeviceEntry* entry) = 0;
  virtual int StopListen(DeviceEntry* entry) = 0;
  virtual void ApplyListenSettings() = 0;
  virtual void StopAllListen() = 0;
  virtual int SetListen(int code, int on) = 0;
  virtual void GetDeviceIdOfEndpoint(int code, DeviceId* id) = 0;
  virtual int EndpointTypeFromName(const std::u16string& name) = 0;
  virtual int EndpointTypeFromPrefix(const std::u16string& name) = 0;
  virtual std::u16string EndpointNameFromType(int code) = 0;
  virtual DWORD GetLastAccessTick() = 0;
  virtual CWinThread* InitFeaturePages() = 0;
  virtual int GetDeviceCountNow() = 0;
  virtual int GetDeviceEntryCount() = 0;
  virtual int GetActiveDeviceCount() = 0;
  virtual void Release() = 0;
  virtual ~IDriverInstance() = default;
};

// The program's folder with its trailing backslash.
std::u16string PanelModuleFolder();

// Besides the interface it offers calls that take a DeviceEntry directly and single steps of
// building the device list. Those need the concrete type, because IDriverInstance does not declare
// them.
class CDriverInstance : public IDriverInstance {
 public:
  // The instance, built and bound on first use.
  static CDriverInstance* GetInstance();
  // The instance when there is one.
  static CDriverInstance* PeekInstance();
  // Static, so a name can be tested without holding an instance.
  static BOOL IsLocalProperty(LPCWSTR name);

  BOOL IsReady() override;
  int EnumerateDevices() override;
  int RefreshDefaultDevices() override;
  int RegisterCallback(ConfLibCallback callback) override;
  int SetProperty(LPCWSTR name, const void* value, int type, int size, const void* args, int argsType,
                  int argsSize) override;
  int SetPropertyOnEndpoint(int code, LPCWSTR name, const void* value, int type, int size, const void* args,
                            int argsType, int argsSize) override;
  int SetPropertyOnMainRender(LPCWSTR name, const void* value, int type, int size, const void* args, int argsType,
                              int argsSize) override;
  void GetDefaultRenderTypes(std::vector<int>& list) override;
  int GetProperty(LPCWSTR name, void** value, int type, int size, void** args, int argsType, int argsSize,
                  int remember, int fromCache) override;
  int GetPropertyOnEndpoint(int code, LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                            int argsSize, int remember, int fromCache) override;
  int GetPropertyOnMainRender(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                              int argsSize, int remember, int fromCache) override;
  int GetPropertyOnDefaultRender(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                 int argsSize, int remember, int fromCache) override;
  int GetPropertyOnDefaultCapture(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                  int argsSize, int remember, int fromCache) override;
  int IsEndpointPresent(const std::u16string& name) override;
  int IsFeatureSupported(const std::u16string& name) override;
  int IsAsioSupported() override;
  int SetDefaultRenderEndpoint(const std::u16string& name) override;
  int SetDefaultCaptureEndpoint(const std::u16string& name) override;
  int SelectEndpoint(const std::u16string& name) override;
  BOOL IsMainRenderActive() override;
  BOOL PlayTestTone(LPCWSTR path, int channel) override;
  BOOL StopTestTone() override;
  BOOL CloseTestTone() override;
  std::u16string GetDefaultRenderName() override;
  std::u16string GetDefaultCaptureName() override;
  std::u16string GetCurrentEndpointName() override;
  std::u16string GetMainRenderName() override;
  int GetMaxChannels(int useCurrent) override;
  std::u16string GetEndpointDisplayName(const std::u16string& name) override;
  void ShowAsioPanel() override;
  void RefreshCapabilities(const std::u16string& name) override;
  int IsFeatureOnAnyDevice(const std::u16string& feature) override;
  std::u16string GetDirectXVersionText() override { return DirectXVersionText(); }
  int RunListen(DeviceEntry* entry) override;
  int StopListen(DeviceEntry* entry) override;
  void ApplyListenSettings() override;
  void StopAllListen() override;
  int SetListen(int code, int on) override;
  void GetDeviceIdOfEndpoint(int code, DeviceId* id) override;
  int EndpointTypeFromName(const std::u16string& name) override;
  int EndpointTypeFromPrefix(const std::u16string& name) override;
  std::u16string EndpointNameFromType(int code) override;
  DWORD GetLastAccessTick() override;
  CWinThread* InitFeaturePages() override;
  int GetDeviceCountNow() override;
  int GetDeviceEntryCount() override;
  int GetActiveDeviceCount() override;
  void Release() override;

  // The device is passed explicitly, whereas SetProperty names none and SetPropertyOnEndpoint
  // takes a code. The remaining parameters are the same, so the caller only has to resolve the
  // record first.
  int WriteProperty(DeviceEntry* entry, LPCWSTR name, const void* value, int type, int size, const void* args,
                    int argsType, int argsSize);
  int ReadProperty(DeviceEntry* entry, LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                   int argsSize, int remember, int fromCache);

  // Accepts a freshly filled record: an endpoint code, an accepted state, a device id and capability
  // words that can be read.
  BOOL ValidateDevice(DeviceEntry* entry, BOOL allowInactive);
  int ProbeMaxChannels(DeviceEntry* entry);
  // The worker that reads the DirectX version text; started once by InitFeaturePages.
  static DWORD DirectXVersionThread(LPVOID state);
  std::u16string DirectXVersionText();
  BOOL PickFirstActiveDevice();
  int SelectEndpointByType(int code);
  void ReadAsioGuid();
  void ClearDevices();

  // Until the device list is enumerated in full: one record of the DLL's list appended as enumeration
  // appends it (flow and S/PDIF-in code set, roles filled while empty, the first active entry current);
  // null for a record without an endpoint code.
  DeviceEntry* AppendDeviceFromDll(int dataFlow, int index);

  HMODULE Module() const { return m_module; }
  // Borrowed pointer, null while no device is current. No lock is taken, so the answer describes
  // the moment of the call and should not be kept across a new enumeration or ClearDevices.
  DeviceEntry* CurrentDevice() const { return m_current; }
  // Returns a reference to the member, so a later change to the text shows through it. Copy the
  // string to keep a value.
  const std::u16string& AsioGuidText() const { return m_asioGuid; }
  CDeviceInfoSetting& DeviceInfo() { return m_deviceInfo; }

 private:
  CDriverInstance();
  // Private like the constructor, so outside code cannot delete through a CDriverInstance pointer.
  // The base destructor is public and virtual, so a delete through an IDriverInstance pointer
  // compiles and ends up here.
  ~CDriverInstance() override;
  void Bind();
  DeviceEntry* FirstActiveWithCode(int code);
  // The state test is a plain function pointer, so a lambda passed here must capture nothing.
  DeviceEntry* FirstWithCode(int code, bool (*stateAccepted)(uint32_t state));
  // Reads "GetSupportFeature" into the capability words; false when the answer is refused or short.
  bool ReadCapabilities(DeviceEntry* entry);
  int ReadDefaultSwitch(DeviceEntry* entry, int32_t* on);
  void RaiseNoExternalPower(bool raised);
  // Code in a DLL can be called only while the DLL is loaded. A worker still using the function
  // given to StartDirectXWorker therefore has to finish before m_module is freed.
  void JoinDirectXWorker();
  CWinThread* StartDirectXWorker(PropertyControlFn propertyControl);
  // Returns the address of a role pointer, not the device, so the caller can reassign the role
  // itself. The matching listen flag comes back the same way through the second parameter.
  DeviceEntry** ListenRole(int code, int** flag);

  HMODULE m_module = nullptr;
  DeviceEntry* m_current = nullptr;
  DeviceEntry* m_defaultRender = nullptr;
  DeviceEntry* m_defaultCapture = nullptr;
  DeviceEntry* m_mainRender = nullptr;
  DeviceEntry* m_micIn = nullptr;
  DeviceEntry* m_lineIn = nullptr;
  DeviceEntry* m_auxIn = nullptr;
  // The list holds raw pointers: clearing it neither frees the records nor resets the role
  // pointers above. Whatever removes a record must also drop the roles that refer to it, or they
  // dangle.
  std::list<DeviceEntry*> m_devices;
  // Raw buffers, null until allocated and not freed automatically. At kPropertyBufferBytes, 1024
  // bytes hold 512 UTF-16 units, which is 511 characters of basic text plus a terminator.
  BYTE* m_readValue = nullptr;
  BYTE* m_readArgs = nullptr;
  BYTE* m_writeValue = nullptr;
  BYTE* m_writeArgs = nullptr;
  CCritSec m_readLock;
  CCritSec m_writeLock;
  // Code that needs more than one of these three locks must take them in the same order
  // everywhere, or two threads can deadlock.
  CCritSec m_deviceListLock;
  CDeviceInfoSetting m_deviceInfo;
  // A millisecond tick in a DWORD wraps after about 49.7 days, so take ages by unsigned
  // subtraction: 0x00000010 minus 0xFFFFFFF0 gives 0x20, or 32 ms across the wrap.
  DWORD m_lastAccessTick = 0;
  // The worker's text lives apart from the instance, so a worker that outlives it writes nothing freed.
  struct DirectXState;
  // A shared_ptr member compiles with DirectXState only declared, because the deleter is fixed
  // where the object is created. The state outlives the instance only while the worker holds a
  // shared_ptr of its own.
  std::shared_ptr<DirectXState> m_directX;
  // An MFC thread object deletes itself when its thread ends unless m_bAutoDelete is cleared, so
  // this pointer can be waited on later only if that was done before the thread ran.
  CWinThread* m_directXWorker = nullptr;
  std::u16string m_asioGuid;
  // The three listen flags start at 1, not 0, so code that reads one before it is first set sees
  // it as on.
  int m_micListenFlag = 1;
  int m_lineInListenFlag = 1;
  int m_auxInListenFlag = 1;
};
