/*
 * Works out the answers that do not come from the driver's private records. Texts about the device
 * are cut from its wave filter path, the driver version is asked of the filter itself, and the
 * DirectX version and the hook's switch live in the registry. The rest is arithmetic and fixed
 * data: a PCM format record, conversions between the panel's units and decibels or radii, and the
 * profile defaults. Nothing is cached, so each call works afresh from its arguments or the system.
 */
#include "outside/setwright/own_answers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/wave_format.h"
#include "platform/base/wstring.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/registry.h"

namespace setwright {
namespace {

// Changes only ASCII letters and never the length, so a position found in the result also holds in
// the original text; FieldAfter relies on this.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return text;
}

// The four characters after `marker` ("ven_") in the path, upper-cased; empty when they are not there.
std::u16string FieldAfter(const std::u16string& path, std::u16string_view marker) {
  const std::u16string lower = Lower(path);
  const size_t at = lower.find(marker);
  // A marker with fewer than four characters after it counts as missing.
  if (at == std::u16string::npos || at + marker.size() + 4 > path.size()) return {};
  std::u16string field = path.substr(at + marker.size(), 4);
  for (char16_t& c : field)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return field;
}

// Copies bytes because the record promises no alignment. There is no bounds check: offset plus 4
// must lie within the record.
void PutFloat(std::vector<uint8_t>* record, size_t offset, float value) {
  std::memcpy(record->data() + offset, &value, sizeof value);
}

void PutInt(std::vector<uint8_t>* record, size_t offset, int32_t value) {
  std::memcpy(record->data() + offset, &value, sizeof value);
}

// Both hook functions use these two names, so the reader finds what the writer stored.
constexpr char16_t kHookKey[] = u"Software\\Ravone\\Hook";
constexpr char16_t kHookSwitch[] = u"EnableEX";

}  // namespace

// Samples sit in 16-bit or 32-bit containers, with the valid bits given apart. For 2 channels of
// 24 bits at 48000 the container is 32, a frame takes 8 bytes and a second 384000.
std::vector<BYTE> FormatRecord(ULONG channels, ULONG validBits, ULONG rate) {
  const ULONG container = validBits <= 16 ? 16 : 32;
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = static_cast<WORD>(channels);
  wave.Format.nSamplesPerSec = rate;
  wave.Format.nBlockAlign = static_cast<WORD>(channels * container / 8);
  wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
  wave.Format.wBitsPerSample = static_cast<WORD>(container);
  // The bytes that the extensible form adds after the plain WAVEFORMATEX.
  wave.Format.cbSize = 22;
  wave.Samples.wValidBitsPerSample = static_cast<WORD>(validBits);
  // Mono is the front centre, 4 channels are the front and back pairs, 6 are 5.1, and 8 are 7.1
  // with side speakers. Other counts get front left and right.
  wave.dwChannelMask = channels == 1   ? 0x4
                       : channels == 4 ? 0x33
                       : channels == 6 ? 0x3F
                       : channels == 8 ? 0x63F
                                       : 0x3;
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  std::vector<BYTE> record(sizeof wave);
  std::memcpy(record.data(), &wave, sizeof wave);
  return record;
}

std::u16string DeviceIdText(const std::u16string& wavePath) {
  // "\\?\hdaudio#func_01&...#4&1&0&0001#{category}\reference": the first two parts are the device.
  std::u16string path = wavePath;
  if (path.starts_with(u"\\\\?\\")) path = path.substr(4);
  const size_t first = path.find(u'#');
  // With fewer than two separators the position stays npos and the whole path is kept.
  const size_t second = first == std::u16string::npos ? first : path.find(u'#', first + 1);
  std::u16string id = second == std::u16string::npos ? path : path.substr(0, second);
  std::replace(id.begin(), id.end(), u'#', u'\\');
  return Lower(id);
}

// A path with ven_1234 and dev_abcd gives "HD Audio Codec 1234:ABCD". A missing part leaves its
// place empty.
std::u16string CodecNameText(const std::u16string& wavePath) {
  return u"HD Audio Codec " + FieldAfter(wavePath, u"ven_") + u":" + FieldAfter(wavePath, u"dev_");
}

std::u16string FirmwareVersionText(const std::u16string& wavePath) {
  const std::u16string revision = FieldAfter(wavePath, u"rev_");
  if (revision.size() != 4) return u"0.0.0.0";
  std::u16string text;
  for (size_t i = 0; i < 4; ++i) {
    if (i) text += u'.';
    text += revision[i];
  }
  return text;
}

// Asks the filter for its component id. Version 0x00060001 with Revision 0x00000A02 reads
// "6.1.0.2562". On failure the text is left untouched.
bool DriverVersionText(const std::u16string& wavePath, std::u16string* text) {
  if (wavePath.empty()) return false;
  HANDLE filter = CreateFileW(wavePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (filter == INVALID_HANDLE_VALUE) return false;
  KSPROPERTY request{KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET};
  KSCOMPONENTID id{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(filter, IOCTL_KS_PROPERTY, &request, sizeof request, &id, sizeof id, &returned, nullptr);
  // Closed before the result is tested, so both outcomes release the handle.
  CloseHandle(filter);
  if (!ok) return false;
  // Four parts, two to each field, the higher in the high word.
  const std::string version = std::to_string(id.Version >> 16) + "." + std::to_string(id.Version & 0xFFFF) + "." +
                              std::to_string(id.Revision >> 16) + "." + std::to_string(id.Revision & 0xFFFF);
  *text = std::u16string(version.begin(), version.end());
  return true;
}

std::u16string DirectXVersionText() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR text[64] = {};
    // Two bytes are held back so that the zeroed buffer always ends in a null, even if the stored
    // value has none.
    DWORD size = sizeof text - 2, type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    // The size may count the terminator, so going through c_str cuts the text at its first null. A
    // missing, empty, overlong or non-string value falls through to the fixed version below.
    if (status == ERROR_SUCCESS && type == REG_SZ && text[0]) return std::u16string(text, std::min<size_t>(size / 2, 63)).c_str();
  }
  return u"4.09.00.0904";
}

