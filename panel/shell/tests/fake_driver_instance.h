// A driver instance the test programs itself: 4-byte words per endpoint code and key (floats by their
// bits), the cache of what was read with remembering or written, reads that fail, the features the device
// supports, the endpoints' device states, the default devices (a "DefaultDeviceControl" write also chooses
// the render one), and a journal of every write with its argument. It answers at once and counts its
// property calls. The default render endpoint is "Speaker" (code 1), the default capture "MicIn" and the
// current endpoint "Speaker" unless the test or a selection sets others; an endpoint outside the table has
// no device.
#pragma once

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "panel/shell/driver_instance.h"
#include "panel/shell/endpoint_names.h"
#include "platform/win32/clock.h"

namespace shell_test {

// Keeps a driver's property words in maps so that code written against the driver interface runs
// without a device. Property calls that go by the current, main or default endpoint first turn
// that endpoint's name into its code and then forward to the read or write that takes a code,
// where counting, lookup and journaling happen. A test sets words and names up front, runs the
// code under test, and then looks at the journal, the stored words and the counters. One mutex
// guards the containers, names and callback, while the public counters and switches are atomics
// outside it. The forwarding methods read a name and release the mutex before the shared method
// takes it again.
struct PropertyWrite {
  int code;
  std::u16string key;
  int32_t value;
  bool hasArgument;
  int32_t argument;
  int type;
  DWORD tick;  // of the machine clock
};

class FakeDriverInstance final : public IDriverInstance {
 public:
  using Key = std::pair<int, std::u16string>;

