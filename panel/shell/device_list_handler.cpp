// The device list's layout over the present endpoints, its default marks and tooltips, the clicks that
// change the default devices, and the jack menu built from the endpoint's menu markup.
#include "panel/shell/device_list_handler.h"

#include "panel/shell/app_settings.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/sunglade_dlg.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_menu_item.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/window/skin_tooltip.h"

namespace {

// Shared by every list of the process.
int g_itemStep = 0;

// Works on the address, not the contents: the row must be an element of DeviceListRows itself,
// since a copy would give a meaningless distance. Index 3 (SPDIFOut) is the last render row, index
// 4 (MicIn) the first capture row.
bool IsRenderRow(const DeviceListRow& row) { return &row - DeviceListRows < kRenderRowCount; }

// Listed device states that keep a panel: active, disabled, not present, unplugged.
bool IsShownState(int state) { return state == 1 || state == 2 || state == 3 || state == 4 || state == 8; }

CxSkinRadioButton* AsRadio(CxSkinCtrl* control) { return dynamic_cast<CxSkinRadioButton*>(control); }

}  // namespace

int CPanelDeviceListHandler::GetItemStep() { return g_itemStep; }
void CPanelDeviceListHandler::ResetItemStep() { g_itemStep = 0; }

CPanelDeviceListHandler::~CPanelDeviceListHandler() { CloseJackMenu(); }

CMainHandler* CPanelDeviceListHandler::MainHandler() { return dynamic_cast<CMainHandler*>(GetMainHandler()); }

void CPanelDeviceListHandler::OnInitialize() {
  CxSkinCtrl* speaker = FindControl(u"PanelSpeaker");
  RECT first = speaker ? speaker->GetRect() : RECT{0, 0, 0, 0};
  // The speaker panel is the template for all panels. Its rectangle is moved up to top 0 with its
  // height kept: 12 to 72 becomes 0 to 60.
  if (first.top > 0) {
    first.bottom -= first.top;
    first.top = 0;
  }
  const int top0 = first.top;
  // A layout without the second panel cannot tell the step; a later one still can.
  if (g_itemStep == 0) {
    // Measured only while the step is unset, because LayoutPanels moves these same panels and a
    // later measurement could read their moved positions.
    CxSkinCtrl* second = FindControl(u"PanelHeadPhone");
    const int step = (second ? second->GetRect().top : 0) - top0;
    if (step > 0) g_itemStep = step;
  }
  CxSkinCtrl* mark = FindControl(u"DefaultSpeakers");
  // The space from the default mark's bottom to the panel's bottom: a panel ending at 60 with a
  // mark ending at 52 leaves 8. It is taken off the end below, so the blank strip under the last
  // panel does not count as content.
  const int gap = first.bottom - (mark ? mark->GetRect().bottom : 0) - top0;
  // LayoutPanels moves `first` along, so its top is afterwards the end of the laid out column.
  // UpdateTooltips has to come later, because it skips panels that are not visible.
  LayoutPanels(first, g_itemStep);
  const int end = first.top;

  UpdateTooltips();
  UpdateDefaultMarks(FALSE);

  BOOL overflow = FALSE;
  if (auto* list = dynamic_cast<CxSkinPanel*>(FindControl(kDeviceIconList))) {
    const RECT area = list->GetRect();
    const int height = area.bottom - area.top;
    // With top0 at 0, an end of 540, a gap of 8 and a list 400 high, the content is 532, the range
    // 132 and the arrows show. Content that fits goes back to position 0, so that no older scroll
    // offset stays.
    list->SetScrollRange(end - height - gap - top0, TRUE);
    overflow = (end - gap - top0) > height ? TRUE : FALSE;
    if (!overflow) list->SetScrollPos(0, TRUE, TRUE);
  }
  for (LPCWSTR name : {u"ScrollUp", u"ScrollDown"}) {
    if (CxSkinCtrl* button = FindControl(name)) button->SetVisible(overflow, FALSE);
    if (overflow) EnableControl(name, FALSE);
  }
  if (m_pWindow) m_pWindow->Invalidate(FALSE);
}

