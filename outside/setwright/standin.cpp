#include "outside/setwright/standin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "outside/setwright/own_answers.h"
#include "platform/base/guid.h"
#include "platform/base/wstring.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_constants.h"
#include "platform/win32/error.h"
#include "platform/win32/files.h"
#include "platform/win32/ini.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/thread.h"

namespace setwright {
namespace {

constexpr int kUnknownKey = 2;
constexpr int kRefused = 5;
constexpr int kNoPower = 3;
constexpr size_t kBufferBytes = 1024;
constexpr size_t kAnswerUnits = 511;  // and a terminator: the panel's buffer holds 512 units
constexpr char16_t kStoreRoot[] = u"SOFTWARE\\Setwright\\StandIn\\";
constexpr ULONG kAnnounce = 0x80000000;
constexpr LONG kBoostDb = 20;

std::u16string Widen(const char* text) { return std::u16string(text, text + std::strlen(text)); }

std::u16string Number(long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld", value);
  return Widen(text);
}

std::u16string Decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return Widen(text);
}

// At most `units` code units of a text that need not be terminated.
std::u16string BoundedText(const WCHAR* text, size_t units) {
  size_t n = 0;
  while (n < units && text[n]) ++n;
  return std::u16string(text, n);
}

template <typename T>
T At(const std::vector<BYTE>& record, size_t offset) {
  T value{};
  if (offset + sizeof value <= record.size()) std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

template <typename T>
void Put(std::vector<BYTE>* record, size_t offset, T value) {
  if (offset + sizeof value <= record->size()) std::memcpy(record->data() + offset, &value, sizeof value);
}

int32_t Int32At(const uint8_t* bytes) {
  int32_t value = 0;
  if (bytes) std::memcpy(&value, bytes, sizeof value);
  return value;
}

float FloatAt(const uint8_t* bytes) {
  float value = 0;
  if (bytes) std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The caller's value as a number of the key's type: only the key's own width is read.
double ValueOf(const KeySpec& spec, const uint8_t* value) {
  if (!value) return 0;
  switch (spec.type) {
    case ValueType::Int16: {
      int16_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case ValueType::Float: return FloatAt(value);
    default: return Int32At(value);
  }
}

std::u16string TextOf(const KeySpec& spec, const uint8_t* value) {
  if (!value) return {};
  if (spec.type == ValueType::Text) {
    WCHAR units[kBufferBytes / 2];
    std::memcpy(units, value, sizeof units);
    return BoundedText(units, kAnswerUnits);
  }
  if (spec.type == ValueType::Float) return Decimal(ValueOf(spec, value));
  return Number(static_cast<long long>(ValueOf(spec, value)));
}

double FieldIn(FieldType field, const std::vector<BYTE>& record, size_t offset) {
  switch (field) {
    case FieldType::Byte: return At<BYTE>(record, offset);
    case FieldType::Long: return At<LONG>(record, offset);
    case FieldType::Float: return At<float>(record, offset);
    case FieldType::Fixed16: return At<LONG>(record, offset) / 65536.0;
  }
  return 0;
}

void PutField(FieldType field, std::vector<BYTE>* record, size_t offset, double value) {
  switch (field) {
    case FieldType::Byte: Put(record, offset, static_cast<BYTE>(std::lrint(value))); break;
    case FieldType::Long: Put(record, offset, static_cast<LONG>(std::lrint(value))); break;
    case FieldType::Float: Put(record, offset, static_cast<float>(value)); break;
    case FieldType::Fixed16: Put(record, offset, static_cast<LONG>(std::lrint(value * 65536.0))); break;
  }
}

Answer Fail(int result) {
  Answer answer;
  answer.result = result;
  return answer;
}

Answer Text(std::u16string text) {
  Answer answer;
  answer.text = std::move(text);
  return answer;
}

int ResultOf(LinkResult link) {
  return link == LinkResult::Ok ? 0 : link == LinkResult::NoPower ? kNoPower : kRefused;
}

bool IsNodeTarget(Target target) {
  return target == Target::Volume || target == Target::Mute || target == Target::AaVolume ||
         target == Target::AaMute || target == Target::Boost;
}

bool IsDriverTarget(Target target) {
  return target == Target::Driver || target == Target::Format || target == Target::Reverb ||
         target == Target::SpeakerPlace || target == Target::SpeakerSizes || target == Target::Karaoke ||
         target == Target::MicEffect;
}

// Reverb record, new form: the environment in the low byte with one of these flags.
constexpr ULONG kReverbOn = 0x100, kReverbOff = 0x200;
constexpr LONG kEnvironments = 28;

struct Environment {
  LONG index;
  bool on;
  LONG room;
};

Environment EnvironmentIn(const std::vector<BYTE>& record) {
  const auto flags = At<ULONG>(record, 0);
  Environment environment{0, false, At<LONG>(record, 4)};
  if (flags & (kReverbOn | kReverbOff)) {
    environment.index = static_cast<LONG>(flags & 0xFF);
    environment.on = (flags & kReverbOn) != 0;
  } else if (flags < ULONG(kEnvironments)) {
    environment.index = static_cast<LONG>(flags);
    environment.on = true;
  }
  if (environment.index >= kEnvironments) environment.index = 0;
  return environment;
}

bool IsVistaOrLater() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  return !GetVersionExW(&version) || version.dwMajorVersion >= 6;
}

}  // namespace

StandIn& StandIn::Get() {
  static StandIn standIn;
  return standIn;
}

StandIn::StandIn() { InitializeCriticalSection(&lock_); }

StandIn::~StandIn() {
  // A process that ends without ConfLibUnInit: the thread is gone with it.
  DeleteCriticalSection(&lock_);
}

// ---- Life ----

int StandIn::Init() {
  {
    Lock hold(&lock_);
    Journal(u"ConfLibInit", {}, u"", nullptr, 0, nullptr, 0, false, 0, 0);
    if (initialised_) return 0;
    initialised_ = true;
    LoadScriptFile();
    RebuildDevices();
    snapshotTaken_ = false;
  }
  jackWatch_.Start([this](uint32_t flags) { Notify(20, flags); });
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &StandIn::NotifierMain, this, 0, nullptr);
  return thread_ ? 0 : 1;
}

int StandIn::UnInit() {
  HANDLE thread = nullptr;
  {
    Lock hold(&lock_);
    Journal(u"ConfLibUnInit", {}, u"", nullptr, 0, nullptr, 0, false, 0, 0);
    if (!initialised_) return 0;
    initialised_ = false;
    thread = thread_;
    thread_ = nullptr;
  }
  testSound_.Close();
  jackWatch_.Stop();
  {
    Lock hold(&lock_);
    monitors_.clear();
  }
  // The notifier ends before this returns: no callback comes after it.
  if (thread) {
    SetEvent(stop_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
  Lock hold(&lock_);
  callback_ = nullptr;
  devices_.clear();
  return 0;
}

// ---- Devices ----

void StandIn::RebuildDevices() {
  std::vector<std::unique_ptr<Device>> next;
  for (bool capture : {false, true}) {
    for (const sim::SystemEndpoint& endpoint : sim::ListSystemEndpoints(capture)) {
      auto same = std::find_if(devices_.begin(), devices_.end(), [&](const std::unique_ptr<Device>& d) {
        return d && d->endpoint.deviceId == endpoint.deviceId && d->endpoint.capture == capture &&
               d->endpoint.state == endpoint.state && d->endpoint.wavePath == endpoint.wavePath;
      });
      if (same != devices_.end()) {
        next.push_back(std::move(*same));
      } else {
        next.push_back(std::make_unique<Device>(endpoint));
      }
    }
  }
  devices_ = std::move(next);
}

int StandIn::CreateDeviceList() {
  Lock hold(&lock_);
  bool found = false;
  const std::u16string scripted = ScriptValue(u"Device", u"CreateDeviceListResult", &found);
  int result = 0;
  if (found) result = std::atoi(std::string(scripted.begin(), scripted.end()).c_str());
  if (result == 0) RebuildDevices();
  Journal(u"CreateDeviceList", {}, u"", nullptr, 0, nullptr, 0, false, 0, result);
  return result;
}

int StandIn::GetDeviceCount(int32_t flow, int32_t* count) {
  Lock hold(&lock_);
  int32_t n = 0;
  for (const auto& device : devices_)
    if (int32_t(device->endpoint.capture ? 1 : 0) == flow) ++n;
  const int result = (flow == 0 || flow == 1) && count ? 0 : kRefused;
  if (count) *count = n;
  Journal(u"GetDeviceCount", {}, u"", count, count ? 4 : 0, nullptr, 0, false, 0, result);
  return result;
}

int StandIn::GetDeviceById(int32_t flow, int32_t index, void* record) {
  Lock hold(&lock_);
  int32_t n = 0;
  int result = kRefused;
  SetwrightDeviceId id{};
  for (const auto& device : devices_) {
    if (int32_t(device->endpoint.capture ? 1 : 0) != flow) continue;
    if (n++ == index && record) {
      id = device->Id();
      std::memcpy(record, &id, sizeof id);  // exactly the 16 bytes of the id
      result = 0;
      break;
    }
  }
  Journal(u"GetDeviceById", id, u"", nullptr, 0, nullptr, 0, false, 0, result);
  return result;
}

Device* StandIn::Find(const SetwrightDeviceId& id) {
  // The number and the flow name the endpoint; the panel may have changed the code (S/PDIF in) or hold
  // an older state.
  for (const auto& device : devices_)
    if (device->endpoint.number == id.DeviceNumber && (device->endpoint.capture ? 1u : 0u) == id.DataFlow)
      return device.get();
  return nullptr;
}

void StandIn::FindNodes(Device* device) {
  if (device->nodesFound) return;
  device->nodesFound = true;
  if (!device->topology.Known()) return;
  // The node ids as the topology filter numbers them: probe each for the properties it answers.
  std::vector<std::pair<ULONG, ULONG>> volumes, mutes;  // node, channels
  constexpr ULONG kNodesProbed = 48;
  for (ULONG node = 0; node < kNodesProbed; ++node) {
    FilterLink::Range range;
    if (device->topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) {
      volumes.push_back({node, range.channels});
    } else if (device->topology.NodeRange(node, KSPROPERTY_AUDIO_MUTE, &range)) {
      mutes.push_back({node, range.channels});
    } else if (device->agcNode < 0 && device->topology.NodeRange(node, KSPROPERTY_AUDIO_AGC, &range)) {
      device->agcNode = LONG(node);
    }
  }
  if (!device->endpoint.capture) {
    // Render: the per-pair level and switch of each converter, before any wider mixing node.
    for (auto [node, channels] : volumes)
      if (channels <= 2) device->volumeNodes.push_back(node);
    for (auto [node, channels] : mutes)
      if (channels <= 2) device->muteNodes.push_back(node);
    if (device->volumeNodes.empty() && !volumes.empty()) device->volumeNodes.push_back(volumes.front().first);
    if (device->muteNodes.empty() && !mutes.empty()) device->muteNodes.push_back(mutes.front().first);
  } else {
    // Capture: the input's own pair first, then the analog mix where the board has one.
    if (!volumes.empty()) device->volumeNodes.push_back(volumes[0].first);
    if (!mutes.empty()) device->muteNodes.push_back(mutes[0].first);
    if (volumes.size() > 1) device->aaVolumeNode = LONG(volumes[1].first);
    if (mutes.size() > 1) device->aaMuteNode = LONG(mutes[1].first);
  }
}

// ---- Script ----

std::u16string StandIn::SectionOf(const Device& device) const {
  const bool capture = device.endpoint.capture;
  switch (device.endpoint.kind) {
    case sim::kEndpointKindSpeaker: return u"Speaker";
    case sim::kEndpointKindHeadphones: return u"HeadPhone";
    case sim::kEndpointKindSpdif: return capture ? u"SPDIFIn" : u"SPDIFOut";
    case sim::kEndpointKindHdmi: return u"HDMI";
    case sim::kEndpointKindLine: return u"LineIn";
    case sim::kEndpointKindMicrophone: return u"MicIn";
    case sim::kEndpointKindAux: return u"AuxIn";
    case sim::kEndpointKindStereoMix: return u"StereoMix";
    case sim::kEndpointKindCd: return u"CD";
    default: return u"Unknown";
  }
}

std::u16string StandIn::ScriptValue(const std::u16string& section, const std::u16string& key, bool* found) const {
  *found = false;
  auto s = script_.find(section);
  if (s == script_.end()) return {};
  auto k = s->second.find(key);
  if (k == s->second.end()) return {};
  *found = true;
  return k->second;
}

void StandIn::LoadScriptFile() {
  // "setwright-standin.ini" in the folder the DLL was loaded from.
  HMODULE self = module_;
  std::u16string path;
  WCHAR modulePath[520] = {};
  const DWORD chars = self ? GetModuleFileNameW(self, modulePath, 520) : 0;
  if (chars > 0 && chars < 519) {
    path = BoundedText(modulePath, 519);
    const size_t slash = path.find_last_of(u"\\/");
    path = (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) + u"setwright-standin.ini";
  }
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  std::vector<WCHAR> sections(8192), keys(8192), value(1024);
  const DWORD sectionChars = GetPrivateProfileStringW(nullptr, nullptr, u"", sections.data(), DWORD(sections.size()),
                                                      path.c_str());
  for (size_t s = 0; s < sectionChars && sections[s];) {
    const std::u16string section = BoundedText(sections.data() + s, sectionChars - s);
    const DWORD keyChars = GetPrivateProfileStringW(section.c_str(), nullptr, u"", keys.data(), DWORD(keys.size()),
                                                    path.c_str());
    for (size_t k = 0; k < keyChars && keys[k];) {
      const std::u16string key = BoundedText(keys.data() + k, keyChars - k);
      GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", value.data(), DWORD(value.size()), path.c_str());
      script_[section][key] = BoundedText(value.data(), value.size() - 1);
      k += key.size() + 1;
    }
    s += section.size() + 1;
  }
}

int StandIn::Script(const WCHAR* section, const WCHAR* key, const WCHAR* value) {
  if (!section || !key) return kRefused;
  Lock hold(&lock_);
  const std::u16string s = BoundedText(section, 256), k = BoundedText(key, 256);
  if (value) script_[s][k] = BoundedText(value, kAnswerUnits);
  else script_[s].erase(k);
  return 0;
}

// ---- Properties ----

int StandIn::PropertyControl(SetwrightDeviceId id, const WCHAR* name, void** value, void** args, uint8_t set) {
  Lock hold(&lock_);
  const std::u16string key = name ? BoundedText(name, 128) : std::u16string();
  uint8_t* valueBuffer = value ? static_cast<uint8_t*>(*value) : nullptr;
  const uint8_t* argsBuffer = args ? static_cast<const uint8_t*>(*args) : nullptr;
  const KeySpec* spec = name ? FindKey(key) : nullptr;
  // The directory's query answers without an endpoint.
  const bool systemQuery = spec && key == u"GetDirectXVer";
  Device* device = systemQuery ? nullptr : Find(id);
  int result = 0;
  bool journalled = false;
  if (!spec) {
    result = kUnknownKey;
  } else if (!systemQuery && (!device || device->endpoint.state == sim::kEndpointNotPresent)) {
    // The write's (or read's) own target must be there; an unplugged or disabled one still is.
    result = kRefused;
  } else if (set) {
    const std::u16string section = device ? SectionOf(*device) : u"Device";
    bool found = false;
    const std::u16string scripted = ScriptValue(section, u"Result." + key, &found);
    if (found) {
      result = std::atoi(std::string(scripted.begin(), scripted.end()).c_str());
    } else if (!spec->settable || (spec->type != ValueType::Block && spec->arg != ArgForm::Switch && !valueBuffer &&
                                   spec->target != Target::Own)) {
      result = kRefused;
    } else {
      result = Write(device, *spec, valueBuffer, argsBuffer);
      if (result == 0 && device) {
        device->writtenOnce[key] = true;
        NoteOwnWrite(device, *spec);
      }
    }
  } else if (!valueBuffer) {
    result = kRefused;
  } else {
    Answer answer;
    const std::u16string section = device ? SectionOf(*device) : u"Device";
    bool found = false, resultFound = false;
    const std::u16string scriptedResult = ScriptValue(section, u"Result." + key, &resultFound);
    const std::u16string scriptedAnswer = ScriptValue(section, u"Answer." + key, &found);
    bool failing = false;
    ScriptValue(section, u"FailUntilWritten." + key, &failing);
    bool unterminated = false;
    ScriptValue(section, u"Unterminated." + key, &unterminated);
    if (resultFound) {
      answer = Text(scriptedAnswer);
      answer.result = std::atoi(std::string(scriptedResult.begin(), scriptedResult.end()).c_str());
    } else if (failing && device && !device->writtenOnce[key]) {
      answer = Fail(kRefused);
    } else if (unterminated) {
      answer.unterminated = true;
    } else if (found) {
      answer = Text(scriptedAnswer);
    } else {
      answer = Read(device, *spec, argsBuffer);
    }
    result = answer.result;
    if (result == 0) {
      if (answer.unterminated) {
        for (size_t i = 0; i < kBufferBytes / 2; ++i) {
          const WCHAR unit = u'7';
          std::memcpy(valueBuffer + 2 * i, &unit, 2);
        }
      } else if (spec->type == ValueType::Block) {
        std::memcpy(valueBuffer, answer.block.data(), std::min(answer.block.size(), kBufferBytes));
      } else {
        const size_t units = std::min(answer.text.size(), kAnswerUnits);
        std::memcpy(valueBuffer, answer.text.data(), units * 2);
        const WCHAR end = 0;
        std::memcpy(valueBuffer + units * 2, &end, 2);
      }
    }
    Journal(u"PropertyControl", id, key, result == 0 ? valueBuffer : nullptr, 32, argsBuffer, 32, false, 0, result);
    journalled = true;
  }
  if (!journalled)
    Journal(u"PropertyControl", id, key, valueBuffer, 32, argsBuffer, 32, set != 0, 0, result);
  return result;
}

Answer StandIn::Read(Device* device, const KeySpec& spec, const uint8_t* args) {
  if (device && !KeyOfFlow(spec, device->endpoint.capture) && spec.target != Target::Own &&
      spec.target != Target::Store)
    return Fail(kRefused);
  if (spec.target == Target::Own) return ReadOwn(device, spec, args);
  if (spec.target == Target::Store) return ReadStore(device, spec);
  if (IsNodeTarget(spec.target)) return ReadNode(device, spec, args);
  return ReadDriver(device, spec);
}

int StandIn::Write(Device* device, const KeySpec& spec, const uint8_t* value, const uint8_t* args) {
  if (device && !KeyOfFlow(spec, device->endpoint.capture) && spec.target != Target::Own &&
      spec.target != Target::Store)
    return kRefused;
  if (spec.target == Target::Own) return WriteOwn(device, spec, value);
  if (spec.target == Target::Store) return WriteStore(device, spec, TextOf(spec, value));
  if (IsNodeTarget(spec.target)) return WriteNode(device, spec, value, args);
  return WriteDriver(device, spec, value);
}

// ---- Driver records ----

Answer StandIn::ReadDriver(Device* device, const KeySpec& spec) {
  auto record = [&](int selector, bool announced, std::vector<BYTE>* bytes) -> LinkResult {
    bytes->assign(spec.recordSize, 0);
    std::vector<BYTE> head(spec.recordSize, 0);
    if (selector != kNoWord) {
      Put(&head, 0, static_cast<ULONG>(selector) | (announced ? kAnnounce : 0));
      if (spec.kindWord != kNoWord) Put(&head, 4, static_cast<LONG>(spec.kindWord));
    }
    if (announced) {
      const LinkResult announce = device->wave.PrivateSet(spec.id, head);
      if (announce != LinkResult::Ok) return announce;
    } else {
      *bytes = head;
    }
    return device->wave.PrivateGet(spec.id, bytes);
  };
  std::vector<BYTE> bytes;
  switch (spec.target) {
    case Target::Format: {
      const LinkResult link = record(kNoWord, false, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      const bool extensible = At<USHORT>(bytes, 0) == 0xFFFE;
      const ULONG value = spec.offset == 2   ? At<USHORT>(bytes, 2)
                          : spec.offset == 4 ? At<ULONG>(bytes, 4)
                                             : (extensible ? At<USHORT>(bytes, 18) : At<USHORT>(bytes, 14));
      return Text(Number(value));
    }
    case Target::Reverb: {
      const LinkResult link = record(kNoWord, false, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      const Environment environment = EnvironmentIn(bytes);
      return Text(Number(spec.offset == 0 ? environment.on : spec.offset == 1 ? environment.index : environment.room));
    }
    case Target::SpeakerPlace: {
      // The panel's own angle and distance where it wrote them; else what the position gives.
      Answer kept = ReadStore(device, spec);
      if (kept.result == 0) return kept;
      const LinkResult link = record(spec.selector, true, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      const double x = At<float>(bytes, 8), z = At<float>(bytes, 16);
      if (spec.offset == 0) return Text(Number(std::lrint(std::atan2(x, z) * 180.0 / M_PI)));
      return Text(Number(std::lrint(std::hypot(x, z) * 10.0)));
    }
    case Target::SpeakerSizes: {
      long mask = 0;
      for (int speaker : {0, 1, 2, 4, 5, 6, 7}) {
        const LinkResult link = record(speaker, true, &bytes);
        if (link != LinkResult::Ok) return Fail(ResultOf(link));
        if (At<LONG>(bytes, spec.offset) != 0) mask |= 1L << speaker;
      }
      return Text(Number(mask));
    }
    default: {
      const LinkResult link = record(spec.selector, spec.announced, &bytes);
      if (link != LinkResult::Ok) return Fail(ResultOf(link));
      return Text(Number(std::lrint(FieldIn(spec.field, bytes, spec.offset))));
    }
  }
}

int StandIn::WriteDriver(Device* device, const KeySpec& spec, const uint8_t* value) {
  const double number = ValueOf(spec, value);
  auto current = [&](int selector, std::vector<BYTE>* bytes) -> LinkResult {
    bytes->assign(spec.recordSize, 0);
    std::vector<BYTE> head(spec.recordSize, 0);
    if (selector != kNoWord) {
      Put(&head, 0, static_cast<ULONG>(selector) | (spec.announced ? kAnnounce : 0));
      if (spec.kindWord != kNoWord) Put(&head, 4, static_cast<LONG>(spec.kindWord));
    }
    if (spec.announced) {
      const LinkResult announce = device->wave.PrivateSet(spec.id, head);
      if (announce != LinkResult::Ok) return announce;
    } else {
      *bytes = head;
    }
    return device->wave.PrivateGet(spec.id, bytes);
  };
  auto withHead = [&](int selector, std::vector<BYTE>* bytes) {
    if (selector == kNoWord) return;
    Put(bytes, 0, static_cast<ULONG>(selector));
    if (spec.kindWord != kNoWord) Put(bytes, 4, static_cast<LONG>(spec.kindWord));
  };
  std::vector<BYTE> bytes;
  switch (spec.target) {
    case Target::Format: {
      LinkResult link = current(kNoWord, &bytes);
      if (link != LinkResult::Ok) return ResultOf(link);
      const bool extensible = At<USHORT>(bytes, 0) == 0xFFFE;
      ULONG channels = At<USHORT>(bytes, 2), rate = At<ULONG>(bytes, 4);
      ULONG bits = extensible ? At<USHORT>(bytes, 18) : At<USHORT>(bytes, 14);
      const ULONG wanted = static_cast<ULONG>(std::lrint(number));
      (spec.offset == 2 ? channels : spec.offset == 4 ? rate : bits) = wanted;
      return ResultOf(device->wave.PrivateSet(spec.id, FormatRecord(channels, bits, rate)));
    }
    case Target::Reverb: {
      LinkResult link = current(kNoWord, &bytes);
      if (link != LinkResult::Ok) return ResultOf(link);
      Environment environment = EnvironmentIn(bytes);
      const LONG v = static_cast<LONG>(std::lrint(number));
      if (spec.offset == 0) environment.on = v != 0;
      else if (spec.offset == 1) {
        if (v < 0 || v >= kEnvironments) return kRefused;
        environment.index = v;
      } else {
        environment.room = v;
      }
      Put(&bytes, 0, static_cast<ULONG>(environment.index) | (environment.on ? kReverbOn : kReverbOff));
      Put(&bytes, 4, environment.room);
      return ResultOf(device->wave.PrivateSet(spec.id, bytes));
    }
    case Target::SpeakerPlace: {
      // Angle (degrees from the front, clockwise) and distance (tenths of a metre) of the panel; the
      // driver takes the position.
      const KeySpec* other = FindKey(std::u16string(spec.name).substr(0, spec.name.size() - (spec.offset ? 5 : 6)) +
                                     (spec.offset ? u"_ANGLE" : u"_DIST"));
      double angle = number, distance = 20;
      if (other) {
        Answer kept = ReadDriver(device, *other);
        if (kept.result == 0) {
          const double otherValue = std::atof(std::string(kept.text.begin(), kept.text.end()).c_str());
          if (spec.offset == 0) distance = otherValue;
          else angle = otherValue;
        }
      }
      if (spec.offset == 1) distance = number;
      LinkResult link = current(spec.selector, &bytes);
      if (link != LinkResult::Ok) return ResultOf(link);
      withHead(spec.selector, &bytes);
      const double radians = angle * M_PI / 180.0, metres = distance / 10.0;
      Put(&bytes, 8, static_cast<float>(metres * std::sin(radians)));
      Put(&bytes, 12, 0.0f);
      Put(&bytes, 16, static_cast<float>(metres * std::cos(radians)));
      const int result = ResultOf(device->wave.PrivateSet(spec.id, bytes));
      if (result == 0) WriteStore(device, spec, Number(std::lrint(number)));
      return result;
    }
    case Target::SpeakerSizes: {
      const long mask = std::lrint(number);
      for (int speaker : {0, 1, 2, 4, 5, 6, 7}) {
        LinkResult link = current(speaker, &bytes);
        if (link != LinkResult::Ok) return ResultOf(link);
        withHead(speaker, &bytes);
        Put(&bytes, spec.offset, static_cast<LONG>((mask >> speaker) & 1));
        link = device->wave.PrivateSet(spec.id, bytes);
        if (link != LinkResult::Ok) return ResultOf(link);
      }
      return 0;
    }
    default: break;
  }
  LinkResult link = current(spec.selector, &bytes);
  if (link != LinkResult::Ok) return ResultOf(link);
  withHead(spec.selector, &bytes);
  PutField(spec.field, &bytes, spec.offset, spec.field == FieldType::Byte ? (number != 0 ? 1 : 0) : number);
  link = device->wave.PrivateSet(spec.id, bytes);
  if (link != LinkResult::Ok) return ResultOf(link);
  if (spec.target == Target::Karaoke || spec.target == Target::MicEffect) {
    // The record's selector 0 is on while either of its two effects is.
    const bool karaoke = spec.target == Target::Karaoke;
    const KeySpec* first = FindKey(karaoke ? u"Enable_KEYSHIFT_GFX" : u"Enable_MICECHO");
    const KeySpec* second = FindKey(karaoke ? u"Enable_VOCALCANCEL_GFX" : u"Enable_MAGICVOICE");
    const Answer a = ReadDriver(device, *first), b = ReadDriver(device, *second);
    const bool on = (a.result == 0 && a.text != u"0") || (b.result == 0 && b.text != u"0");
    std::vector<BYTE> head(spec.recordSize, 0);
    if (!karaoke && number != 0 && (spec.selector == 2 || spec.selector == 5)) {
      Put(&head, 0, ULONG(1));
      Put(&head, 4, LONG(spec.selector == 5 ? 1 : 0));
      device->wave.PrivateSet(spec.id, head);
    }
    Put(&head, 0, ULONG(0));
    Put(&head, 4, LONG(0));
    Put(&head, 4, BYTE(on ? 1 : 0));
    device->wave.PrivateSet(spec.id, head);
  }
  return 0;
}

// ---- Topology nodes ----

Answer StandIn::ReadNode(Device* device, const KeySpec& spec, const uint8_t* args) {
  FindNodes(device);
  const LONG channel = spec.arg == ArgForm::Channel ? (args ? Int32At(args) : -1) : -1;
  if (channel < -1 || channel > 7) return Fail(kRefused);
  auto levelAt = [&](const std::vector<ULONG>& nodes, LONG ch, LONG* level) {
    // Channels count on across the per-pair nodes.
    LONG c = ch < 0 ? 0 : ch;
    for (ULONG node : nodes) {
      FilterLink::Range range;
      if (!device->topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) continue;
      if (c < LONG(range.channels)) return device->topology.NodeGet(node, KSPROPERTY_AUDIO_VOLUMELEVEL, c, level);
      c -= LONG(range.channels);
    }
    return false;
  };
  switch (spec.target) {
    case Target::Volume: {
      LONG level = 0;
      if (device->volumeNodes.empty()) {
        level = device->softwareVolume[size_t(channel < 0 ? 0 : channel)];
      } else if (!levelAt(device->volumeNodes, channel, &level)) {
        return Fail(kRefused);
      }
      const double db = level / 65536.0;
      if (spec.name == u"VolumeControl") return Text(Decimal(db));
      return Text(Decimal(std::min(1.0, std::pow(10.0, db / 20.0))));
    }
    case Target::AaVolume: {
      LONG level = 0;
      if (device->aaVolumeNode < 0 ||
          !levelAt({ULONG(device->aaVolumeNode)}, channel, &level))
        return Fail(kRefused);
      return Text(Decimal(level / 65536.0));
    }
    case Target::Mute:
    case Target::AaMute: {
      LONG on = 0;
      if (spec.target == Target::Mute && device->muteNodes.empty()) return Text(Number(device->softwareMute));
      const LONG node = spec.target == Target::Mute ? LONG(device->muteNodes.front()) : device->aaMuteNode;
      if (node < 0 || !device->topology.NodeGet(ULONG(node), KSPROPERTY_AUDIO_MUTE, 0, &on)) return Fail(kRefused);
      return Text(Number(on != 0));
    }
    case Target::Boost: {
      LONG on = 0;
      if (device->agcNode < 0 || !device->topology.NodeGet(ULONG(device->agcNode), KSPROPERTY_AUDIO_AGC, 0, &on))
        return Fail(kRefused);
      if (!IsVistaOrLater()) return Text(Number(on != 0));
      const LONG selector = args ? Int32At(args) : 0;
      switch (selector) {
        case 0: return Text(Decimal(on ? kBoostDb : 0));
        case 1: return Text(Decimal(kBoostDb));
        case 2: return Text(Decimal(0));
        case 3: return Text(Decimal(kBoostDb));
        default: return Fail(kRefused);
      }
    }
    default: return Fail(kRefused);
  }
}

int StandIn::WriteNode(Device* device, const KeySpec& spec, const uint8_t* value, const uint8_t* args) {
  FindNodes(device);
  const LONG channel = spec.arg == ArgForm::Channel ? (args ? Int32At(args) : -1) : -1;
  if (channel < -1 || channel > 7) return kRefused;
  // Each channel of the nodes (all for the master) to the node's step nearest `db`.
  auto setLevels = [&](const std::vector<ULONG>& nodes, double db) {
    LONG c = 0;
    bool any = false;
    for (ULONG node : nodes) {
      FilterLink::Range range;
      if (!device->topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) return false;
      for (ULONG n = 0; n < range.channels; ++n, ++c) {
        if (channel >= 0 && c != channel) continue;
        const double wanted = std::clamp(db * 65536.0, double(range.minimum), double(range.maximum));
        LONG level = range.step > 0 ? range.minimum + LONG(std::lrint((wanted - range.minimum) / range.step)) * range.step
                                    : LONG(std::lrint(wanted));
        level = std::clamp(level, range.minimum, range.maximum);
        if (!device->topology.NodeSet(node, KSPROPERTY_AUDIO_VOLUMELEVEL, LONG(n), level)) return false;
        any = true;
      }
    }
    return any;
  };
  const double number = ValueOf(spec, value);
  switch (spec.target) {
    case Target::Volume: {
      double db = number;
      if (spec.name == u"VolumeScalarControl") {
        if (number < 0 || number > 1) return kRefused;
        db = number > 0 ? 20.0 * std::log10(number) : -96.0;
      }
      if (device->volumeNodes.empty()) {
        const LONG level = LONG(std::lrint(std::max(db, -96.0) * 65536.0));
        for (LONG c = 0; c < 8; ++c)
          if (channel < 0 || c == channel) device->softwareVolume[size_t(c)] = level;
        return 0;
      }
      return setLevels(device->volumeNodes, db) ? 0 : kRefused;
    }
    case Target::AaVolume:
      if (device->aaVolumeNode < 0) return kRefused;
      return setLevels({ULONG(device->aaVolumeNode)}, number) ? 0 : kRefused;
    case Target::Mute:
    case Target::AaMute: {
      const LONG on = number != 0 ? 1 : 0;
      if (spec.target == Target::Mute && device->muteNodes.empty()) {
        device->softwareMute = on;
        return 0;
      }
      std::vector<ULONG> nodes = device->muteNodes;
      if (spec.target == Target::AaMute) {
        if (device->aaMuteNode < 0) return kRefused;
        nodes = {ULONG(device->aaMuteNode)};
      }
      for (ULONG node : nodes) {
        FilterLink::Range range;
        if (!device->topology.NodeRange(node, KSPROPERTY_AUDIO_MUTE, &range)) return kRefused;
        for (ULONG n = 0; n < range.channels; ++n)
          if (!device->topology.NodeSet(node, KSPROPERTY_AUDIO_MUTE, LONG(n), on)) return kRefused;
      }
      return 0;
    }
    case Target::Boost: {
      if (device->agcNode < 0) return kRefused;
      if (IsVistaOrLater() && args && Int32At(args) != 0) return kRefused;  // only the value is written
      return device->topology.NodeSet(ULONG(device->agcNode), KSPROPERTY_AUDIO_AGC, 0, number > 0 ? 1 : 0)
                 ? 0
                 : kRefused;
    }
    default: return kRefused;
  }
}

// ---- Store ----

Answer StandIn::ReadStore(Device* device, const KeySpec& spec) {
  if (!device) return Fail(kRefused);
  const std::u16string section = SectionOf(*device);
  bool found = false;
  if (spec.name.starts_with(u"HWEQ")) {
    const std::u16string eq = ScriptValue(section, u"HardwareEq", &found);
    if (!found || eq != u"1") return Fail(kRefused);
  }
  HKEY key;
  const std::u16string path = kStoreRoot + device->endpoint.reference;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR text[kAnswerUnits + 1] = {};
    DWORD size = sizeof text - 2, type = 0;
    const LSTATUS status = RegQueryValueExW(key, std::u16string(spec.name).c_str(), nullptr, &type,
                                            reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && type == REG_SZ) return Text(BoundedText(text, std::min<size_t>(size / 2, kAnswerUnits)));
  }
  const std::u16string initial = ScriptValue(section, u"Store." + std::u16string(spec.name), &found);
  if (found) return Text(initial);
  return Fail(kRefused);  // never written
}

int StandIn::WriteStore(Device* device, const KeySpec& spec, const std::u16string& text) {
  if (!device) return kRefused;
  if (spec.name.starts_with(u"HWEQ")) {
    bool found = false;
    const std::u16string eq = ScriptValue(SectionOf(*device), u"HardwareEq", &found);
    if (!found || eq != u"1") return kRefused;
  }
  HKEY key;
  const std::u16string path = kStoreRoot + device->endpoint.reference;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return kRefused;
  const LSTATUS status = RegSetValueExW(key, std::u16string(spec.name).c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(text.c_str()), DWORD((text.size() + 1) * 2));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? 0 : kRefused;
}

// ---- Own answers ----

Answer StandIn::ReadOwn(Device* device, const KeySpec& spec, const uint8_t* args) {
  const std::u16string_view name = spec.name;
  bool found = false;
  if (name == u"GetDirectXVer") {
    const std::u16string scripted = ScriptValue(u"Device", u"DirectXVer", &found);
    return Text(found ? scripted : DirectXVersionText());
  }
  const std::u16string section = SectionOf(*device);
  if (name == u"GetSupportFeature") {
    const std::u16string scripted = ScriptValue(section, u"Features", &found);
    if (found) return Text(scripted);
    std::vector<BYTE> words(32, 0);
    const LinkResult link = device->wave.PrivateGet(1, &words);
    if (link != LinkResult::Ok) return Fail(ResultOf(link));
    std::u16string text;
    for (int i = 0; i < 8; ++i) text += (i ? u"," : u"") + Number(At<ULONG>(words, size_t(i) * 4));
    return Text(text);
  }
  if (name == u"GetDeviceID") return Text(DeviceIdText(device->endpoint.wavePath));
  if (name == u"GetDeviceFriendlyName") return Text(device->endpoint.friendlyName);
  if (name == u"GetAudioCodecName") return Text(CodecNameText(device->endpoint.wavePath));
  if (name == u"GetDriverVer") {
    const std::u16string scripted = ScriptValue(u"Device", u"DriverVer", &found);
    if (found) return Text(scripted);
    std::u16string version;
    if (!DriverVersionText(device->wave.Open() ? device->endpoint.wavePath : std::u16string(), &version))
      return Fail(kRefused);
    return Text(version);
  }
  if (name == u"GetFirmwareVer") {
    const std::u16string scripted = ScriptValue(u"Device", u"FirmwareVer", &found);
    return Text(found ? scripted : FirmwareVersionText(device->endpoint.wavePath));
  }
  if (name == u"GetDolbyPCEEv4ExecutionFilePath") {
    const std::u16string path = ScriptValue(section, u"DolbyPath", &found);
    return found ? Text(path) : Fail(kRefused);
  }
  if (name.starts_with(u"IsSupport") && name != u"IsSupportFormat") {
    const std::u16string on = ScriptValue(section, std::u16string(name), &found);
    return Text(found && on == u"1" ? u"1" : u"0");
  }
  if (name == u"IsSupportFormat") {
    if (!args) return Fail(kRefused);
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    std::memcpy(&channels, args, 2);
    std::memcpy(&bits, args + 2, 2);
    std::memcpy(&rate, args + 4, 4);
    return Text(device->wave.PrivateSet(spec.id, FormatRecord(channels, bits, rate)) == LinkResult::Ok ? u"1" : u"0");
  }
  if (name == u"GetMaxVol" || name == u"GetMinVol" || name == u"GetAAMaxVol" || name == u"GetAAMinVol") {
    FindNodes(device);
    const bool aa = name.starts_with(u"GetAA");
    FilterLink::Range range;
    if (aa) {
      if (device->aaVolumeNode < 0 ||
          !device->topology.NodeRange(ULONG(device->aaVolumeNode), KSPROPERTY_AUDIO_VOLUMELEVEL, &range))
        return Fail(kRefused);
    } else if (device->volumeNodes.empty()) {
      range.minimum = -96 * 65536;  // the software volume
      range.maximum = 0;
    } else if (!device->topology.NodeRange(device->volumeNodes.front(), KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) {
      return Fail(kRefused);
    }
    const bool maximum = name.find(u"Max") != std::u16string_view::npos;
    return Text(Decimal((maximum ? range.maximum : range.minimum) / 65536.0));
  }
  if (name == u"GetSpeakerShiftDistanceByDB" || name == u"GetSpeakerShiftVolumeLevel") {
    if (!args) return Fail(kRefused);
    const int32_t given = Int32At(args + 4);
    return Text(Number(name == u"GetSpeakerShiftDistanceByDB" ? SpeakerShiftDistance(given) : SpeakerShiftLevel(given)));
  }
  if (name == u"DTSUPCII_GetDefaultPropertiesForProfile") {
    Answer answer;
    if (!args || !ProfileDefaults(Int32At(args), &answer.block)) return Fail(kRefused);
    return answer;
  }
  if (name == u"DefaultDeviceControl") {
    sim::SystemEndpoint chosen;
    const bool isDefault = sim::DefaultSystemEndpoint(device->endpoint.capture, &chosen) &&
                           chosen.deviceId == device->endpoint.deviceId;
    return Text(isDefault ? u"1" : u"0");
  }
  return Fail(kRefused);
}

int StandIn::WriteOwn(Device* device, const KeySpec& spec, const uint8_t* value) {
  if (spec.name != u"DefaultDeviceControl") return kRefused;
  // Both call forms carry 1 in the value; the argument (0, or the flow's 1/0) names nothing more.
  if (Int32At(value) != 1) return value ? 0 : kRefused;
  return sim::SetDefaultSystemEndpoint(device->endpoint.capture, device->endpoint.deviceId) ? 0 : kRefused;
}

// ---- Test sound, listening, ASIO panel ----

int StandIn::RegisterCallback(SetwrightCallback callback) {
  Lock hold(&lock_);
  callback_ = callback;
  Journal(u"RegisterCallbackFunction", {}, u"", nullptr, 0, nullptr, 0, false, 0, 0);
  return 0;
}

int StandIn::PlayTestSound(const WCHAR* path, uint32_t mask, SetwrightDeviceId id) {
  std::u16string file, reference;
  USHORT channels = 0;
  DWORD layout = 0;
  int result = kRefused;
  {
    Lock hold(&lock_);
    file = path ? BoundedText(path, 260) : std::u16string();
    Device* device = Find(id);
    const bool playable = device && device->endpoint.state == sim::kEndpointActive && !device->endpoint.capture &&
                          !file.empty() && GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    // The endpoint's current layout, as the driver reports its format.
    std::vector<BYTE> format(40, 0);
    if (playable && device->wave.PrivateGet(2, &format) == LinkResult::Ok) {
      channels = At<USHORT>(format, 2);
      layout = At<USHORT>(format, 0) == 0xFFFE ? At<DWORD>(format, 20) : (channels == 1 ? 0x4u : 0x3u);
      reference = device->endpoint.reference;
      result = 0;
    }
  }
  // Outside the lock: the sound's end report takes it.
  if (result == 0 && !testSound_.Play(file, mask, reference, channels, layout, [this] { Notify(8, 0); }))
    result = kRefused;
  Lock hold(&lock_);
  Journal(u"PlayTestSound", id, file, nullptr, 0, nullptr, 0, false, mask, result);
  return result;
}

int StandIn::StopTestSound() {
  testSound_.Stop();
  Lock hold(&lock_);
  Journal(u"StopTestSound", {}, u"", nullptr, 0, nullptr, 0, false, 0, 0);
  return 0;
}

int StandIn::CloseTestSound() {
  testSound_.Close();
  Lock hold(&lock_);
  Journal(u"CloseTestSound", {}, u"", nullptr, 0, nullptr, 0, false, 0, 0);
  return 0;
}

void StandIn::ShowAsioPanel(const GUID& clsid) {
  Lock hold(&lock_);
  Journal(u"ShowAsioPanel", {}, sim::FormatGuidWide(clsid), &clsid, sizeof clsid, nullptr, 0, false, 0, 0);
}

int StandIn::Listen(SetwrightDeviceId id, bool run) {
  Lock hold(&lock_);
  Device* device = Find(id);
  int result = device && device->endpoint.capture && device->endpoint.state == sim::kEndpointActive ? 0 : kRefused;
  if (result == 0) {
    // The capture's audio on the system's default render endpoint while listened to.
    std::unique_ptr<Monitor>& monitor = monitors_[device->endpoint.number];
    if (!run) {
      monitor.reset();
    } else {
      sim::SystemEndpoint output;
      if (!monitor) monitor = std::make_unique<Monitor>();
      if (!sim::DefaultSystemEndpoint(false, &output) || !monitor->Start(device->endpoint.reference, output.reference)) {
        monitor.reset();
        result = kRefused;
      }
    }
    if (result == 0) device->listening = run;
  }
  Journal(run ? u"RunListen2Device" : u"StopListen2Device", id, u"", nullptr, 0, nullptr, 0, false, 0, result);
  return result;
}

// ---- Journal ----

void StandIn::Journal(const char16_t* call, const SetwrightDeviceId& id, const std::u16string& name, const void* value,
                      size_t valueBytes, const void* args, size_t argsBytes, bool set, uint32_t mask, int result) {
  constexpr size_t kKept = 100000;  // a program that runs for days must not grow without bound
  if (journal_.size() >= kKept) journal_.erase(journal_.begin(), journal_.begin() + kKept / 2);
  SetwrightJournalEntry entry{};
  entry.id = id;
  const std::u16string callText(call);
  std::memcpy(entry.call, callText.data(), std::min<size_t>(callText.size(), 31) * 2);
  std::memcpy(entry.name, name.data(), std::min<size_t>(name.size(), 63) * 2);
  if (value) std::memcpy(entry.value, value, std::min(valueBytes, sizeof entry.value));
  if (args) std::memcpy(entry.args, args, std::min(argsBytes, sizeof entry.args));
  entry.hasValue = value != nullptr;
  entry.hasArgs = args != nullptr;
  entry.set = set;
  entry.mask = mask;
  entry.result = result;
  journal_.push_back(entry);
}

int StandIn::JournalCount() {
  Lock hold(&lock_);
  return int(journal_.size());
}

int StandIn::JournalEntry(int index, SetwrightJournalEntry* entry) {
  Lock hold(&lock_);
  if (index < 0 || size_t(index) >= journal_.size() || !entry) return kRefused;
  *entry = journal_[size_t(index)];
  return 0;
}

void StandIn::ClearJournal() {
  Lock hold(&lock_);
  journal_.clear();
}

// ---- Another program's write ----

int StandIn::ExternalSet(SetwrightDeviceId id, const WCHAR* key, const void* value, const void* args) {
  Lock hold(&lock_);
  const KeySpec* spec = key ? FindKey(BoundedText(key, 128)) : nullptr;
  Device* device = Find(id);
  if (!spec || !device) return kRefused;
  // The value and argument blocks as the panel would pass them.
  uint8_t valueBuffer[kBufferBytes] = {}, argsBuffer[kBufferBytes] = {};
  if (value && spec->type == ValueType::Text) {
    const std::u16string text = BoundedText(static_cast<const WCHAR*>(value), kAnswerUnits);
    std::memcpy(valueBuffer, text.data(), text.size() * 2);
  } else if (value) {
    std::memcpy(valueBuffer, value, spec->type == ValueType::Int16 ? 2 : 4);
  }
  if (args) std::memcpy(argsBuffer, args, 4);
  return Write(device, *spec, valueBuffer, args ? argsBuffer : nullptr);
}

// ---- Notifier ----

void StandIn::TakeDeviceSnapshot(Device* device, Snapshot* snapshot) {
  if (device->endpoint.state != sim::kEndpointActive) return;
  FindNodes(device);
  const std::u16string prefix = Number(device->endpoint.number) + (device->endpoint.capture ? u".1." : u".0.");
  size_t count = 0;
  const KeySpec* table = KeyTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const KeySpec& spec = table[i];
    if (!KeyOfFlow(spec, device->endpoint.capture)) continue;
    if (!IsDriverTarget(spec.target) && spec.target != Target::Store && spec.target != Target::Boost &&
        spec.target != Target::AaMute)
      continue;
    const Answer answer = spec.target == Target::Store ? ReadStore(device, spec)
                          : spec.target == Target::Boost || spec.target == Target::AaMute
                              ? ReadNode(device, spec, nullptr)
                              : ReadDriver(device, spec);
    if (answer.result == 0) snapshot->keys[prefix + std::u16string(spec.name)] = answer.text;
  }
  std::vector<LONG> levels, mutes;
  for (ULONG node : device->volumeNodes) {
    FilterLink::Range range;
    if (!device->topology.NodeRange(node, KSPROPERTY_AUDIO_VOLUMELEVEL, &range)) continue;
    for (ULONG c = 0; c < range.channels; ++c) {
      LONG level = 0;
      device->topology.NodeGet(node, KSPROPERTY_AUDIO_VOLUMELEVEL, LONG(c), &level);
      levels.push_back(level);
    }
  }
  if (device->volumeNodes.empty()) levels = device->softwareVolume;
  for (ULONG node : device->muteNodes) {
    LONG on = 0;
    device->topology.NodeGet(node, KSPROPERTY_AUDIO_MUTE, 0, &on);
    mutes.push_back(on);
  }
  if (device->muteNodes.empty()) mutes.push_back(device->softwareMute);
  snapshot->volumes[prefix] = levels;
  snapshot->mutes[prefix] = mutes;
}

void StandIn::TakeSnapshot(Snapshot* snapshot) {
  for (const auto& device : devices_) TakeDeviceSnapshot(device.get(), snapshot);
  snapshot->present.clear();
  for (const std::u16string& path : sim::InterfacePaths(KSCATEGORY_AUDIO)) snapshot->present.push_back(path);
  for (bool capture : {false, true}) {
    sim::SystemEndpoint endpoint;
    snapshot->defaults[capture] = sim::DefaultSystemEndpoint(capture, &endpoint) ? endpoint.deviceId : GUID{};
  }
}

void StandIn::NoteOwnWrite(Device* device, const KeySpec& written) {
  // The panel's own write: what it changed is known, so the next look finds no outside change there. A
  // write reaches the keys of its own record (the same private id), or only itself.
  if (!snapshotTaken_ || device->endpoint.state != sim::kEndpointActive) return;
  const std::u16string prefix = Number(device->endpoint.number) + (device->endpoint.capture ? u".1." : u".0.");
  size_t count = 0;
  const KeySpec* table = KeyTable(&count);
  for (size_t i = 0; i < count; ++i) {
    const KeySpec& spec = table[i];
    const bool sameRecord = IsDriverTarget(written.target) && IsDriverTarget(spec.target) && spec.id == written.id;
    if (&spec != &written && !sameRecord) continue;
    if (!KeyOfFlow(spec, device->endpoint.capture) || !snapshot_.keys.count(prefix + std::u16string(spec.name)))
      continue;
    const Answer answer = spec.target == Target::Store ? ReadStore(device, spec)
                          : IsNodeTarget(spec.target)  ? ReadNode(device, spec, nullptr)
                                                       : ReadDriver(device, spec);
    if (answer.result == 0) snapshot_.keys[prefix + std::u16string(spec.name)] = answer.text;
  }
}

void StandIn::Notify(int32_t event, uint32_t flags) {
  SetwrightCallback callback = nullptr;
  {
    Lock hold(&lock_);
    callback = callback_;
  }
  if (callback) callback(0, 0, event, flags);
}

DWORD StandIn::NotifierMain(LPVOID self) {
  StandIn* standIn = static_cast<StandIn*>(self);
  constexpr DWORD kLookMs = 250;
  while (WaitForSingleObject(standIn->stop_, kLookMs) == WAIT_TIMEOUT) {
    std::vector<std::pair<int32_t, uint32_t>> events;
    {
      Lock hold(&standIn->lock_);
      if (!standIn->initialised_) break;
      Snapshot now;
      standIn->TakeSnapshot(&now);
      if (standIn->snapshotTaken_) {
        const Snapshot& before = standIn->snapshot_;
        bool volume = false, channel = false, mute = false;
        for (const auto& [prefix, levels] : now.volumes) {
          auto old = before.volumes.find(prefix);
          if (old == before.volumes.end() || old->second == levels || old->second.size() != levels.size()) continue;
          const LONG shift = levels.empty() ? 0 : levels[0] - old->second[0];
          bool uniform = true;
          for (size_t c = 0; c < levels.size(); ++c) uniform = uniform && levels[c] - old->second[c] == shift;
          (uniform ? volume : channel) = true;
        }
        for (const auto& [prefix, switches] : now.mutes) {
          auto old = before.mutes.find(prefix);
          if (old != before.mutes.end() && old->second != switches) mute = true;
        }
        if (volume) events.push_back({0, 0});
        if (mute) events.push_back({1, 0});
        if (channel) events.push_back({2, 0});
        bool changed = false;
        for (const auto& [key, text] : now.keys) {
          auto old = before.keys.find(key);
          if (old != before.keys.end() && old->second != text) changed = true;
        }
        if (changed) events.push_back({12, 0});
        bool added = false, removed = false;
        for (const std::u16string& path : now.present)
          added = added || std::find(before.present.begin(), before.present.end(), path) == before.present.end();
        for (const std::u16string& path : before.present)
          removed = removed || std::find(now.present.begin(), now.present.end(), path) == now.present.end();
        if (added) events.push_back({20, 1});
        if (removed) events.push_back({20, 2});
        if (now.defaults[0] != before.defaults[0] || now.defaults[1] != before.defaults[1])
          events.push_back({20, 64});
      }
      standIn->snapshot_ = std::move(now);
      standIn->snapshotTaken_ = true;
    }
    // Outside the lock: the callback may call back in.
    for (auto [event, flags] : events) standIn->Notify(event, flags);
  }
  return 0;
}

}  // namespace setwright
