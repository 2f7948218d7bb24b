/*
 * Gives the page handlers their common tools: finding controls by name or id, translating a tree
 * of controls, asking the host window for other pages, stopping the speaker test and reading or
 * writing driver switches. Lookups and translation share WalkControls, whose visitors recurse into
 * containers themselves. The speaker test is stopped on a worker thread with a limited wait, and
 * g_runningStop, guarded by g_stopLock, tells whether that worker still owns the player. Stops
 * must be started from the window's thread.
 */
#include "panel/shell/base_handler.h"

#include <atomic>
#include <map>
#include <mutex>

#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/name_tables.h"
#include "panel/shell/sunglade_app.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_textbox.h"
#include "platform/win32/device_io.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

// The application's own instance comes first; the shared one is used when there is no application
// or it has none set.
IDriverInstance* GetDriverInstance() {
  CSungladeApp* app = GetSungladeApp();
  if (app && app->m_pDriverInstance) return app->m_pDriverInstance;
  return CDriverInstance::GetInstance();
}

namespace {

// What the stop worker and the waiting handler share. The worker holds it until it is done, so the
// event it sets outlives any wait that gave up on it.
struct StopWork {
  // The event is manual-reset, so once set it stays set and releases every waiter, RunStopOnWorker
  // as well as WaitForStopWorker.
  explicit StopWork(CSpeakerTestPlayer* p) : player(p), event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StopWork() {
    if (event) CloseHandle(event);
  }
  StopWork(const StopWork&) = delete;
  StopWork& operator=(const StopWork&) = delete;

  CSpeakerTestPlayer* player;
  HANDLE event;
  std::atomic<bool> done{false};
};

std::mutex g_stopLock;
// The worker's state while one runs; while it is not done, nobody else touches the player.
std::shared_ptr<StopWork> g_runningStop;
std::function<void()> g_stopWorkerHook;

bool StopWorkerRunning() {
  std::lock_guard<std::mutex> lock(g_stopLock);
  return g_runningStop && !g_runningStop->done;
}

DWORD StopWorker(LPVOID parameter) {
  // The thread parameter is a heap copy of the shared pointer. The worker takes over its reference
  // and frees the copy, so the creator must not touch it once the thread has started.
  std::shared_ptr<StopWork> work = std::move(*static_cast<std::shared_ptr<StopWork>*>(parameter));
  delete static_cast<std::shared_ptr<StopWork>*>(parameter);
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_stopLock);
    hook = g_stopWorkerHook;
  }
  // Called on a copy and outside the lock, so a hook that blocks does not hold up others who need
  // g_stopLock.
  if (hook) hook();
  work->player->Stop(0);
  // Set before the event, so that a waiter woken by the event finds the work done.
  work->done = true;
  SetEvent(work->event);
  std::lock_guard<std::mutex> lock(g_stopLock);
  // Once done is set a new stop may already have stored its own state here, and that one must not
  // be cleared.
  if (g_runningStop == work) g_runningStop.reset();
  return 0;
}

// Depth-first over the skin controls below `parent`; plain elements are not looked into. `visit`
// answers true to end the walk.
template <typename Visit>
bool WalkControls(CLayerWnd* parent, Visit&& visit) {
  if (!parent) return false;
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    auto* control = dynamic_cast<CxSkinCtrl*>(parent->GetChild(i));
    if (control && visit(control)) return true;
  }
  return false;
}

// A container is compared by its own name before its children are searched, and the first match in
// child order wins. A null parent gives null, so FindControl can be called before a window is set.
CxSkinCtrl* FindIn(CLayerWnd* parent, const std::u16string& name) {
  CxSkinCtrl* found = nullptr;
  WalkControls(parent, [&](CxSkinCtrl* control) {
    if (control->GetName() == name)
      found = control;
    else if (control->IsContainer())
      found = FindIn(control, name);
    return found != nullptr;
  });
  return found;
}

// Containers are searched but their own ids are not compared. A match without a name does not end
// the walk, since an empty string stands for not found.
std::u16string NameByIdIn(CLayerWnd* parent, int id) {
  std::u16string name;
  WalkControls(parent, [&](CxSkinCtrl* control) {
    if (control->IsContainer())
      name = NameByIdIn(control, id);
    else if (control->GetCtrlId() == id)
      name = control->GetName();
    return !name.empty();
  });
  return name;
}