// Goes over the rows twice: first to count the panels that will show, so the column can be
// centred, then to place them. Both passes must use the same state test or the centring would be
// off. Without a driver or device entries `first` keeps its value and no panel is touched.
void CPanelDeviceListHandler::LayoutPanels(RECT& first, int step) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  const int entries = driver->GetDeviceEntryCount();
  if (CxSkinCtrl* list = FindControl(kDeviceIconList); list && entries >= 1) {
    int count = 0;
    for (const DeviceListRow& row : DeviceListRows)
      if (FindControl(row.panel) && IsShownState(driver->IsEndpointPresent(row.endpoint))) ++count;
    const RECT area = list->GetRect();
    const int height = area.bottom - area.top;
    // Three panels with a step of 60 in a list 300 high start at (300 - 180) / 2 = 60. A column as
    // high as the list or higher starts where the caller put it.
    if (step * count < height) {
      const int panelHeight = first.bottom - first.top;
      first.top = (height - step * count) / 2;
      first.bottom = first.top + panelHeight;
    }
  }
  if (entries < 1) return;
  for (const DeviceListRow& row : DeviceListRows) {
    CxSkinCtrl* panel = FindControl(row.panel);
    if (!panel) continue;
    const int state = driver->IsEndpointPresent(row.endpoint);
    // A hidden row does not advance `first`, so the next panel closes the gap.
    if (!IsShownState(state)) {
      panel->ShowWindow(SW_HIDE);
      continue;
    }
    // Only an active endpoint (state 1) gets an enabled panel; the other listed states are shown
    // disabled.
    panel->EnableWindow(state == 1 ? TRUE : FALSE, FALSE);
    panel->ShowWindow(SW_SHOW);
    panel->SetRect(first, FALSE);
    first.top += step;
    first.bottom += step;
  }
}

BOOL CPanelDeviceListHandler::IsControlEnabled(const std::u16string& name) {
  auto* list = dynamic_cast<CxSkinPanel*>(FindControl(kDeviceIconList));
  if (!list) return TRUE;
  if (name == u"ScrollUp") return list->GetScrollPos(TRUE) != 0 ? TRUE : FALSE;
  if (name == u"ScrollDown") return list->GetScrollPos(TRUE) < list->GetScrollRange(TRUE) ? TRUE : FALSE;
  return TRUE;
}

void CPanelDeviceListHandler::OnPanelScroll(BOOL bVertical, int pos) {
  EnableControl(u"ScrollUp", TRUE);
  EnableControl(u"ScrollDown", TRUE);
}

BOOL CPanelDeviceListHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"ScrollUp" || name == u"ScrollDown") {
    if (auto* list = dynamic_cast<CxSkinPanel*>(FindControl(kDeviceIconList))) {
      if (name == u"ScrollUp")
        list->ScrollBack(TRUE);
      else
        list->ScrollForward(TRUE);
      EnableControl(u"ScrollUp", TRUE);
      EnableControl(u"ScrollDown", TRUE);
    }
  } else {
    const DeviceListRow* match = nullptr;
    for (const DeviceListRow& row : DeviceListRows)
      if (name == row.icon || name == row.mark) {
        match = &row;
        break;
      }
    if (!match) return FALSE;
    // The clicked radio selects itself; its partner of the other group follows.
    SelectDefaultEndpoint(match->endpoint, name == match->icon ? match->mark : match->icon, IsRenderRow(*match));
  }
  if (CMainHandler* main = MainHandler()) main->RefreshMainWindow();
  return TRUE;
}

// `element` is the other radio of the clicked row: a click on MenuMicIn passes DefaultMicIn, and
// the reverse.
void CPanelDeviceListHandler::SelectDefaultEndpoint(const std::u16string& endpoint, const std::u16string& element,
                                                    BOOL bRender) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  if (bRender) {
    driver->SetDefaultRenderEndpoint(endpoint);
    // Comes after the render default is set: inputs whose listen setting is 1 are stopped and run
    // again.
    driver->ApplyListenSettings();
  } else {
    driver->SetDefaultCaptureEndpoint(endpoint);
  }
  if (CxSkinRadioButton* radio = AsRadio(FindControl(element))) radio->SelectInGroup(FALSE);
  if (CMainHandler* main = MainHandler()) main->SwitchPage(driver->GetEndpointDisplayName(endpoint), FALSE);
  if (m_pWindow) m_pWindow->Invalidate(FALSE);
}

BOOL CPanelDeviceListHandler::OnButtonRClick(const std::u16string& name) {
  for (const DeviceListRow& row : DeviceListRows)
    if (name == row.icon) {
      if (CMainHandler* main = MainHandler()) main->RefreshMainWindow();
      ShowJackMenu(name);
      return TRUE;
    }
  return FALSE;
}

BOOL CPanelDeviceListHandler::OnButtonDblClick(const std::u16string& name) {
  for (const DeviceListRow& row : DeviceListRows)
    if (name == row.icon) {
      ShowJackMenu(name);
      return TRUE;
    }
  return FALSE;
}

void CPanelDeviceListHandler::SelectCurrentIcon() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  const std::u16string current = driver->GetCurrentEndpointName();
  for (const DeviceListRow& row : DeviceListRows)
    if (current == row.endpoint) {
      if (CxSkinRadioButton* icon = AsRadio(FindControl(row.icon))) icon->SelectInGroup(TRUE);
      return;
    }
}

