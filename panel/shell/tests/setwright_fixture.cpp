// A small configuration DLL for the driver instance's tests and benchmark: a fixed device list, answers
// that a test scripts (a text, a result, or a buffer filled without a terminator), a store of written
// numbers, and a journal of every call. Built a second time with RV_FIXTURE_PARTIAL it lacks the exports
// beyond property access, as an older DLL would.
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace {

struct DeviceId {
  uint32_t DeviceNumber, EndpointCode, DataFlow, State;
};
struct Guid {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
using Callback = void (*)(uintptr_t, uintptr_t, int32_t, uint32_t);

struct Answer {
  std::u16string text;
  int result = 0;
  bool unterminated = false;
};

struct State {
  std::mutex lock;
  std::string journal;
  bool journaling = true;
  std::map<std::u16string, Answer> answers;
  std::map<std::pair<uint32_t, std::u16string>, Answer> deviceAnswers;
  std::map<std::tuple<uint32_t, std::u16string, int32_t>, int32_t> stored;
};
// Destroyed when the module is unloaded.
State& TheState() {
  static State state;
  return state;
}

// Render: Speaker, HeadPhone, HDMI; capture: MicIn, LineIn, S/PDIF in (code 4), AuxIn (not present).
// A test may change the states.
DeviceId kRender[] = {{10, 1, 0, 1}, {11, 7, 0, 1}, {12, 9, 0, 1}};
DeviceId kCapture[] = {{20, 10, 1, 1}, {21, 3, 1, 1}, {22, 4, 1, 1}, {23, 5, 1, 4}};

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

bool Journaling() {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.journaling;
}

void Append(const std::string& line) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.journaling) s.journal += line + "\n";
}

// The line is only made while the journal is kept, so that a benchmark measures the answer alone.
#define Log(line)                 \
  do {                            \
    if (Journaling()) Append(line); \
  } while (0)

std::string Id(const DeviceId& id) {
  return "dev=" + std::to_string(id.DeviceNumber) + " code=" + std::to_string(id.EndpointCode);
}