// The application's language table: a key's text (the key kept in *givenBy), or a text's key. A text that
// several keys share goes back to the key it was given by while that key still gives it, else to the first
// key in key order whose text it is.
std::u16string MapLanguage(const std::u16string& text, BOOL bToText, std::u16string* givenBy) {
  CSungladeApp* app = GetSungladeApp();
  if (!app || text.empty()) return {};
  if (bToText) {
    std::u16string mapped = app->GetLanguageString(text);
    if (!mapped.empty()) *givenBy = text;
    return mapped;
  }
  // If two keys share one text, the first key in order could be the wrong one, and the next
  // language may translate the two differently. The remembered key avoids that, but only while it
  // still gives this text.
  if (!givenBy->empty() && app->GetLanguageString(*givenBy) == text) return *givenBy;
  return app->FindLanguageKey(text);
}

// Text, tooltip and a button's check tooltip are mapped separately, each with its own remembered
// key. An empty result means there is no mapping and leaves that string unchanged. Sizing to the
// text and registering tooltips happen only on the way to text, not while the control briefly
// holds keys.
void TranslateControl(CxSkinCtrl* control, BOOL bToText) {
  CxSkinCtrl::LanguageKeys& keys = control->m_languageKeys;
  const std::u16string text = MapLanguage(control->GetText(), bToText, &keys.text);
  if (!text.empty()) {
    control->SetText(text);
    if (bToText && control->m_bSizedToText) control->FitToText();
  }
  const std::u16string tip = MapLanguage(control->GetTooltip(), bToText, &keys.tooltip);
  if (!tip.empty()) {
    control->SetTooltip(tip);
    if (bToText) control->AddToolTip(tip);
  }
  if (auto* button = dynamic_cast<CxSkinButton*>(control)) {
    const std::u16string checkTip = MapLanguage(button->GetCheckTooltip(), bToText, &keys.checkTooltip);
    if (!checkTip.empty()) {
      button->SetCheckTooltip(checkTip);
      // Comes after the plain tooltip, so that for a checked button the check tooltip is the last
      // one registered.
      if (bToText && button->GetCheck()) button->AddToolTip(checkTip);
    }
  }
}

}  // namespace

CBaseHandler::~CBaseHandler() { DestroyTextBoxMenu(); }

IHandler* CBaseHandler::GetMainHandler() {
  if (!m_pWindow) return nullptr;
  CxSkinObject* host = CxSkinObject::OfElement(m_pWindow->GetHostLayer());
  return host ? host->GetHandler() : nullptr;
}

CxSkinCtrl* CBaseHandler::FindControl(const std::u16string& name) { return FindIn(m_pWindow, name); }

void CBaseHandler::EnableControl(const std::u16string& name, BOOL bRedraw) {
  // The caller does not choose the state: it comes from the handler's IsControlEnabled, so
  // whatever that reads must be up to date first.
  if (CxSkinCtrl* control = FindControl(name)) control->EnableWindow(IsControlEnabled(name), bRedraw);
}

void CBaseHandler::ShowWarningContent(BOOL bMain) {
  if (CxSkinCtrl* main = FindControl(u"MainContent")) main->SetVisible(bMain, FALSE);
  if (CxSkinCtrl* warning = FindControl(u"WarningContent")) warning->SetVisible(!bMain, FALSE);
}

void CBaseHandler::PostToHost(UINT message, WPARAM wParam) {
  if (m_pWindow) m_pWindow->PostHostMessage(message, wParam, 0);
}

void CBaseHandler::RequestSettingPage() {
  // The endpoint type is worked out from the prefix of the handler's own name, so the name given
  // to the constructor decides which endpoint's page opens.
  PostToHost(kMsgOpenSettingPage, static_cast<WPARAM>(GetDriverInstance()->EndpointTypeFromPrefix(GetName())));
}

void CBaseHandler::RequestSamplingRatePage() {
  PostToHost(kMsgOpenSamplingRatePage, static_cast<WPARAM>(GetDriverInstance()->EndpointTypeFromPrefix(GetName())));
}

void CBaseHandler::RequestVexoSurroundPage() {
  PostToHost(kMsgOpenVexoSurroundPage, static_cast<WPARAM>(GetDriverInstance()->EndpointTypeFromPrefix(GetName())));
}

std::u16string CBaseHandler::GetControlNameById(int id) { return NameByIdIn(m_pWindow, id); }

void CBaseHandler::ApplyLanguageToTree(CLayerWnd* root, BOOL bToText) {
  WalkControls(root, [&](CxSkinCtrl* control) {
    if (control->IsContainer())
      ApplyLanguageToTree(control, bToText);
    else
      TranslateControl(control, bToText);
    // Never ends the walk, so every control is visited. Containers only pass the call on; their
    // own texts are not translated.
    return false;
  });
}