// Each direction is handled apart, rows 0 to 3 for render and 4 to 8 for capture. Marks before the
// match are cleared one by one and the loop stops at the match. With no default the name is empty,
// no row matches and every mark found for that direction ends unchecked.
void CPanelDeviceListHandler::UpdateDefaultMarks(BOOL bRedraw) {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return;
  const std::u16string defaults[2] = {driver->GetDefaultRenderName(), driver->GetDefaultCaptureName()};
  const int ranges[2][2] = {{0, kRenderRowCount}, {kRenderRowCount, kDeviceListRowCount}};
  for (int direction = 0; direction < 2; ++direction) {
    for (int i = ranges[direction][0]; i < ranges[direction][1]; ++i) {
      const DeviceListRow& row = DeviceListRows[i];
      CxSkinRadioButton* mark = AsRadio(FindControl(row.mark));
      if (!mark) continue;
      if (defaults[direction] == row.endpoint) {
        mark->SelectInGroup(bRedraw);
        break;
      }
      if (mark->GetCheck()) mark->SetCheck(FALSE, bRedraw);
    }
  }
}

void CPanelDeviceListHandler::UpdateTooltips() {
  CAppSettings* settings = GetAppSettings();
  const std::u16string device = settings ? settings->AudioDevice : std::u16string();
  for (const DeviceListRow& row : DeviceListRows) {
    CxSkinCtrl* panel = FindControl(row.panel);
    if (!panel || !panel->IsVisible()) continue;
    auto* child = dynamic_cast<CxSkinCtrl*>(panel->GetFirstChild());
    if (!child) continue;
    // The stored text stays as it is, so a second pass gives the same tooltip.
    const std::u16string& text = child->GetTooltip();
    if (text.find(u'(') != std::u16string::npos) continue;
    child->AddToolTip(text + u"(" + device + u")");
  }
}

// The handler owns the menu. Its window goes before the object, and the null pointer lets the
// destructor and ShowJackMenu call this without knowing whether a menu is open.
void CPanelDeviceListHandler::CloseJackMenu() {
  if (!m_pJackMenu) return;
  if (m_pJackMenu->m_hWnd) m_pJackMenu->DestroyWindow();
  delete m_pJackMenu;
  m_pJackMenu = nullptr;
}

void CPanelDeviceListHandler::ShowJackMenu(const std::u16string& icon) {
  CloseJackMenu();
  CSungladeApp* app = GetSungladeApp();
  CSungladeDlg* mainDialog = app ? app->m_pMainDlg : nullptr;
  if (!mainDialog) return;
  m_pJackMenu = new CxSkinMenu;
  if (IHandler* handler = CreateHandler(u"PanelJackMenu")) {
    handler->SetWindow(&mainDialog->GetRoot());
    m_pJackMenu->SetHandler(handler);
  }
  m_pJackMenu->SetOwnsTree(TRUE);
  // The markup file is named after the icon, such as MenuMicIn.rvl. Create runs first, and if it
  // or the markup fails the half-made menu is removed.
  if (!m_pJackMenu->Create(CxSkinMenu::kTemplateId, mainDialog) || !BuildMenuFromMarkup(m_pJackMenu, icon + u".rvl")) {
    CloseJackMenu();
    return;
  }
  if (CAppSettings* settings = GetAppSettings()) m_pJackMenu->SetTransparency(settings->UITransparent, FALSE);
  FilterMenuItems();
  CxSkinCtrl* iconControl = FindControl(icon);
  if (!iconControl) return;
  RECT rect = iconControl->GetRect();
  iconControl->GetHostRect(&rect);
  // The menu opens at the icon's centre. ClientToScreen turns the point from the host window's
  // client coordinates into the screen coordinates that TrackPopup gets.
  POINT at{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  if (CWnd* host = iconControl->GetHostWnd(); host && host->m_hWnd) ::ClientToScreen(host->m_hWnd, &at);
  m_pJackMenu->TrackPopup(at.x, at.y);
}

void CPanelDeviceListHandler::FilterMenuItems() {
  IDriverInstance* driver = GetDriverInstance();
  if (!m_pJackMenu) return;
  UINT index = 0;
  // The index moves on only past a kept item, because a removal brings the next item to the same
  // index. Without a driver no item is kept.
  while (static_cast<int>(index) < m_pJackMenu->GetItemCount()) {
    IxSkinMenuItem* item = m_pJackMenu->GetItem(index);
    if (item && driver && driver->IsFeatureSupported(item->GetName()))
      ++index;
    else
      m_pJackMenu->RemoveItem(index);
  }
}

void CPanelJackMenuHandler::OnMenuShow(const std::u16string& menuName, BOOL bShow) {
  if (auto* main = dynamic_cast<CMainHandler*>(GetMainHandler())) main->EnableMainToolTips(!bShow);
}

void CPanelJackMenuHandler::OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) {
  // An empty item name switches no page; any other is used directly as the page name.
  if (itemName.empty()) return;
  if (auto* main = dynamic_cast<CMainHandler*>(GetMainHandler())) main->SwitchPage(itemName, FALSE);
}