  // Changes the live word and leaves the cache alone, so a cached read keeps giving the older
  // word, or kResultNotCached, until a remembering read or a write refreshes it.
  void Set(int code, const std::u16string& key, int32_t value) {
    std::lock_guard lock(mutex_);
    live_[{code, key}] = value;
  }
  // Stores the bit pattern, not a converted number: 1.0f is kept as 0x3F800000, which Get returns
  // as 1065353216.
  void SetFloat(int code, const std::u16string& key, float value) {
    int32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    Set(code, key, bits);
  }
  int32_t Get(int code, const std::u16string& key) {
    std::lock_guard lock(mutex_);
    // Indexing the map creates a missing entry with 0, so after a Get of an unset key Has answers
    // true. An uncached read has the same effect.
    return live_[{code, key}];
  }
  float GetFloat(int code, const std::u16string& key) {
    const int32_t bits = Get(code, key);
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  // Tells whether an entry exists, not whether it is nonzero. Ask it before Get if the question is
  // whether the code under test ever wrote the key.
  bool Has(int code, const std::u16string& key) {
    std::lock_guard lock(mutex_);
    return live_.count({code, key}) != 0;
  }
  // Affects uncached reads alone: cached reads and writes of the same key still succeed. Nothing
  // takes a key out again, so the failure lasts as long as the instance.
  void FailReads(int code, const std::u16string& key) {
    std::lock_guard lock(mutex_);
    failing_.insert({code, key});
  }
  void Support(const std::u16string& feature) {
    std::lock_guard lock(mutex_);
    features_.insert(feature);
  }
  // Every feature word the table names, on every endpoint name.
  void SupportAll(std::initializer_list<const char16_t*> endpoints, std::initializer_list<const char16_t*> words) {
    // Names are joined without a separator, so endpoint "Speaker" and word "EQ" give "SpeakerEQ";
    // two endpoints with three words add six names.
    std::lock_guard lock(mutex_);
    for (const char16_t* e : endpoints)
      for (const char16_t* w : words) features_.insert(std::u16string(e) + w);
  }
  // Hands out a copy of the pointer, null before RegisterCallback, so that the test calls it with
  // the mutex free and the callback can use this instance.
  ConfLibCallback Callback() {
    std::lock_guard lock(mutex_);
    return callback_;
  }
  // The default devices, an endpoint's device state (one not named here is active) and its page name.
  void SetDefaults(const std::u16string& render, const std::u16string& capture) {
    std::lock_guard lock(mutex_);
    defaultRender_ = render;
    defaultCapture_ = capture;
  }
  void SetState(const std::u16string& endpoint, int state) {
    std::lock_guard lock(mutex_);
    states_[endpoint] = state;
  }
  void SetPageName(const std::u16string& endpoint, const std::u16string& page) {
    std::lock_guard lock(mutex_);
    pages_[endpoint] = page;
  }
  // The writes in their order, all of them or those of one key.
  std::vector<PropertyWrite> Journal() {
    // Returns a copy, so the test can walk it while other threads go on writing.
    std::lock_guard lock(mutex_);
    return journal_;
  }
  // Matches the key alone: writes of one key to different endpoints come out together, told apart
  // by their code.
  std::vector<PropertyWrite> WritesOf(const std::u16string& key) {
    std::lock_guard lock(mutex_);
    std::vector<PropertyWrite> out;
    for (const PropertyWrite& w : journal_)
      if (w.key == key) out.push_back(w);
    return out;
  }
  // Forgets the history but keeps the live and cached words, so a test can clear the start-up
  // writes and still read their values.
  void ClearJournal() {
    std::lock_guard lock(mutex_);
    journal_.clear();
  }

  std::atomic<int> maxChannels{2};
  std::atomic<int> listenApplied{0};
  std::atomic<BOOL> mainRenderActive{TRUE};
  // Devices present now, and the entries of the last enumeration (which takes the present count).
  std::atomic<int> deviceCount{1};
  // Differs from deviceCount while a change has not been enumerated: setting deviceCount to 2
  // leaves this at 1 until EnumerateDevices copies the count.
  std::atomic<int> entryCount{1};
  std::atomic<int> enumerations{0};
  std::atomic<int> asioSupported{0};
  std::atomic<int> asioPanels{0};
  std::atomic<int> listenStops{0};
  // As many devices present as the last enumeration listed.
  void SetDeviceCount(int count) {
    deviceCount = count;
    entryCount = count;
  }
  // Property reads and writes on any route.
  std::atomic<long> calls{0};

  // ---- IDriverInstance ----
  BOOL IsReady() override { return TRUE; }
  int EnumerateDevices() override {
    ++enumerations;
    entryCount = deviceCount.load();
    return 0;
  }
  int RefreshDefaultDevices() override { return 0; }
  int RegisterCallback(ConfLibCallback callback) override {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    return 0;
  }
  int SetProperty(LPCWSTR name, const void* value, int type, int size, const void* args, int argsType,
                  int argsSize) override {
    // The name getter locks and unlocks mutex_ inside this argument, before the forwarded call
    // locks it; holding the lock here would lock a non-recursive mutex twice.
    return SetPropertyOnEndpoint(EndpointCodeOfName(GetCurrentEndpointName()), name, value, type, size, args,
                                 argsType, argsSize);
  }
  int SetPropertyOnEndpoint(int code, LPCWSTR name, const void* value, int type, int, const void* args, int,
                            int) override {
    // Counted before the endpoint is checked, so a refused call raises the count although it
    // leaves no journal entry.
    ++calls;
    if (EndpointNameOfCode(code) == u"Unknown") return kResultNoTarget;
    std::lock_guard lock(mutex_);
    int32_t word = 0;
    // Four bytes are copied whatever size was passed, so value must point to at least four
    // readable bytes.
    std::memcpy(&word, value, 4);
    int32_t argument = 0;
    // Without args the argument stays 0; the journal's hasArgument tells that apart from an
    // argument that really is 0.
    if (args) std::memcpy(&argument, args, 4);
    live_[{code, name}] = word;
    // A write fills the cache as well, so a cached read succeeds afterwards without a remembering
    // read first.
    cache_[{code, name}] = word;
    // The DLL answers this key itself: 1 makes the endpoint the default render device.
    if (std::u16string(name) == u"DefaultDeviceControl" && word == 1 && args && argument == 1)
      defaultRender_ = EndpointNameOfCode(code);
    // Appended under the same lock that stored the word, so the journal's order is the order in
    // which the values took effect.
    journal_.push_back({code, name, word, args != nullptr, argument, type, GetTickCount()});
    return kResultOk;
  }
  int SetPropertyOnMainRender(LPCWSTR name, const void* value, int type, int size, const void* args, int argsType,
                              int argsSize) override {
    // The main render name is fixed, so this reaches the same endpoint even after the default or
    // current endpoint has changed.
    return SetPropertyOnEndpoint(EndpointCodeOfName(GetMainRenderName()), name, value, type, size, args, argsType,
                                 argsSize);
  }
  void GetDefaultRenderTypes(std::vector<int>& list) override {
    // Appends one code and does not clear the list, so entries the caller already had stay in
    // front.
    list.push_back(EndpointCodeOfName(GetDefaultRenderName()));
  }
  int GetProperty(LPCWSTR name, void** value, int type, int size, void** args, int argsType, int argsSize,
                  int remember, int fromCache) override {
    return GetPropertyOnEndpoint(EndpointCodeOfName(GetCurrentEndpointName()), name, value, type, size, args,
                                 argsType, argsSize, remember, fromCache);
  }
  // Reads from one of two sources with no fallback between them. After Set alone a cached read
  // gives kResultNotCached; an uncached read with remember copies the word into the cache, and
  // from then on the cached read succeeds.
  int GetPropertyOnEndpoint(int code, LPCWSTR name, void** value, int, int size, void**, int, int, int remember,
                            int fromCache) override {
    ++calls;
    if (EndpointNameOfCode(code) == u"Unknown") return kResultMissing;
    std::lock_guard lock(mutex_);
    const Key key{code, name};
    int32_t word = 0;
    if (fromCache) {
      const auto found = cache_.find(key);
      if (found == cache_.end()) return kResultNotCached;
      word = found->second;
    } else {
      // Checked before anything is stored, so a failing read leaves the caller's buffer and the
      // cached word as they were.
      if (failing_.count(key)) return 5;
      // A key that was never set reads as 0 with kResultOk; it is not reported as missing.
      word = live_[key];
      if (remember) cache_[key] = word;
    }
    // A size of 2 copies the first two bytes, the low half on a little-endian machine: the word
    // 65538 (0x00010002) arrives as 2. With other sizes the caller's buffer must hold four bytes.
    std::memcpy(*value, &word, size == 2 ? 2 : 4);
    return kResultOk;
  }
  int GetPropertyOnMainRender(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                              int argsSize, int remember, int fromCache) override {
    return GetPropertyOnEndpoint(EndpointCodeOfName(GetMainRenderName()), name, value, type, size, args, argsType,
                                 argsSize, remember, fromCache);
  }
  // The endpoint is looked up anew on each call, so the same key can give another word after
  // SetDefaults, SetDefaultRenderEndpoint or a "DefaultDeviceControl" write.
  int GetPropertyOnDefaultRender(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                 int argsSize, int remember, int fromCache) override {
    return GetPropertyOnEndpoint(EndpointCodeOfName(GetDefaultRenderName()), name, value, type, size, args, argsType,
                                 argsSize, remember, fromCache);
  }
  int GetPropertyOnDefaultCapture(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                  int argsSize, int remember, int fromCache) override {
    return GetPropertyOnEndpoint(EndpointCodeOfName(GetDefaultCaptureName()), name, value, type, size, args, argsType,
                                 argsSize, remember, fromCache);
  }
  // Gives the state number itself rather than a yes or no, so a caller has to compare it; an
  // endpoint without a set state gives 1.
  int IsEndpointPresent(const std::u16string& name) override {
    std::lock_guard lock(mutex_);
    const auto found = states_.find(name);
    return found == states_.end() ? 1 : found->second;
  }
  int IsFeatureSupported(const std::u16string& name) override {
    std::lock_guard lock(mutex_);
    return features_.count(name) ? TRUE : FALSE;
  }
  int IsAsioSupported() override { return asioSupported; }
  int SetDefaultRenderEndpoint(const std::u16string& name) override {
    std::lock_guard lock(mutex_);
    defaultRender_ = name;
    return 0;
  }
  int SetDefaultCaptureEndpoint(const std::u16string& name) override {
    std::lock_guard lock(mutex_);
    defaultCapture_ = name;
    return 0;
  }
  // A page name selects the endpoint it begins with.
  int SelectEndpoint(const std::u16string& name) override {
    const std::u16string endpoint = EndpointNameOfCode(EndpointCodeOfPrefix(name));
    std::lock_guard lock(mutex_);
    // An empty result keeps the earlier selection. The answer is 0 in both cases, so the caller
    // cannot tell them apart.
    if (!endpoint.empty()) current_ = endpoint;
    return 0;
  }
  BOOL IsMainRenderActive() override { return mainRenderActive; }
  BOOL PlayTestTone(LPCWSTR, int) override { return FALSE; }
  BOOL StopTestTone() override { return TRUE; }
  BOOL CloseTestTone() override { return TRUE; }
  std::u16string GetDefaultRenderName() override {
    std::lock_guard lock(mutex_);
    return defaultRender_;
  }
  std::u16string GetDefaultCaptureName() override {
    std::lock_guard lock(mutex_);
    return defaultCapture_;
  }
  std::u16string GetCurrentEndpointName() override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  std::u16string GetMainRenderName() override { return u"Speaker"; }
  int GetMaxChannels(int) override { return maxChannels; }
  std::u16string GetEndpointDisplayName(const std::u16string& name) override {
    std::lock_guard lock(mutex_);
    const auto found = pages_.find(name);
    // Without a SetPageName entry the page is the endpoint's name plus "Vol", as in "SpeakerVol".
    return found == pages_.end() ? name + u"Vol" : found->second;
  }
  void ShowAsioPanel() override { ++asioPanels; }
  void RefreshCapabilities(const std::u16string&) override {}
  int IsFeatureOnAnyDevice(const std::u16string&) override { return 0; }
  int RunListen(DeviceEntry*) override { return 0; }
  int StopListen(DeviceEntry*) override { return 0; }
  void ApplyListenSettings() override { ++listenApplied; }
  void StopAllListen() override { ++listenStops; }
  int SetListen(int, int) override { return 0; }
  void GetDeviceIdOfEndpoint(int, DeviceId* id) override { *id = DeviceId{}; }
  int EndpointTypeFromName(const std::u16string& name) override { return EndpointCodeOfName(name); }
  int EndpointTypeFromPrefix(const std::u16string& name) override { return EndpointCodeOfPrefix(name); }
  std::u16string EndpointNameFromType(int code) override { return EndpointNameOfCode(code); }
  DWORD GetLastAccessTick() override { return 0; }
  CWinThread* InitFeaturePages() override { return nullptr; }
  int GetDeviceCountNow() override { return deviceCount; }
  int GetDeviceEntryCount() override { return entryCount; }
  int GetActiveDeviceCount() override { return deviceCount; }
  // Does nothing, so the object stays with the test that made it, and its journal and counters can
  // still be read after the code under test has released it.
  void Release() override {}

 private:
  // Not recursive: a method holding it must not call the public methods that lock it, such as the
  // name getters.
  std::mutex mutex_;
  std::map<Key, int32_t> live_;
  // Filled by writes and by remembering reads, and allowed to be older than live_.
  std::map<Key, int32_t> cache_;
  std::set<Key> failing_;
  std::set<std::u16string> features_;
  std::u16string defaultRender_ = u"Speaker";
  std::u16string defaultCapture_ = u"MicIn";
  std::u16string current_ = u"Speaker";
  std::map<std::u16string, int> states_;
  std::map<std::u16string, std::u16string> pages_;
  std::vector<PropertyWrite> journal_;
  ConfLibCallback callback_ = nullptr;
};

}  // namespace shell_test
