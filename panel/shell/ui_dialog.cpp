/*
 * Runs a dialog from its markup file. Opening it lists it with the main window, builds the content
 * and then initialises the handler; if the content cannot be built, the dialog cancels itself.
 * Later requests arrive as posted messages with a raw pointer in wParam, which is matched against
 * what the dialog holds at that moment before it is used. Destroying the window takes the dialog
 * off the main window's list.
 */
#include "panel/shell/ui_dialog.h"

#include "panel/shell/sunglade_app.h"
#include "panel/ui/handler_interface.h"
#include "panel/ui/controls/skin_ctrl.h"

namespace {

// The text box's caret tick, posted to the dialog with the control.
constexpr UINT kMsgRedrawControl = 1133;

// `visit` answers true to end the walk.
template <typename Visit>
bool WalkElements(CLayerWnd* parent, Visit&& visit) {
  // Visits each child before its descendants; the parent passed in is not visited itself.
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    CLayerWnd* child = parent->GetChild(i);
    if (visit(child) || WalkElements(child, visit)) return true;
  }
  return false;
}

}  // namespace

CUIDialog::CUIDialog(UINT templateId, CWnd* parent) : CxSkinDialog(templateId, parent) {}

CUIDialog::~CUIDialog() = default;

std::u16string CUIDialog::GetDialogString(const std::u16string& key) const {
  const auto found = m_dialogStrings.find(key);
  return found == m_dialogStrings.end() ? std::u16string() : found->second;
}

bool CUIDialog::IsMainWindow() const {
  CSungladeApp* app = GetSungladeApp();
  // Both sides are converted to CWnd so that the same base part is compared. Without an
  // application object the answer is false.
  return app && static_cast<const CWnd*>(app->m_pMainDlg) == static_cast<const CWnd*>(this);
}

CUIDialog* CUIDialog::FromElement(CLayerWnd* element) {
  while (element && element->GetParent()) element = element->GetParent();
  auto* root = dynamic_cast<CSkinDialogRoot*>(element);
  return root ? dynamic_cast<CUIDialog*>(root->GetDialog()) : nullptr;
}

// Looks for the address among the dialog's own handler and those of its controls. The pointer
// passed in is only compared, never followed, so it may name a handler that no longer exists.
IHandler* CUIDialog::AttachedHandler(const void* handler) {
  if (!handler) return nullptr;
  if (GetHandler() == handler) return GetHandler();
  IHandler* found = nullptr;
  WalkElements(&m_root, [&](CLayerWnd* element) {
    CxSkinObject* object = CxSkinObject::OfElement(element);
    if (object && object->GetHandler() == handler) found = object->GetHandler();
    return found != nullptr;
  });
  return found;
}

BOOL CUIDialog::OnInitDialog() {
  CxSkinDialog::OnInitDialog();
  CSungladeApp* app = GetSungladeApp();
  if (app && app->m_pMainDlg && !IsMainWindow()) app->m_pMainDlg->AddChildDialog(this);
  if (!m_strMarkupFile.empty()) {
    IRvlController* controller = app ? app->m_pRvlController : nullptr;
    // Building the content lays the window out and centres it on its owner.
    if (controller && controller->CreateWindowFromMarkup(m_strMarkupFile, static_cast<CxSkinObject*>(this), nullptr)) {
      if (IHandler* handler = GetHandler()) handler->OnInitialize();
    } else {
      // Posted and not handled on the spot, so the cancel is taken by the modal loop once
      // initialisation has returned.
      PostMessage(WM_COMMAND, IDCANCEL, 0);
    }
  }
  // An auto-hidden pop-up is drawn when it is shown.
  if (!GetAutoHide()) m_root.Invalidate(TRUE);
  // TRUE leaves it to the system to set the initial focus.
  return TRUE;
}

LRESULT CUIDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const void* object = reinterpret_cast<const void*>(wParam);
  switch (message) {
    case kMsgInitializeHandler:
      if (IHandler* handler = AttachedHandler(object)) handler->OnInitialize();
      break;
    case kMsgNotifyHandler:
      if (IHandler* handler = AttachedHandler(object)) handler->OnNotify(static_cast<int>(lParam));
      break;
    case kMsgRedrawElement:
    case kMsgRedrawControl:
      // The liveness test must come first, because dynamic_cast already reads the object it is
      // given.
      if (IsLiveElement(object))
        if (auto* control = dynamic_cast<CxSkinCtrl*>(static_cast<CLayerWnd*>(const_cast<void*>(object))))
          control->Redraw(FALSE);
      break;
    case WM_DESTROY:
      if (CSungladeApp* app = GetSungladeApp(); app && app->m_pMainDlg && !IsMainWindow())
        app->m_pMainDlg->RemoveChildDialog(this);
      break;
    default:
      break;
  }
  // The cases above break and do not return, so the base class sees each message too, WM_DESTROY
  // included.
  return CxSkinDialog::WindowProc(message, wParam, lParam);
}

void CUIDialog::Reshow() {
  // A hidden dialog is left alone, since the second call below would otherwise make it visible.
  if (!m_hWnd || !IsWindowVisible()) return;
  constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(nullptr, 0, 0, 0, 0, kKeep | SWP_HIDEWINDOW);
  SetWindowPos(nullptr, 0, 0, 0, 0, kKeep | SWP_SHOWWINDOW);
  m_root.Invalidate(TRUE);
}
