// The line-in and microphone pages: the analog-mix group or the listen button, chosen at every refresh.
#include "panel/handlers/vol_handler.h"

#include "panel/handlers/live_and_cached.h"
#include "panel/shell/driver_instance.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"

void CLineInVolHandler::RefreshAnalogMix() {
  CxSkinCtrl* analogLeft = FindControl(u"AALeft");
  CxSkinCtrl* channelLeft = FindControl(u"LeftChannel");
  CLayerWnd* analogGroup = analogLeft ? analogLeft->GetParent() : nullptr;
  CLayerWnd* channelGroup = channelLeft ? channelLeft->GetParent() : nullptr;
  if (m_bFirstRefresh) {
    if (channelGroup) m_rcChannelGroup = channelGroup->GetRect();
    if (analogGroup && channelGroup) m_nCentringOffset = (analogGroup->GetRect().left - m_rcChannelGroup.left) / 2;
    m_bFirstRefresh = 0;
  }
  IDriverInstance* driver = GetDriverInstance();
  const BOOL available = driver && driver->IsFeatureSupported(u"AAVolumeControl") ? TRUE : FALSE;
  m_bVisibilityChanged = analogGroup && (analogGroup->IsVisible() ? TRUE : FALSE) != available;
  if (analogGroup) analogGroup->SetVisible(available, FALSE);
  m_bAnalogMixAvailable = available;

  auto* listen = dynamic_cast<CxSkinButton*>(FindControl(u"ListenToDevice"));
  if (!available) {
    if (listen) {
      listen->SetCheck(FALSE, FALSE);
      // The button comes back once the device has no analog-mix path any more.
      listen->SetVisible(TRUE, FALSE);
    }
  } else {
    if (auto* mute = dynamic_cast<CxSkinButton*>(FindControl(u"AAMute"))) mute->SetCheck(GetMute(u"AAMute"), FALSE);
    if (auto* lock = dynamic_cast<CxSkinButton*>(FindControl(u"AABalance")))
      lock->SetCheck(GetBalanceLock(u"AABalance"), FALSE);
    RefreshChannel(u"AALeft");
    RefreshChannel(u"AARight");
    if (listen) listen->SetVisible(FALSE, TRUE);
  }
  if (m_bVisibilityChanged && channelGroup) {
    RECT rect = m_rcChannelGroup;
    if (!available) {
      rect.left += m_nCentringOffset;
      rect.right += m_nCentringOffset;
    }
    channelGroup->SetRect(rect, FALSE);
  }
}

void CLineInVolHandler::OnInitialize() {
  RefreshAnalogMix();
  if (!IsVistaOrLater()) DisableChannelControls();
  CVolHandler::OnInitialize();
}

BOOL CLineInVolHandler::IsStale() {
  IDriverInstance* driver = GetDriverInstance();
  if (!driver) return FALSE;
  // The analog-mix values are the page's while the path is there, whether or not the last refresh
  // changed what is shown.
  if (m_bAnalogMixAvailable) {
    if (ReadLiveAndCached<int32_t>(driver, u"AAMuteControl", kValueInteger, 0).Differs() ||
        ChannelDiffersFromCache(u"AALeft") || ChannelDiffersFromCache(u"AARight"))
      return TRUE;
  }
  return CVolHandler::IsStale();
}

void CMicrophoneVolHandler::OnInitialize() {
  RefreshAnalogMix();
  IDriverInstance* driver = GetDriverInstance();
  // With two-microphone noise cancellation both channels stay one level.
  if (driver && driver->IsFeatureSupported(u"MicInENC")) {
    if (CxSkinCtrl* lock = FindControl(u"Balance")) lock->EnableWindow(FALSE, FALSE);
    if (!GetBalanceLock(u"Balance")) SetBalanceLock(u"Balance", TRUE);
  }
  CVolHandler::OnInitialize();
}
