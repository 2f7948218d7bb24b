// The device list of the main window: one panel per endpoint of the card, each with an icon and a mark of
// the default device; a click makes the endpoint its direction's default and opens its page, a right or
// double click opens the jack menu of the endpoint's feature pages.
#pragma once

#include <string>

#include "panel/shell/base_handler.h"
#include "panel/shell/panel_device_list_interface.h"

class CxSkinMenu;
class CMainHandler;

struct DeviceListRow {
  LPCWSTR endpoint;
  LPCWSTR panel;
  LPCWSTR icon;
  LPCWSTR mark;
};
inline constexpr int kDeviceListRowCount = 9;
inline constexpr int kRenderRowCount = 4;  // the first rows are render endpoints, the rest capture
inline constexpr DeviceListRow DeviceListRows[kDeviceListRowCount] = {
    {u"Speaker", u"PanelSpeaker", u"MenuSpeakers", u"DefaultSpeakers"},
    {u"HeadPhone", u"PanelHeadPhone", u"MenuHeadPhone", u"DefaultHeadPhone"},
    {u"HDMI", u"PanelHDMI", u"MenuHDMI", u"DefaultHDMI"},
    {u"SPDIFOut", u"PanelSPDIFOut", u"MenuSPDIFOut", u"DefaultSPDIFOut"},
    {u"MicIn", u"PanelMicIn", u"MenuMicIn", u"DefaultMicIn"},
    {u"LineIn", u"PanelLineIn", u"MenuLineIn", u"DefaultLineIn"},
    {u"SPDIFIn", u"PanelSPDIFIn", u"MenuSPDIFIn", u"DefaultSPDIFIn"},
    {u"StereoMix", u"PanelStereoMixer", u"MenuStereoMixer", u"DefaultStereoMixer"},
    {u"AuxIn", u"PanelAuxIn", u"MenuAuxIn", u"DefaultAuxIn"},
};
inline constexpr LPCWSTR kDeviceIconList = u"PanelDeviceIconList";

class CPanelDeviceListHandler : public CBaseHandler, public IPanelDeviceListHandler {
 public:
  CPanelDeviceListHandler() : CBaseHandler(u"PanelDeviceListHandler") {}
  ~CPanelDeviceListHandler() override;

  // ---- IHandler ----
  void OnInitialize() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  void OnPanelScroll(BOOL bVertical, int pos) override;
  BOOL OnButtonClick(const std::u16string& name) override;
  BOOL OnButtonRClick(const std::u16string& name) override;
  BOOL OnButtonDblClick(const std::u16string& name) override;

  // ---- IPanelDeviceListHandler ----
  void SelectCurrentIcon() override;
  void UpdateDefaultMarks(BOOL bRedraw) override;
  void UpdateTooltips() override;

  // Closes the jack menu when one is open.
  virtual void CloseJackMenu();
  CxSkinMenu* GetJackMenu() const { return m_pJackMenu; }

  // The distance between two device panels, worked out once per process at the first layout that can.
  static int GetItemStep();
  // Test hook: forgets the step, as a new process would.
  static void ResetItemStep();

 private:
  // Places the present panels from `first` down by `step`; `first` ends where a next panel would start.
  void LayoutPanels(RECT& first, int step);
  void SelectDefaultEndpoint(const std::u16string& endpoint, const std::u16string& element, BOOL bRender);
  void ShowJackMenu(const std::u16string& icon);
  void FilterMenuItems();
  CMainHandler* MainHandler();

  CxSkinMenu* m_pJackMenu = nullptr;
};

class CPanelJackMenuHandler : public CBaseHandler {
 public:
  CPanelJackMenuHandler() : CBaseHandler(u"PanelJackMenuHandler") {}

  void OnMenuShow(const std::u16string& menuName, BOOL bShow) override;
  void OnMenuClosed(const std::u16string& menuName, int itemId, const std::u16string& itemName) override;
};
