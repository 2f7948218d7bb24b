// The handler factory's table: the window name of a markup Window or Canvas element selects the class that
// serves it.
#include <new>
#include <string>

#include "panel/handlers/dolby_pceev4_handler.h"
#include "panel/handlers/page_defaults.h"
#include "panel/handlers/dts_ultra_pcii_handler.h"
#include "panel/handlers/sampling_rate_handler.h"
#include "panel/handlers/setting_handler.h"
#include "panel/handlers/vol_handler.h"
#include "panel/handlers/surround_max_handler.h"
#include "panel/handlers/vexo_surround_handler.h"
#include "panel/profiles/profile_dialog_handlers.h"
#include "panel/shell/app_setting_handler.h"
#include "panel/shell/device_list_handler.h"
#include "panel/shell/handler_factory.h"
#include "panel/shell/info_handler.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/message_box_handler.h"
#include "panel/shell/status_panel_handler.h"
#include "panel/shell/system_tray_handler.h"

namespace {

// Each instantiation is a plain function without parameters, so its address fits the create
// pointer of a HandlerFactoryRow. Every call makes a new object and keeps no pointer to it, so its
// lifetime is up to the caller. The class needs a default constructor; CInfoHandler takes an
// argument, which is why its two rows use lambdas instead. Those lambdas capture nothing, and only
// because of that do they convert to the same pointer type.
template <typename Handler>
IHandler* New() {
  // The nothrow form gives null when memory runs out, so a caller has to check the result before
  // using it. An exception from the handler's own constructor would still pass through.
  return new (std::nothrow) Handler();
}

}  // namespace

