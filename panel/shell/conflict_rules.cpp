// Effects that cannot run together are kept apart here, not by the driver: switching one on switches its
// rivals off on the current endpoint and tells the main handler of each key, whatever the write answered.
#include <cstdint>
#include <initializer_list>

#include "panel/shell/base_handler.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler_interface.h"
#include "panel/shell/sunglade_app.h"

namespace {

// The driver gets the address of a local pointer to `out`, with a size of 2 bytes to match the
// 16-bit target. Any answer but kResultOk counts as a failed read.
bool ReadShort(IDriverInstance* driver, LPCWSTR key, int16_t* out) {
  void* value = out;
  return driver->GetProperty(key, &value, kValueSwitch, 2, nullptr, 0, 0, 0, 0) == kResultOk;
}

// Exact matches only, so the 0 that SaveDeviceFormat keeps after an unanswered read is rejected
// and RestoreDeviceFormat falls back to its default.
bool IsKnownRate(int rate) {
  for (int known : {44100, 48000, 88200, 96000, 176400, 192000})
    if (rate == known) return true;
  return false;
}

}  // namespace

// The driver's result is dropped, so callers carry on to their notifications even when a write
// fails.
void CBaseHandler::WriteZero(LPCWSTR key) { WriteSwitch(GetDriverInstance(), key, 0); }

// The cast gives null when there is no host handler or it is not an IMainHandler; the notification
// is then skipped, while the writes already made stand.
void CBaseHandler::NotifyChanged(LPCWSTR key) {
  if (auto* main = dynamic_cast<IMainHandler*>(GetMainHandler())) main->OnPropertyChanged(key, TRUE);
}

// Both rivals are written before the first notification, so a main handler that reads the switches
// back on the first key does not find the second one still waiting to be written.
// Enable_Channel_COPY_LFX is announced here but not written.
void CBaseHandler::DisableConflictsForDTSSS() {
  WriteZero(u"Enable_DHDVS_LFX");
  WriteZero(u"Enable_TERVIS_HPSPK_LFX");
  NotifyChanged(u"Enable_DHDVS_LFX");
  NotifyChanged(u"Enable_TERVIS_HPSPK_LFX");
  NotifyChanged(u"Enable_Channel_COPY_LFX");
}

void CBaseHandler::DisableConflictsForDolbyHPVS() {
  WriteZero(u"Enable_SURRSENS_LFX");
  WriteZero(u"Enable_TERVIS_HPSPK_LFX");
  NotifyChanged(u"Enable_SURRSENS_LFX");
  NotifyChanged(u"Enable_TERVIS_HPSPK_LFX");
  NotifyChanged(u"Enable_Channel_COPY_LFX");
}

void CBaseHandler::DisableConflictsForUltraPCII() {
  WriteZero(u"DolbyPCEEv4Control");
  WriteZero(u"Enable_TERVIS_HPSPK_LFX");
  NotifyChanged(u"DolbyPCEEv4Control");
  NotifyChanged(u"Enable_TERVIS_HPSPK_LFX");
  NotifyChanged(u"Enable_Channel_COPY_LFX");
}

// Mirrors DisableConflictsForPLIIx: each decoder switches the other off, and both also switch
// channel copy off.
void CBaseHandler::DisableConflictsForNeoPC() {
  WriteZero(u"Enable_PLIIX_LFX");
  WriteZero(u"Enable_Channel_COPY_LFX");
  NotifyChanged(u"Enable_PLIIX_LFX");
  NotifyChanged(u"Enable_Channel_COPY_LFX");
}

void CBaseHandler::DisableConflictsForPLIIx() {
  WriteZero(u"Enable_NEOPC_LFX");
  WriteZero(u"Enable_Channel_COPY_LFX");
  NotifyChanged(u"Enable_NEOPC_LFX");
  NotifyChanged(u"Enable_Channel_COPY_LFX");
}

// Switches both decoders off together and leaves channel copy as it is.
void CBaseHandler::DisableMatrixDecoders() {
  WriteZero(u"Enable_PLIIX_LFX");
  WriteZero(u"Enable_NEOPC_LFX");
  NotifyChanged(u"Enable_PLIIX_LFX");
  NotifyChanged(u"Enable_NEOPC_LFX");
}

void CBaseHandler::DisableConflictsForENC() {
  WriteZero(u"Enable_MICARRAY_LFX");
  WriteZero(u"Enable_AEC_LFX");
  NotifyChanged(u"Enable_MICARRAY_LFX");
  NotifyChanged(u"Enable_AEC_LFX");
}