// Two straight pieces meeting at (30, -4 dB): 19..30 for 4..-4 dB, 30..50 for -4..-13 dB.
int32_t SpeakerShiftDistance(int32_t levelDb) {
  // Levels outside the two pieces take the end values. Within them, 0 dB gives 24.5, which rounds
  // to the even 24 in the default rounding mode, and SpeakerShiftLevel turns 24 back into 0.
  const double level = std::clamp(double(levelDb), -13.0, 4.0);
  const double distance = level >= -4 ? 30.0 - (level + 4.0) * 11.0 / 8.0 : 30.0 + (-4.0 - level) * 20.0 / 9.0;
  return int32_t(std::lrint(distance));
}

// The inverse of SpeakerShiftDistance, with the same meeting point; a change to one slope needs
// the matching change here.
int32_t SpeakerShiftLevel(int32_t distance) {
  const double d = std::clamp(double(distance), 19.0, 50.0);
  const double level = d <= 30 ? -4.0 + (30.0 - d) * 8.0 / 11.0 : -4.0 - (d - 30.0) * 9.0 / 20.0;
  return int32_t(std::lrint(level));
}

namespace {
// Scaled so that a key distance of 30 gives a radius of 0.7180703.
constexpr double kMetresPerUnit = (0.7180703 - kSpeakerRadiusAtZero) / 30.0;
}  // namespace

// Negative distances count as 0; there is no upper limit.
double SpeakerRadius(double keyDistance) { return kSpeakerRadiusAtZero + std::max(keyDistance, 0.0) * kMetresPerUnit; }

// Undoes SpeakerRadius, to the nearest whole unit. Radii below the one at zero give 0.
int32_t SpeakerKeyDistance(double radius) {
  return int32_t(std::lrint(std::max(radius - kSpeakerRadiusAtZero, 0.0) / kMetresPerUnit));
}

// The profile number is the row of the table, 0 to 5; any other number returns false and leaves
// the record as it was.
bool ProfileDefaults(int32_t profile, std::vector<uint8_t>* record) {
  if (profile < 0 || profile > 5) return false;
  record->assign(kProfileRecordBytes, 0);
  // Movie, music and game, each for speakers and for headphones: our own choice of defaults.
  struct Defaults {
    int32_t s2, s2Mode;
    float stage, voice;
    int32_t bass;
    float bassLevel;
    int32_t boost;
    float boostLevel;
    int32_t symmetry, ade, leq;
    float leqLow;
  };
  static const Defaults kProfiles[6] = {
      {1, 0, 0.5f, 0.6f, 1, 0.3f, 1, 4.0f, 1, 1, 1, 0.4f},  // movie, speakers
      {1, 1, 0.4f, 0.6f, 1, 0.4f, 1, 5.5f, 0, 1, 1, 0.5f},  // movie, headphones
      {1, 0, 0.3f, 0.2f, 1, 0.5f, 1, 6.0f, 1, 0, 1, 0.3f},  // music, speakers
      {1, 1, 0.2f, 0.2f, 1, 0.6f, 1, 7.9f, 0, 0, 1, 0.6f},  // music, headphones
      {1, 0, 0.7f, 0.4f, 1, 0.2f, 0, 3.0f, 1, 1, 0, 0.2f},  // game, speakers
      {1, 1, 0.6f, 0.4f, 1, 0.3f, 0, 2.5f, 0, 1, 0, 0.3f},  // game, headphones
  };
  const Defaults& d = kProfiles[profile];
  // The offsets are the record's layout and leave gaps, which keep the zeros assigned above. The
  // last field ends at byte 92, so the record must be at least that long.
  PutInt(record, 0, d.s2);
  PutInt(record, 4, d.s2Mode);
  PutFloat(record, 8, d.stage);
  PutFloat(record, 20, d.voice);
  PutInt(record, 24, d.bass);
  PutFloat(record, 28, d.bassLevel);
  PutInt(record, 40, d.boost);
  PutFloat(record, 48, d.boostLevel);
  PutInt(record, 56, d.symmetry);
  PutInt(record, 64, d.ade);
  PutInt(record, 72, d.leq);
  PutFloat(record, 88, d.leqLow);
  return true;
}

// Serving is on unless a 0 is stored: a missing key, a missing value or a failed read all give
// true.
bool HookServesGames() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kHookKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  DWORD value = 1, size = sizeof value;
  const bool read =
      RegQueryValueExW(key, kHookSwitch, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return !read || value != 0;
}

// Creates the key when it is not there yet. False means that the key could not be opened or the
// value not written.
bool SetHookServesGames(bool on) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kHookKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const DWORD value = on ? 1 : 0;
  const bool written =
      RegSetValueExW(key, kHookSwitch, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
      ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace setwright