int32_t FirstInt(const void* bytes) {
  int32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

extern "C" {

// A program that loads the fixture may take notes of its life, which outlive the module.
void RvSetwrightFixtureNote(const char* note) __attribute__((weak));
// Called before a read is answered: a program may hold the answer back.
void RvSetwrightFixtureBeforeAnswer(const char16_t* name) __attribute__((weak));

int DllMain(void* instance, unsigned reason, void* reserved) {
  if (reason == 0 && RvSetwrightFixtureNote) RvSetwrightFixtureNote("detach");
  return 1;
}

int ConfLibInit() {
  Log("ConfLibInit");
  if (RvSetwrightFixtureNote) RvSetwrightFixtureNote("ConfLibInit");
  return 0;
}

int GetDeviceById(int32_t dataFlow, int32_t index, void* record) {
  Log("GetDeviceById " + std::to_string(dataFlow) + " " + std::to_string(index));
  const DeviceId* list = dataFlow == 0 ? kRender : kCapture;
  const int count = dataFlow == 0 ? 3 : 4;
  if (index < 0 || index >= count) return 1;
  std::memcpy(record, &list[index], sizeof(DeviceId));
  return 0;
}

int PropertyControl(DeviceId id, const char16_t* name, void** value, void** args, uint8_t set) {
  State& s = TheState();
  const std::u16string key = name;
  const int32_t channel = args ? FirstInt(*args) : INT32_MIN;
  if (set) {
    Log("PropertyControl " + Id(id) + " " + Narrow(name) + " set=1 value=" +
        (value ? std::to_string(FirstInt(*value)) : "none") + " args=" +
        (args ? std::to_string(channel) : "none"));
    std::lock_guard<std::mutex> guard(s.lock);
    if (auto a = s.answers.find(key); a != s.answers.end() && a->second.result != 0) return a->second.result;
    if (value) s.stored[{id.DeviceNumber, key, channel}] = FirstInt(*value);
    return 0;
  }
  Log("PropertyControl " + Id(id) + " " + Narrow(name) + " set=0 value=" + (value ? "buffer" : "none") +
      " args=" + (args ? std::to_string(channel) : "none"));
  if (!value || !*value) return 87;
  if (RvSetwrightFixtureBeforeAnswer) RvSetwrightFixtureBeforeAnswer(name);
  std::lock_guard<std::mutex> guard(s.lock);
  auto* out = static_cast<char16_t*>(*value);
  const Answer* a = nullptr;
  if (auto d = s.deviceAnswers.find({id.DeviceNumber, key}); d != s.deviceAnswers.end()) a = &d->second;
  else if (auto g = s.answers.find(key); g != s.answers.end()) a = &g->second;
  if (a) {
    if (a->result != 0) return a->result;
    if (a->unterminated) {
      for (int i = 0; i < 512; ++i) out[i] = u'7';
      return 0;
    }
    std::memcpy(out, a->text.c_str(), (a->text.size() + 1) * sizeof(char16_t));
    return 0;
  }
  if (auto v = s.stored.find({id.DeviceNumber, key, channel}); v != s.stored.end()) {
    const std::string text = std::to_string(v->second);
    for (size_t i = 0; i <= text.size(); ++i) out[i] = static_cast<char16_t>(text.c_str()[i]);
    return 0;
  }
  std::memcpy(out, u"12", sizeof u"12");
  return 0;
}

int GetDeviceCount(int32_t dataFlow, int32_t* count) {
  Log("GetDeviceCount " + std::to_string(dataFlow));
  *count = dataFlow == 0 ? 3 : 4;
  return 0;
}

int CreateDeviceList() {
  Log("CreateDeviceList");
  return 0;
}

#ifndef RV_FIXTURE_PARTIAL
int RegisterCallbackFunction(Callback callback, int32_t zero) {
  Log("RegisterCallbackFunction " + std::to_string(zero));
  return 7;
}

int PlayTestSound(const char16_t* path, uint32_t mask, DeviceId id) {
  Log("PlayTestSound " + Narrow(path) + " mask=" + std::to_string(mask) + " " + Id(id));
  return 0;
}
int StopTestSound() {
  Log("StopTestSound");
  return 0;
}
int CloseTestSound() {
  Log("CloseTestSound");
  return 0;
}
void ShowAsioPanel(Guid clsid) { Log("ShowAsioPanel " + std::to_string(clsid.Data1)); }
int StopListen2Device(DeviceId id) {
  Log("StopListen2Device " + Id(id));
  return 0;
}
int RunListen2Device(DeviceId id) {
  Log("RunListen2Device " + Id(id));
  return 0;
}
int ConfLibUnInit() {
  Log("ConfLibUnInit");
  if (RvSetwrightFixtureNote) RvSetwrightFixtureNote("ConfLibUnInit");
  return 0;
}
#endif

// ---- for the tests ----

void Fixture_SetState(uint32_t number, uint32_t state) {
  for (DeviceId& id : kRender)
    if (id.DeviceNumber == number) id.State = state;
  for (DeviceId& id : kCapture)
    if (id.DeviceNumber == number) id.State = state;
}

const char* Fixture_Journal() {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  static std::string copy;
  copy = s.journal;
  return copy.c_str();
}

void Fixture_ClearJournal(int keepJournaling) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.journal.clear();
  s.journaling = keepJournaling != 0;
}

// A key's answer: the text with the result, or (text null) a whole buffer without a terminator.
void Fixture_SetAnswer(const char16_t* name, const char16_t* text, int result) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Answer& a = s.answers[name];
  a.text = text ? text : u"";
  a.unterminated = !text;
  a.result = result;
}

// The same for one device; it wins over the answer for every device.
void Fixture_SetDeviceAnswer(uint32_t number, const char16_t* name, const char16_t* text, int result) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  Answer& a = s.deviceAnswers[{number, name}];
  a.text = text ? text : u"";
  a.unterminated = !text;
  a.result = result;
}

}  // extern "C"
