// The start-up defaults routine of each page family: called once per endpoint that supports the family's
// feature, it writes the family's default settings on that endpoint when its switch cannot be read. Each
// family's pages bring the body; until then the routine leaves the endpoint as it is.
#pragma once

class CVirtualHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CKaraokeHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CMicInKaraokeHandler {
 public:
  static void EnsureEndpointDefaults(int code, int karaokeSupported, int magicVoiceSupported);
};
class CEQHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CEMHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CDTSSSHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CSpeakerDTSNeoPCHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CSpeakerDolbyPLIIxHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CDolbyHPVSHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CMicInBeamFormingHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CMicInAECHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CMicInENCHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CMicInBoostHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CFlexBassHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CVexoSurroundHeadPhoneHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
class CVexoSurroundSpeakersHandler {
 public:
  static void EnsureEndpointDefaults(int code);
};
