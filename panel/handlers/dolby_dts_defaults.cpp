// The start-up defaults of the headphone virtualiser / virtual speaker family and of the surround
// sensation family, in a file of their own so that a test can bring its own routines in their place.
#include <cstdint>
#include <utility>

#include "panel/handlers/dolby_hpvs_handler.h"
#include "panel/handlers/dts_ss_handler.h"
#include "panel/shell/driver_instance.h"

void CDolbyHPVSHandler::EnsureEndpointDefaults(int code) {
  IDriverInstance* driver = ::GetDriverInstance();
  int32_t on = 0;
  const BOOL known = ReadSwitchOnEndpoint(driver, code, u"Enable_DHDVS_LFX", &on);
  if (known) return;
  for (LPCWSTR key : {u"Enable_DHDVS_LFX", u"DH_Mode", u"DVS_Mode", u"DHDVS_USEDH"}) {
    int32_t zero = 0;
    driver->SetPropertyOnEndpoint(code, key, &zero, kValueSwitch, 4, nullptr, 0, 0);
  }
}

void CDTSSSHandler::EnsureEndpointDefaults(int code) {
  IDriverInstance* driver = ::GetDriverInstance();
  int32_t on = 0;
  const BOOL known = ReadSwitchOnEndpoint(driver, code, u"Enable_SURRSENS_LFX", &on);
  if (known) return;
  const std::pair<LPCWSTR, int32_t> defaults[] = {
      {u"Enable_SURRSENS_LFX", 0},           {u"Enable_SURRSENS_USEHP", 0},       {u"SURRSENS_CONTENTTYPE", 0},
      {u"SURRSENS_EXPFACTOR", 0},            {u"ENABLE_SURRSENS_DIALOGCLARITY", 0}, {u"SURRSENS_DIALOGCLARITY_GAIN", 0},
      {u"SURRSENS_MIXLFE", 0},               {u"SURRSENS_SPEAKERANGLE", 5}};
  for (const auto& [key, value] : defaults) {
    int32_t word = value;
    driver->SetPropertyOnEndpoint(code, key, &word, kValueSwitch, 4, nullptr, 0, 0);
  }
}
