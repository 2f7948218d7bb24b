// The page families' defaults routines as the feature-pages test sees them: each call is noted.
#include "panel/handlers/page_defaults.h"

#include <string>
#include <vector>

// Stands in for the handlers' EnsureEndpointDefaults routines with bodies that set no defaults and
// only record the call. Each one passes a fixed label and its code to Note, which appends one line
// to this shared list. The list keeps call order and repeats, and nothing here empties it, so
// entries pile up across calls.
std::vector<std::string> g_defaultsCalls;

namespace {
// An entry is the label, a space and the decimal code: "EQ" with code 7 gives "EQ 7".
void Note(const char* family, int code) { g_defaultsCalls.push_back(std::string(family) + " " + std::to_string(code)); }
}  // namespace

void CVirtualHandler::EnsureEndpointDefaults(int code) { Note("Virtual", code); }
void CKaraokeHandler::EnsureEndpointDefaults(int code) { Note("Karaoke", code); }
// Both flags become a 0 or 1 digit on the label, so code 10 with karaoke 5 and magicVoice 0 gives
// "MicInKaraoke10 10". The temporary string outlives the call, and Note copies it.
void CMicInKaraokeHandler::EnsureEndpointDefaults(int code, int karaoke, int magicVoice) {
  Note(("MicInKaraoke" + std::to_string(karaoke != 0) + std::to_string(magicVoice != 0)).c_str(), code);
}
void CEQHandler::EnsureEndpointDefaults(int code) { Note("EQ", code); }
void CEMHandler::EnsureEndpointDefaults(int code) { Note("EM", code); }
void CDTSSSHandler::EnsureEndpointDefaults(int code) { Note("DTSSS", code); }
// The label drops the class name's "Speaker", so comparisons must use the label's spelling.
void CSpeakerDTSNeoPCHandler::EnsureEndpointDefaults(int code) { Note("DTSNeoPC", code); }
void CSpeakerDolbyPLIIxHandler::EnsureEndpointDefaults(int code) { Note("DolbyPLIIx", code); }
void CDolbyHPVSHandler::EnsureEndpointDefaults(int code) { Note("DolbyHPVS", code); }
void CMicInBeamFormingHandler::EnsureEndpointDefaults(int code) { Note("BeamForming", code); }
void CMicInAECHandler::EnsureEndpointDefaults(int code) { Note("AEC", code); }
void CMicInENCHandler::EnsureEndpointDefaults(int code) { Note("ENC", code); }
void CMicInBoostHandler::EnsureEndpointDefaults(int code) { Note("Boost", code); }
void CFlexBassHandler::EnsureEndpointDefaults(int code) { Note("FlexBass", code); }
void CVexoSurroundHeadPhoneHandler::EnsureEndpointDefaults(int code) { Note("VexoSurroundHeadPhone", code); }
void CVexoSurroundSpeakersHandler::EnsureEndpointDefaults(int code) { Note("VexoSurroundSpeakers", code); }