// The other direction of DisableConflictsForENC, for the effects that ENC itself excludes.
void CBaseHandler::DisableENC() {
  WriteZero(u"Enable_ENC_LFX");
  NotifyChanged(u"Enable_ENC_LFX");
}

void CBaseHandler::DisableChannelCopy() {
  WriteZero(u"Enable_Channel_COPY_LFX");
  NotifyChanged(u"Enable_Channel_COPY_LFX");
}

void CBaseHandler::DisableConflictsForVexoSurround() {
  for (LPCWSTR key : {u"DolbyPCEEv4Control", u"Enable_UltraPCIIPlus", u"Enable_DHDVS_LFX", u"Enable_SURRSENS_LFX"}) {
    WriteZero(key);
    NotifyChanged(key);
  }
  int32_t surround71 = 0;
  // This read is a probe: the value is not used, only whether the driver answers for the key.
  // Without an answer the rivals stay off, but no format is saved and no mode is switched on.
  if (!ReadSwitch(GetDriverInstance(), u"VexoSurround71Control", &surround71, 4, false)) return;
  // The format has to be captured before the mode goes on, because RestoreDeviceFormat later puts
  // back what was saved here.
  SaveDeviceFormat();
  int32_t on = 1;
  GetDriverInstance()->SetProperty(u"VexoSurround71Control", &on, kValueSwitch, 4, nullptr, 0, 0);
}

void CBaseHandler::SaveDeviceFormat() {
  IDriverInstance* driver = GetDriverInstance();
  int32_t rate = 0;
  int16_t depth = 0;
  // ReadSwitch leaves its target untouched on failure, so an unanswered rate is saved as 0.
  ReadSwitch(driver, u"DevSampleRateControl", &rate, 4, false);
  ReadShort(driver, u"DevBitDepthControl", &depth);
  m_nSavedSampleRate = rate;
  m_nSavedBitDepth = depth;
  CAppSettings* settings = GetAppSettings();
  if (!settings) return;
  // Codes 1 and 7 have their own fields in the settings, which outlive this handler's members. For
  // another endpoint the format is kept only in the members.
  switch (driver->EndpointTypeFromName(driver->GetDefaultRenderName())) {
    case 1:
      settings->SpeakerSampleRate = m_nSavedSampleRate;
      settings->SpeakerBitDepth = m_nSavedBitDepth;
      break;
    case 7:
      settings->HeadPhoneSampleRate = m_nSavedSampleRate;
      settings->HeadPhoneBitDepth = m_nSavedBitDepth;
      break;
    default:
      break;
  }
}

BOOL CBaseHandler::RestoreDeviceFormat() {
  IDriverInstance* driver = GetDriverInstance();
  int32_t surround71 = 0;
  if (!ReadSwitch(driver, u"VexoSurround71Control", &surround71, 4, false)) return FALSE;
  const int code = driver->EndpointTypeFromName(driver->GetDefaultRenderName());
  int32_t currentRate = 0;
  int16_t currentDepth = 0;
  ReadSwitch(driver, u"DevSampleRateControl", &currentRate, 4, false);
  ReadShort(driver, u"DevBitDepthControl", &currentDepth);
  // For codes 1 and 7 the settings win over the members, so a handler that did not do the saving
  // can still restore. Otherwise the members are used as they are.
  if (CAppSettings* settings = GetAppSettings()) {
    if (code == 1) {
      m_nSavedSampleRate = settings->SpeakerSampleRate;
      m_nSavedBitDepth = settings->SpeakerBitDepth;
    } else if (code == 7) {
      m_nSavedSampleRate = settings->HeadPhoneSampleRate;
      m_nSavedBitDepth = settings->HeadPhoneBitDepth;
    }
  }
  // Bad or missing saved values are replaced before anything reaches the driver: a saved rate of 0
  // becomes 48000, and a saved depth of 0 or 32 becomes 16.
  if (!IsKnownRate(m_nSavedSampleRate)) m_nSavedSampleRate = 48000;
  if (m_nSavedBitDepth != 16 && m_nSavedBitDepth != 24) m_nSavedBitDepth = 16;
  int32_t rate = m_nSavedSampleRate;
  driver->SetProperty(u"DevSampleRateControl", &rate, kValueSwitch, 4, nullptr, 0, 0);
  // The depth is written only when it differs from the current one. currentDepth starts at 0 and
  // the checked depth is 16 or 24, so the write also happens while it is still 0.
  if (m_nSavedBitDepth != currentDepth) {
    int16_t depth = m_nSavedBitDepth;
    driver->SetProperty(u"DevBitDepthControl", &depth, kValueSwitch, 2, nullptr, 0, 0);
  }
  NotifyChanged(u"DevSampleRateControl");
  return TRUE;
}