// ---- Speaker test ----
void CBaseHandler::RunStopOnWorker(BOOL bNotify) {
  auto* main = dynamic_cast<CMainHandler*>(GetMainHandler());
  CSpeakerTestPlayer* player = main ? main->GetSpeakerTestPlayer() : nullptr;
  // A worker that outlived an earlier wait still owns the player. Workers start only here, on the
  // window's thread, so none starts between this look and the player's.
  if (!player || StopWorkerRunning() || !player->IsPlaying()) return;
  auto work = std::make_shared<StopWork>(player);
  if (!work->event) return;
  {
    std::lock_guard<std::mutex> lock(g_stopLock);
    // Without notification the listener is detached before the worker starts, so the stop cannot
    // call it.
    if (!bNotify) player->m_listener = nullptr;
    // Published before the thread exists, so there is no moment when a worker runs and
    // StopWorkerRunning denies it.
    g_runningStop = work;
  }
  auto* parameter = new std::shared_ptr<StopWork>(work);
  HANDLE thread = CreateThread(nullptr, 0, &StopWorker, parameter, 0, nullptr);
  if (!thread) {
    // No worker will free the copy in this case. The shared state is cleared too, because work
    // that never becomes done would block every later stop.
    delete parameter;
    std::lock_guard<std::mutex> lock(g_stopLock);
    g_runningStop.reset();
    return;
  }
  // Closing the handle does not end the thread; its end is reported through the event instead.
  CloseHandle(thread);
  m_hStopEvent = work->event;
  // If the time runs out the handler carries on while the worker finishes by itself. Until then
  // StopWorkerRunning keeps further stops away from the player.
  WaitForSingleObject(m_hStopEvent, kStopWorkerWaitMs);
  m_hStopEvent = nullptr;
}

void CBaseHandler::SetStopWorkerHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_stopLock);
  g_stopWorkerHook = std::move(hook);
}

BOOL CBaseHandler::WaitForStopWorker(DWORD ms) {
  std::shared_ptr<StopWork> work;
  {
    std::lock_guard<std::mutex> lock(g_stopLock);
    // The copy keeps the event open during the wait, which is made without the lock because the
    // worker needs that lock itself to fetch its hook.
    work = g_runningStop;
  }
  if (!work || work->done) return TRUE;
  WaitForSingleObject(work->event, ms);
  // The flag decides, not the result of the wait, so work that finishes just as the time runs out
  // still counts as done.
  return work->done ? TRUE : FALSE;
}

// ---- Text box ----
BOOL CBaseHandler::OnTextBoxCaretTimer(const std::u16string& name) {
  CxSkinTextBox* box = CxSkinTextBox::CaretTimerSender();
  if (!box || box->CLayerWnd::GetName() != name) return FALSE;
  // Cast to CLayerWnd before it becomes a number, because a base's address can differ from the
  // object's and the message carries only the bare value.
  box->PostHostMessage(kMsgRedrawControl, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(box)), 0);
  return TRUE;
}

// Only the menu opened for the remembered text box is handled, and the owner is forgotten before
// anything else happens. Id 0 with an empty name means the menu closed without a choice, and the
// box then loses its focus. Names that are not in TextBoxCommandNames are ignored.
void CBaseHandler::OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) {
  if (menuName != m_strMenuOwner) return;
  auto* box = dynamic_cast<CxSkinTextBox*>(FindControl(m_strMenuOwner));
  m_strMenuOwner.clear();
  if (!box) return;
  if (itemId == 0 && itemName.empty()) {
    box->OnKillFocus();
    return;
  }
  for (LPCWSTR command : TextBoxCommandNames)
    if (itemName == command) {
      box->ExecuteCommand(itemName);
      return;
    }
}

// The driver takes the address of a buffer pointer, hence the local variable. Any result but
// kResultOk gives false, and *value should not be used then.
bool CBaseHandler::ReadSwitch(IDriverInstance* driver, LPCWSTR key, int32_t* value, int bytes, bool remember) {
  void* buffer = value;
  return driver->GetProperty(key, &buffer, kValueSwitch, bytes, nullptr, 0, 0, remember ? 1 : 0, 0) == kResultOk;
}

bool CBaseHandler::ReadSwitchOnEndpoint(IDriverInstance* driver, int code, LPCWSTR key, int32_t* value) {
  void* buffer = value;
  return driver->GetPropertyOnEndpoint(code, key, &buffer, kValueSwitch, 4, nullptr, 0, 0, 1, 0) == kResultOk;
}

// Unlike the reads, this hands back the driver's own result code, so compare it with kResultOk
// rather than testing it as true or false.
int CBaseHandler::WriteSwitch(IDriverInstance* driver, LPCWSTR key, int32_t value) {
  return driver->SetProperty(key, &value, kValueSwitch, 4, nullptr, 0, 0);
}
