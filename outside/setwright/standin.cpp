// The stand-in's life, device list, device script, the property entry point, test sound and journal.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "outside/setwright/asio_panel.h"
#include "outside/setwright/own_answers.h"
#include "outside/setwright/standin.h"
#include "outside/setwright/standin_values.h"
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

// The object is built on the first call, which DllMain makes at process attach, so its lock exists
// before an entry point can run.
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
    // The call is journalled before the early return, so a repeated ConfLibInit is recorded too,
    // though it neither reloads the script nor rebuilds the list.
    Lock hold(&lock_);
    Journal(u"ConfLibInit", {}, u"", nullptr, 0, nullptr, 0, false, 0, 0);
    if (initialised_) return 0;
    initialised_ = true;
    LoadScriptFile();
    RebuildDevices();
    snapshotTaken_ = false;
  }
  // Started after the lock is released, because Notify takes it. Event 20 carries the watcher's
  // flags on to the callback.
  jackWatch_.Start([this](uint32_t flags) { Notify(20, flags); });
  // A manual-reset event, so once UnInit sets it, it stays set and the notifier cannot miss it. It
  // has to exist before the thread starts.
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
    // The handle is moved out under the lock, so a second UnInit finds nothing left to stop and
    // returns early.
    thread = thread_;
    thread_ = nullptr;
  }
  // Closed without the lock, which the sound's end report takes.
  testSound_.Close();
  jackWatch_.Stop();
  {
    Lock hold(&lock_);
    monitors_.clear();
  }
  // The notifier ends before this returns: no callback comes after it.
  if (thread) {
    // The lock is not held during the wait, since a notifier blocked on it could never end.
    SetEvent(stop_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
  // The callback and the devices go only after the thread has ended. The script and the journal
  // are kept, so a test can still read the calls made up to here, and a panel that starts again
  // must register its callback anew.
  Lock hold(&lock_);
  callback_ = nullptr;
  devices_.clear();
  return 0;
}

// ---- Devices ----

void StandIn::RebuildDevices() {
  // Endpoints whose id, direction, state and wave path are unchanged keep their Device object, and
  // with it what it has gathered, such as its found nodes and written keys. A change in one of the
  // four gives a fresh Device.
  std::vector<std::unique_ptr<Device>> next;
  for (bool capture : {false, true}) {
    for (const sim::SystemEndpoint& endpoint : sim::ListSystemEndpoints(capture)) {
      // Moving a match out leaves a null pointer in devices_, hence the test of d before it is
      // used.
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
  // An input whose analog-mix nodes lay on a line out that went away looks for them again.
  for (const auto& device : next) {
    // aaTopology points into another Device, compared here by address only. Devices not carried
    // over are still alive in devices_ and are destroyed by the assignment at the end, so stale
    // pointers must be cleared before it.
    if (!device->aaTopology) continue;
    const bool kept = std::any_of(next.begin(), next.end(), [&](const std::unique_ptr<Device>& d) {
      return &d->topology == device->aaTopology;
    });
    if (kept) continue;
    device->aaTopology = nullptr;
    device->aaVolumeNode = device->aaMuteNode = device->agcNode = -1;
    device->volumeNodes.clear();
    device->muteNodes.clear();
    device->nodesFound = false;
  }
  devices_ = std::move(next);
}

int StandIn::CreateDeviceList() {
  Lock hold(&lock_);
  bool found = false;
  const std::u16string scripted = ScriptValue(u"Device", u"CreateDeviceListResult", &found);
  int result = 0;
  // Text that is no number gives 0 and so counts as success. With another result the old list
  // stays as it was, as a failed call would leave it.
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
  // A flow other than 0 or 1 is refused, yet count is still written when given; it is then 0, as
  // no device matches.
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
    // The index counts within one flow only. With devices render, capture, capture, flow 1 and
    // index 1 pass over the first, count the second as 0 and pick the third. A negative or too
    // large index matches nothing and is refused.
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

// The pointer belongs to devices_ and holds only until the list is next rebuilt or cleared, so the
// callers here use it under the lock and do not keep it.
Device* StandIn::Find(const SetwrightDeviceId& id) {
  // The number and the flow name the endpoint; the panel may have changed the code (S/PDIF in) or hold
  // an older state.
  for (const auto& device : devices_)
    if (device->endpoint.number == id.DeviceNumber && (device->endpoint.capture ? 1u : 0u) == id.DataFlow)
      return device.get();
  return nullptr;
}

// ---- Script ----

std::u16string StandIn::SectionOf(const Device& device) const {
  // These names are the section names of the script file, so renaming one cuts off the lines
  // written for it. Only S/PDIF needs the direction, as one kind covers both its ends.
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
  // Looked up with find rather than the index operator, so asking adds no empty sections. The
  // found flag tells a key set to empty text from one that is absent.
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
  // GetModuleFileNameW returns the buffer size when the path is cut short, so a count that reaches
  // the end of the buffer is not used and no script is loaded.
  if (chars > 0 && chars < 519) {
    path = BoundedText(modulePath, 519);
    const size_t slash = path.find_last_of(u"\\/");
    path = (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) + u"setwright-standin.ini";
  }
  // No file is the normal case without a script, and lines already set through Script stay in
  // force.
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  std::vector<WCHAR> sections(8192), keys(8192), value(1024);
  // With a null section the call lists the section names, each ended by a zero and the list by one
  // more. "Speaker", "CD" is walked from offset 0 to 8 to 11, where the list ends. The keys of a
  // section are walked the same way below.
  const DWORD sectionChars = GetPrivateProfileStringW(nullptr, nullptr, u"", sections.data(), DWORD(sections.size()),
                                                      path.c_str());
  for (size_t s = 0; s < sectionChars && sections[s];) {
    const std::u16string section = BoundedText(sections.data() + s, sectionChars - s);
    const DWORD keyChars = GetPrivateProfileStringW(section.c_str(), nullptr, u"", keys.data(), DWORD(keys.size()),
                                                    path.c_str());
    for (size_t k = 0; k < keyChars && keys[k];) {
      const std::u16string key = BoundedText(keys.data() + k, keyChars - k);
      GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", value.data(), DWORD(value.size()), path.c_str());
      // A line from the file replaces one set earlier for the same section and key; others are
      // left alone.
      script_[section][key] = BoundedText(value.data(), value.size() - 1);
      k += key.size() + 1;
    }
    s += section.size() + 1;
  }
}

// Takes effect at once for answers, as PropertyControl looks the script up on each call. A null
// value removes the line, while an empty one stays as a found, empty answer.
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
  // The checks run in a fixed order: an unknown key, then a missing endpoint, then the script, and
  // only then the real read or write. An unknown key therefore answers kUnknownKey even for an
  // endpoint that does not exist. The lock is held throughout, so a call sees one state of devices
  // and script.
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
    // "Result." outranks "WriteResult.". With either one, nothing is written and the key is not
    // marked as written, so even a scripted result of 0 leaves "FailUntilWritten." failing.
    std::u16string scripted = ScriptValue(section, u"Result." + key, &found);
    if (!found) scripted = ScriptValue(section, u"WriteResult." + key, &found);
    if (found) {
      result = std::atoi(std::string(scripted.begin(), scripted.end()).c_str());
    } else if (!spec->settable || (spec->type != ValueType::Block && spec->arg != ArgForm::Switch && !valueBuffer &&
                                   spec->target != Target::Own)) {
      result = kRefused;
    } else {
      // Only a write that succeeded has after-effects. NoteOwnWrite marks the change as the
      // panel's own, so that the notifier does not report it as another program's.
      result = Write(device, *spec, valueBuffer, argsBuffer);
      if (result == 0 && device) {
        device->writtenOnce[key] = true;
        NoteOwnWrite(device, *spec);
        EndOtherEncodedModes(device, key);
      }
    }
  } else if (!valueBuffer) {
    result = kRefused;
  } else {
    Answer answer;
    const std::u16string section = device ? SectionOf(*device) : u"Device";
    bool found = false, resultFound = false;
    const std::u16string scriptedResult = ScriptValue(section, u"Result." + key, &resultFound);
    std::u16string scriptedAnswer = ScriptValue(section, u"Answer." + key, &found);
    // A key read with a selector may have an answer of its own per selector ("Answer.<key>.<selector>").
    if (spec->arg == ArgForm::Selector && argsBuffer) {
      const std::string digits = std::to_string(Int32At(argsBuffer));
      bool bySelector = false;
      const std::u16string perSelector =
          ScriptValue(section, u"Answer." + key + u"." + std::u16string(digits.begin(), digits.end()), &bySelector);
      if (bySelector) {
        scriptedAnswer = perSelector;
        found = true;
      }
    }
    bool failing = false;
    ScriptValue(section, u"FailUntilWritten." + key, &failing);
    bool unterminated = false;
    ScriptValue(section, u"Unterminated." + key, &unterminated);
    // The first case that applies wins: a scripted result, failing until written, unterminated, a
    // scripted answer, then the real read. With "Result.<key>=5" and an answer text, the caller
    // gets 5 and an untouched buffer; with 0 it gets the text. For the failing and unterminated
    // keys it is enough that they are present; their text is not looked at.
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
        // Fills the whole buffer with digits and no terminator, so a caller that relies on finding
        // one is put to the test. The buffer must hold kBufferBytes.
        for (size_t i = 0; i < kBufferBytes / 2; ++i) {
          const WCHAR unit = u'7';
          std::memcpy(valueBuffer + 2 * i, &unit, 2);
        }
      } else if (spec->type == ValueType::Block) {
        std::memcpy(valueBuffer, answer.block.data(), std::min(answer.block.size(), kBufferBytes));
      } else {
        // The text is cut to kAnswerUnits and the terminator goes after it, so up to kAnswerUnits
        // + 1 units are written.
        const size_t units = std::min(answer.text.size(), kAnswerUnits);
        std::memcpy(valueBuffer, answer.text.data(), units * 2);
        const WCHAR end = 0;
        std::memcpy(valueBuffer + units * 2, &end, 2);
      }
    }
    // Journalled after the copy, so the entry shows the answer the caller received; a failed read
    // is recorded without a value.
    Journal(u"PropertyControl", id, key, result == 0 ? valueBuffer : nullptr, 32, argsBuffer, 32, false, 0, result);
    journalled = true;
  }
  // Writes, and calls turned away before the read, are recorded here with the value buffer as the
  // caller passed it.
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

// Routes by the same targets as Read. It does not note whose write it is: PropertyControl calls
// NoteOwnWrite afterwards and ExternalSet does not, which is what makes the two differ for the
// notifier. Stored keys are kept as text, so numbers are converted first.
int StandIn::Write(Device* device, const KeySpec& spec, const uint8_t* value, const uint8_t* args) {
  if (device && !KeyOfFlow(spec, device->endpoint.capture) && spec.target != Target::Own &&
      spec.target != Target::Store)
    return kRefused;
  if (spec.target == Target::Own) return WriteOwn(device, spec, value);
  if (spec.target == Target::Store) return WriteStore(device, spec, TextOf(spec, value));
  if (IsNodeTarget(spec.target)) return WriteNode(device, spec, value, args);
  return WriteDriver(device, spec, value);
}

// The two real-time encoders exclude each other, and a picked sample rate is plain PCM again: the
// encoded mode that the write ends is switched off, as the device does.
void StandIn::EndOtherEncodedModes(Device* device, const std::u16string& written) {
  constexpr char16_t kDolby[] = u"DolbyDigitalLiveControl";
  constexpr char16_t kDts[] = u"DTSInteractiveControl";
  std::vector<const char16_t*> ended;
  // An encoder ends the other only when it is on after the write. Writing "1" to
  // DolbyDigitalLiveControl while DTS is at "1" sets DTS to "0"; writing "0" to it leaves DTS
  // alone. A new sample rate ends both.
  if (written == u"DevSampleRateControl") ended = {kDolby, kDts};
  else if (written == kDolby && ReadStore(device, *FindKey(kDolby)).text != u"0") ended = {kDts};
  else if (written == kDts && ReadStore(device, *FindKey(kDts)).text != u"0") ended = {kDolby};
  for (const char16_t* name : ended) {
    const KeySpec& spec = *FindKey(name);
    const Answer now = ReadStore(device, spec);
    if (now.result != 0 || now.text == u"0") continue;
    // This change follows from the panel's write, so it is noted as the panel's own too; otherwise
    // it would be reported as coming from outside.
    if (WriteStore(device, spec, u"0") == 0) NoteOwnWrite(device, spec);
  }
}

// ---- Test sound, listening, ASIO panel ----

int StandIn::RegisterCallback(SetwrightCallback callback) {
  // One callback is held at a time, so a new registration replaces the earlier one.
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
    // The format record is a wave format structure: the tag is at offset 0, the channel count at 2
    // and, in the extensible form (tag 0xFFFE), the speaker mask at 20. A plain format has no
    // mask, so one channel is taken as front centre (0x4) and others as front left and right
    // (0x3).
    if (playable && device->wave.PrivateGet(2, &format) == LinkResult::Ok) {
      channels = At<USHORT>(format, 2);
      layout = At<USHORT>(format, 0) == 0xFFFE ? At<DWORD>(format, 20) : (channels == 1 ? 0x4u : 0x3u);
      // Copied out because the Device may be gone once the lock is released, and Play runs after
      // that.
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
  // Stopped before the lock is taken, as the sound's end report needs it.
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
  {
    // Recorded before the dialog opens, so the entry can be read while it is still on screen. The
    // GUID is kept both as text in the name and as raw bytes in the value.
    Lock hold(&lock_);
    Journal(u"ShowAsioPanel", {}, sim::FormatGuidWide(clsid), &clsid, sizeof clsid, nullptr, 0, false, 0, 0);
  }
  // Outside the lock: the dialog is modal and the stand-in's callbacks go on while it is open.
  OpenAsioPanel(clsid);
}

int StandIn::Listen(SetwrightDeviceId id, bool run) {
  Lock hold(&lock_);
  Device* device = Find(id);
  // Only an active capture endpoint can be listened to, for stopping as well as for starting.
  int result = device && device->endpoint.capture && device->endpoint.state == sim::kEndpointActive ? 0 : kRefused;
  if (result == 0) {
    // The capture's audio on the system's default render endpoint while listened to.
    std::unique_ptr<Monitor>& monitor = monitors_[device->endpoint.number];
    if (!run) {
      monitor.reset();
    } else {
      sim::SystemEndpoint output;
      if (!monitor) monitor = std::make_unique<Monitor>();
      // The default output is looked up on each run, so a panel that calls this again after the
      // default has changed moves the sound there. Without an output, or when the start fails, the
      // monitor is dropped and the call refused.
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
  // The caller holds the lock. At 100000 entries the oldest 50000 are dropped, so indices shift:
  // what was entry 50000 becomes entry 0.
  if (journal_.size() >= kKept) journal_.erase(journal_.begin(), journal_.begin() + kKept / 2);
  // Zeroed first, so the texts, cut to 31 and 63 units, always end with a terminator, and short
  // values are padded with zeros.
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
  // The entry is copied out, so the caller's record stays valid after the journal is trimmed or
  // cleared.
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
  // Goes straight to Write, past the script, the settable check, the written-once mark and the
  // journal, so a scripted result for the key does not hold this write back.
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
    // Reads two bytes for a 16-bit key and four for the others, so the caller's value must be at
    // least that long. The buffer starts as zeros, which fills the rest.
    std::memcpy(valueBuffer, value, spec->type == ValueType::Int16 ? 2 : 4);
  }
  if (args) std::memcpy(argsBuffer, args, 4);
  // Missing arguments are passed on as null, but a missing value becomes a buffer of zeros: a
  // number key is then written as 0 and a text key as empty text.
  return Write(device, *spec, valueBuffer, args ? argsBuffer : nullptr);
}

}  // namespace setwright
