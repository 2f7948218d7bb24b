// The worker that reads the DirectX version text from the configuration DLL once, off the window's thread.
#include <memory>
#include <vector>

#include "panel/shell/driver_instance.h"
#include "panel/shell/driver_instance_internal.h"
#include "panel/shell/sunglade_app.h"
#include "platform/win32/com.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

CWinThread* CDriverInstance::StartDirectXWorker(PropertyControlFn propertyControl) {
  // One worker for the life of the instance.
  if (m_directXWorker) return m_directXWorker;
  m_directX = std::make_shared<DirectXState>();
  m_directX->propertyControl = propertyControl;
  auto* held = new std::shared_ptr<DirectXState>(m_directX);
  m_directX->thread = CreateThread(nullptr, 0, &CDriverInstance::DirectXVersionThread, held, 0, nullptr);
  if (!m_directX->thread) {
    delete held;
    return nullptr;
  }
  m_directXWorker = new CWinThread();
  return m_directXWorker;
}

DWORD CDriverInstance::DirectXVersionThread(LPVOID parameter) {
  // The worker holds its state: the text it writes outlives the instance when the instance goes first.
  std::unique_ptr<std::shared_ptr<DirectXState>> held(static_cast<std::shared_ptr<DirectXState>*>(parameter));
  DirectXState& state = **held;
  CoInitialize(nullptr);
  if (state.propertyControl) {
    // Its own buffers: the instance's read buffers are not the worker's to keep.
    std::vector<BYTE> value(kPropertyBufferBytes, 0), args(kPropertyBufferBytes, 0);
    void* valueBuffer = value.data();
    void* argsBuffer = args.data();
    const DeviceId system{};
    if (state.propertyControl(system, u"GetDirectXVer", &valueBuffer, &argsBuffer, 0) == kResultOk) {
      auto* text = reinterpret_cast<char16_t*>(value.data());
      text[kAnswerUnits - 1] = u'\0';
      CAutoLock guard(state.lock);
      state.text = text;
    }
  }
  CoUninitialize();
  return 0;
}

std::u16string CDriverInstance::DirectXVersionText() {
  if (!m_directX) return {};
  CAutoLock guard(m_directX->lock);
  return m_directX->text;
}

void CDriverInstance::JoinDirectXWorker() {
  if (!m_directX || !m_directX->thread) return;
  // A worker stuck in the DLL past the bound keeps the DLL loaded (see the destructor).
  constexpr DWORD kJoinBoundMs = 5000;
  if (WaitForSingleObject(m_directX->thread, kJoinBoundMs) == WAIT_OBJECT_0) {
    CloseHandle(m_directX->thread);
    m_directX->thread = nullptr;
  }
}
