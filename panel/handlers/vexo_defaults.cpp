// The start-up defaults of the two virtual surround families, in a file of their own so that a test can
// bring its own routines in their place.
#include <cstdint>
#include <utility>

#include "panel/handlers/vexo_surround_handler.h"
#include "panel/shell/driver_instance.h"

namespace {

constexpr char16_t kSwitchKey[] = u"Enable_TERVIS_HPSPK_LFX";
constexpr char16_t kModeKey[] = u"TERVIS_HPSPK_USEHP";
constexpr char16_t kCopyKey[] = u"Enable_Channel_COPY_LFX";
constexpr char16_t kRoomKey[] = u"TERVIS_HPSPK_ROOMSIZE";
constexpr char16_t kAngleKey[] = u"TERVIS_HPSPK_SPKANGLE";

}  // namespace

void CVexoSurroundHeadPhoneHandler::EnsureEndpointDefaults(int code) {
  IDriverInstance* driver = ::GetDriverInstance();
  int32_t on = 0;
  if (ReadSwitchOnEndpoint(driver, code, kSwitchKey, &on))
    return;
  for (auto [key, value] : {std::pair{kSwitchKey, 0}, {kModeKey, 1}, {kCopyKey, 0}, {kRoomKey, 1}}) {
    int32_t word = value;
    driver->SetPropertyOnEndpoint(code, key, &word, kValueSwitch, 4, nullptr, 0, 0);
  }
}

void CVexoSurroundSpeakersHandler::EnsureEndpointDefaults(int code) {
  IDriverInstance* driver = ::GetDriverInstance();
  int32_t on = 0;
  if (ReadSwitchOnEndpoint(driver, code, kSwitchKey, &on))
    return;
  for (auto [key, value] : {std::pair{kSwitchKey, 0}, {kModeKey, 0}, {kCopyKey, 0}, {kAngleKey, 0}}) {
    int32_t word = value;
    driver->SetPropertyOnEndpoint(code, key, &word, kValueSwitch, 4, nullptr, 0, 0);
  }
}
