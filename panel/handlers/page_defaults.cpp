/*
 * Writes the start-up defaults of each page family whose feature the caller's function confirms
 * with a non-zero answer. Virtual and the karaoke families are handled by hand first; the rest
 * come from a table that pairs a feature word with a routine and is walked in order.
 */
#include "panel/handlers/page_defaults.h"

#include "panel/shell/feature_page_defaults.h"

void EnsureFeaturePageDefaults(int code, bool capture, const std::function<int(const char16_t* feature)>& supported) {
  using Routine = void (*)(int);
  struct Family {
    const char16_t* word;
    Routine routine;
  };
  static const Family kFamilies[] = {
      {u"EQ", &CEQHandler::EnsureEndpointDefaults},
      {u"EM", &CEMHandler::EnsureEndpointDefaults},
      {u"DTSSS", &CDTSSSHandler::EnsureEndpointDefaults},
      {u"DTSNeoPC", &CSpeakerDTSNeoPCHandler::EnsureEndpointDefaults},
      {u"DolbyPLIIx", &CSpeakerDolbyPLIIxHandler::EnsureEndpointDefaults},
      {u"DolbyHPVS", &CDolbyHPVSHandler::EnsureEndpointDefaults},
      {u"BeamForming", &CMicInBeamFormingHandler::EnsureEndpointDefaults},
      {u"AEC", &CMicInAECHandler::EnsureEndpointDefaults},
      {u"ENC", &CMicInENCHandler::EnsureEndpointDefaults},
      {u"Boost", &CMicInBoostHandler::EnsureEndpointDefaults},
      {u"FlexBass", &CFlexBassHandler::EnsureEndpointDefaults},
      {u"VexoSurroundHeadPhone", &CVexoSurroundHeadPhoneHandler::EnsureEndpointDefaults},
      {u"VexoSurroundSpeakers", &CVexoSurroundSpeakersHandler::EnsureEndpointDefaults},
  };
  if (supported(u"Virtual")) CVirtualHandler::EnsureEndpointDefaults(code);
  if (capture) {
    // One routine serves both microphone effects, so either feature is enough to call it, and both
    // answers are passed on to tell it which are offered.
    const int karaoke = supported(u"Karaoke");
    const int magicVoice = supported(u"VexoMagicVoice");
    if (karaoke || magicVoice) CMicInKaraokeHandler::EnsureEndpointDefaults(code, karaoke, magicVoice);
  } else if (supported(u"Karaoke")) {
    CKaraokeHandler::EnsureEndpointDefaults(code);
  }
  // Runs for playback and capture alike; the supported answer alone decides, so a new family needs
  // just a table entry.
  for (const Family& family : kFamilies)
    if (supported(family.word)) family.routine(code);
}