// The array bound is kHandlerFactoryRowCount from the header, so a new row needs that count raised
// with it. With too many rows the build fails, but with too few it succeeds and the rows left over
// hold a null name and a null function. Two names may share one class: "SpeakerHWEQ" and
// "HeadPhoneHWEQ" both create CSpeakerHWEQHandler, and the two information windows differ only in
// the flag given to CInfoHandler. Class names do not always follow window names either: "MicInVol"
// creates CMicrophoneVolHandler and "HeadPhoneVexoMelvex" creates CHeadPhoneKaraokeHandler.
const HandlerFactoryRow HandlerFactoryTable[kHandlerFactoryRowCount] = {
    {u"MainWindow", New<CMainHandler>},
    {u"SpeakerEM", New<CSpeakerEMHandler>},
    {u"SpeakerSetting", New<CSpeakerSettingHandler>},
    {u"SpeakerDTSSS", New<CSpeakerDTSSSHandler>},
    {u"HeadPhoneDTSSS", New<CHeadPhoneDTSSSHandler>},
    {u"HDMISamplingRate", New<CHDMISamplingRateHandler>},
    {u"HeadPhoneSamplingRate", New<CHeadPhoneSamplingRateHandler>},
    {u"LineInSamplingRate", New<CLineInSamplingRateHandler>},
    {u"MicInSamplingRate", New<CMicInSamplingRateHandler>},
    {u"SPDIFInSamplingRate", New<CSPDIFInSamplingRateHandler>},
    {u"SPDIFOutSamplingRate", New<CSPDIFOutSamplingRateHandler>},
    {u"SpeakerSamplingRate", New<CSpeakerSamplingRateHandler>},
    {u"StereoMixSamplingRate", New<CStereoMixSamplingRateHandler>},
    {u"AuxInSamplingRate", New<CAuxInSamplingRateHandler>},
    {u"SpeakerDolbyPCEEv4", New<CSpeakerDolbyPCEEv4Handler>},
    {u"SPDIFOutDolbyPCEEv4", New<CSPDIFOutDolbyPCEEv4Handler>},
    {u"HeadPhoneDolbyPCEEv4", New<CHeadPhoneDolbyPCEEv4Handler>},
    {u"SpeakerDolbyHPVS", New<CSpeakerDolbyHPVSHandler>},
    {u"HeadPhoneDolbyHPVS", New<CHeadPhoneDolbyHPVSHandler>},
    {u"SpeakerVirtual", New<CSpeakerVirtualHandler>},
    {u"HeadPhoneVirtual", New<CHeadPhoneVirtualHandler>},
    {u"SPDIFOutVirtual", New<CSPDIFOutVirtualHandler>},
    {u"HeadPhoneEM", New<CHeadPhoneEMHandler>},
    {u"SPDIFOutEM", New<CSPDIFOutEMHandler>},
    {u"MicInAEC", New<CMicInAECHandler>},
    {u"MicInENC", New<CMicInENCHandler>},
    {u"MicInBoost", New<CMicInBoostHandler>},
    {u"HeadPhoneSetting", New<CHeadPhoneSettingHandler>},
    {u"SPDIFOutSetting", New<CSPDIFOutSettingHandler>},
    {u"PanelDeviceList", New<CPanelDeviceListHandler>},
    {u"PanelJackMenu", New<CPanelJackMenuHandler>},
    {u"SystemTray", New<CSystemTrayHandler>},
    {u"DialogMessageBox", New<CMessageBoxHandler>},
    {u"Dialog_AppSetting", New<CAppSettingHandler>},
    {u"Dialog_WelcomeMsg", New<CWelcomeMsgHandler>},
    {u"PanelStatus", New<CPanelStatusHandler>},
    {u"PanelProfile", New<CPanelProfileHandler>},
    {u"Dialog_AddProFile", New<CProfileAddingDlgHandler>},
    {u"Dialog_DelProFile", New<CProfileDeletingDlgHandler>},
    {u"HDMIVol", New<CHDMIVolHandler>},
    {u"HeadPhoneVol", New<CHeadPhoneVolHandler>},
    {u"LineInVol", New<CLineInVolHandler>},
    {u"MicInVol", New<CMicrophoneVolHandler>},
    {u"SPDIFInVol", New<CSPDIFInVolHandler>},
    {u"SPDIFOutVol", New<CSPDIFOutVolHandler>},
    {u"SpeakerVol", New<CSpeakerVolHandler>},
    {u"StereoMixVol", New<CStereoMixVolHandler>},
    {u"AuxInVol", New<CAuxInVolHandler>},
    {u"SpeakerHWEQ", New<CSpeakerHWEQHandler>},
    {u"HeadPhoneHWEQ", New<CSpeakerHWEQHandler>},
    {u"SpeakerFlexBass", New<CFlexBassHandler>},
    {u"SpeakerEQ", New<CSpeakerEQHandler>},
    {u"HeadPhoneEQ", New<CHeadPhoneEQHandler>},
    {u"SPDIFOutEQ", New<CSPDIFOutEQHandler>},
    {u"SpeakerKaraoke", New<CSpeakerKaraokeHandler>},
    {u"HeadPhoneVexoMelvex", New<CHeadPhoneKaraokeHandler>},
    {u"SPDIFOutKaraoke", New<CSPDIFOutKaraokeHandler>},
    {u"MicInKaraoke", New<CMicInKaraokeHandler>},
    {u"MicInVexoMagicVoice", New<CMicInVexoMagicVoiceHandler>},
    {u"SpeakerVexoSurroundSpeakers", New<CSpeakerVexoSurroundSpeakersHandler>},
    {u"SpeakerVexoSurroundHeadPhone", New<CSpeakerVexoSurroundHeadPhoneHandler>},
    {u"HeadPhoneVexoSurroundHeadPhone", New<CHeadPhoneVexoSurroundHeadPhoneHandler>},
    {u"HeadPhoneVexoSurroundSpeakers", New<CHeadPhoneVexoSurroundSpeakersHandler>},
    {u"DialogInfo", []() -> IHandler* { return new (std::nothrow) CInfoHandler(TRUE); }},
    {u"MicInBeamForming", New<CMicInBeamFormingHandler>},
    {u"SpeakerDolbyPLIIx", New<CSpeakerDolbyPLIIxHandler>},
    {u"SpeakerDTSNeoPC", New<CSpeakerDTSNeoPCHandler>},
    {u"DialogInfo_DetailWindow", []() -> IHandler* { return new (std::nothrow) CInfoHandler(FALSE); }},
    {u"SpeakerSurroundMax", New<CSpeakerSurroundMaxHandler>},
    {u"HeadPhoneSurroundMax", New<CHeadPhoneSurroundMaxHandler>},
    {u"SpeakerDTSUltraPCII", New<CSpeakerDTSUltraPCIIHandler>},
    {u"HeadPhoneDTSUltraPCII", New<CHeadPhoneDTSUltraPCIIHandler>},
    {u"SPDIFOutDTSUltraPCII", New<CSPDIFOutDTSUltraPCIIHandler>},
};
