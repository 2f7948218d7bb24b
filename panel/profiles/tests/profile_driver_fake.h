// A driver instance the profile tests program: 4-byte words per endpoint code and key (floats by their
// bits), the property cache, reads that fail, supported features, present endpoints, the default render
// endpoint (which "DefaultDeviceControl" also chooses), and a journal of every write with its argument.
// It answers at once and counts its calls.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "panel/shell/driver_instance.h"
#include "platform/win32/clock.h"

namespace profile_test {

// Keeps two stores of 4-byte words, live values and remembered ones, both keyed by endpoint code
// and property name. Tests seed the live store directly, and code under test writes through the
// driver interface, which updates both stores and appends to the journal. Reads take the live word
// unless the caller asks for the cache, and a live read can refresh the cache. Calls that name no
// endpoint resolve to the current default render endpoint at the moment of the call, so a change
// of default redirects the calls after it.
struct Write {
  int code;
  std::u16string key;
  int32_t value;
  bool hasArgument;
  int32_t argument;
  int type;
  DWORD tick;  // of the machine clock
};

class ProfileDriverFake final : public IDriverInstance {
 public:
  using Key = std::pair<int, std::u16string>;

  // Seeds the live store only. A cached read of the key still gives kResultNotCached, or the older
  // word, until a live read with remember set or a driver write refreshes it. Seeding is neither
  // counted nor journalled.
  void Set(int code, const std::u16string& key, int32_t value) { live_[{code, key}] = value; }
  // Copies the bits instead of converting the number: 1.0f is stored as 0x3F800000, so an integer
  // read of the key gives 1065353216, not 1.
  void SetFloat(int code, const std::u16string& key, float value) {
    int32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    Set(code, key, bits);
  }
  // A key that was never set reads as 0 and is inserted by the lookup, so Has answers true for it
  // afterwards. Ask Has first when the difference matters.
  int32_t Get(int code, const std::u16string& key) { return live_[{code, key}]; }
  bool Has(int code, const std::u16string& key) const { return live_.count({code, key}) != 0; }
  float GetFloat(int code, const std::u16string& key) {
    const int32_t bits = Get(code, key);
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
  }
  // Affects live reads only: a word already in the cache can still be read from there, and writes
  // to the key still succeed.
  void FailReads(int code, const std::u16string& key) { failing_.insert({code, key}); }
  void Support(const std::u16string& feature) { features_.insert(feature); }
  // Every feature word the table names, on every endpoint name.
  void SupportAll(std::initializer_list<const char16_t*> endpoints, std::initializer_list<const char16_t*> words) {
    // Joins each endpoint name to each word without a separator, the form IsFeatureSupported looks
    // up: "Speaker" and "EQ" become "SpeakerEQ".
    for (const char16_t* e : endpoints)
      for (const char16_t* w : words) features_.insert(std::u16string(e) + w);
  }
  void SetDefaultRender(const std::u16string& name) { defaultRender_ = name; }
  void SetPresent(const std::u16string& name, int state) { present_[name] = state; }
  // Empties the journal only; the call counter and both stores keep their contents, so a test that
  // compares calls must note the counter's value beforehand.
  void ClearJournal() { writes.clear(); }
  std::vector<Write> WritesOf(const std::u16string& key) const {
    std::vector<Write> out;
    for (const Write& w : writes)
      if (w.key == key) out.push_back(w);
    return out;
  }

  std::vector<Write> writes;
  int entryCount = 1;
  // Raised in the two methods that take an endpoint code. The other property calls end in one of
  // those, so each request counts once, refused ones included.
  long calls = 0;

  // ---- IDriverInstance ----
  BOOL IsReady() override { return TRUE; }
  int EnumerateDevices() override { return 0; }
  int RefreshDefaultDevices() override { return 0; }
  int RegisterCallback(ConfLibCallback) override { return 0; }
  int SetProperty(LPCWSTR name, const void* value, int type, int size, const void* args, int argsType,
                  int argsSize) override {
    return SetPropertyOnEndpoint(EndpointCodeOfName(defaultRender_), name, value, type, size, args, argsType,
                                 argsSize);
  }
  // Reads four bytes from value, and from args when given, whatever type says; the sizes are not
  // consulted. Callers must pass buffers of at least four bytes.
  int SetPropertyOnEndpoint(int code, LPCWSTR name, const void* value, int type, int, const void* args, int,
                            int) override {
    ++calls;
    // Refused before anything is stored, so a write to an unknown endpoint leaves no journal
    // entry, though it has been counted.
    if (EndpointNameOfCode(code) == u"Unknown") return kResultNoTarget;
    int32_t word = 0;
    std::memcpy(&word, value, 4);
    int32_t argument = 0;
    // Without args the recorded argument stays 0; hasArgument in the journal tells that apart from
    // an argument that really was 0.
    if (args) std::memcpy(&argument, args, 4);
    live_[{code, name}] = word;
    cache_[{code, name}] = word;
    // The DLL answers this key itself: 1 makes the endpoint the default render device.
    if (std::u16string(name) == u"DefaultDeviceControl" && word == 1 && args) {
      int32_t render = 0;
      std::memcpy(&render, args, 4);
      // Value 1 with argument 1 moves the default to this endpoint. With another argument the word
      // is stored and journalled but the default stays where it was.
      if (render == 1) defaultRender_ = EndpointNameOfCode(code);
    }
    writes.push_back({code, name, word, args != nullptr, argument, type, GetTickCount()});
    return kResultOk;
  }
  // Follows the default render endpoint like SetProperty, while GetMainRenderName gives the fixed
  // name "Speaker".
  int SetPropertyOnMainRender(LPCWSTR name, const void* value, int type, int size, const void* args, int argsType,
                              int argsSize) override {
    return SetProperty(name, value, type, size, args, argsType, argsSize);
  }
  void GetDefaultRenderTypes(std::vector<int>& list) override { list.push_back(EndpointCodeOfName(defaultRender_)); }
  int GetProperty(LPCWSTR name, void** value, int type, int size, void** args, int argsType, int argsSize,
                  int remember, int fromCache) override {
    return GetPropertyOnEndpoint(EndpointCodeOfName(defaultRender_), name, value, type, size, args, argsType,
                                 argsSize, remember, fromCache);
  }
  int GetPropertyOnEndpoint(int code, LPCWSTR name, void** value, int, int size, void**, int, int, int remember,
                            int fromCache) override {
    ++calls;
    if (EndpointNameOfCode(code) == u"Unknown") return kResultMissing;
    const Key key{code, name};
    int32_t word = 0;
    // Cached reads look at neither the live store nor the failing keys, so they can return an
    // older word than the one last seeded.
    if (fromCache) {
      const auto found = cache_.find(key);
      if (found == cache_.end()) return kResultNotCached;
      word = found->second;
    } else {
      if (failing_.count(key)) return 5;
      // An unseeded key succeeds with 0 and comes into being in the live store; only FailReads
      // makes a live read of a known endpoint fail.
      word = live_[key];
      if (remember) cache_[key] = word;
    }
    // Size 2 copies the first two bytes, on a little-endian machine the low half: 0x00012345
    // arrives as 0x2345 and the rest of the caller's buffer is untouched. Other sizes, 0 included,
    // copy four bytes.
    std::memcpy(*value, &word, size == 2 ? 2 : 4);
    return kResultOk;
  }
  int GetPropertyOnMainRender(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                              int argsSize, int remember, int fromCache) override {
    return GetProperty(name, value, type, size, args, argsType, argsSize, remember, fromCache);
  }
  int GetPropertyOnDefaultRender(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                 int argsSize, int remember, int fromCache) override {
    return GetProperty(name, value, type, size, args, argsType, argsSize, remember, fromCache);
  }
  int GetPropertyOnDefaultCapture(LPCWSTR name, void** value, int type, int size, void** args, int argsType,
                                  int argsSize, int remember, int fromCache) override {
    return GetPropertyOnEndpoint(10, name, value, type, size, args, argsType, argsSize, remember, fromCache);
  }
  int IsEndpointPresent(const std::u16string& name) override {
    const auto found = present_.find(name);
    // Endpoints count as present unless a test says otherwise, so only the absent ones need
    // SetPresent.
    return found == present_.end() ? 1 : found->second;
  }
  int IsFeatureSupported(const std::u16string& name) override { return features_.count(name) ? TRUE : FALSE; }
  int IsAsioSupported() override { return 0; }
  // Moves the default without a journal entry or a count, unlike a "DefaultDeviceControl" write.
  int SetDefaultRenderEndpoint(const std::u16string& name) override {
    defaultRender_ = name;
    return 0;
  }
  int SetDefaultCaptureEndpoint(const std::u16string&) override { return 0; }
  int SelectEndpoint(const std::u16string&) override { return 0; }
  BOOL IsMainRenderActive() override { return TRUE; }
  BOOL PlayTestTone(LPCWSTR, int) override { return FALSE; }
  BOOL StopTestTone() override { return TRUE; }
  BOOL CloseTestTone() override { return TRUE; }
  std::u16string GetDefaultRenderName() override { return defaultRender_; }
  std::u16string GetDefaultCaptureName() override { return u"MicIn"; }
  std::u16string GetCurrentEndpointName() override { return defaultRender_; }
  std::u16string GetMainRenderName() override { return u"Speaker"; }
  int GetMaxChannels(int) override { return 2; }
  std::u16string GetEndpointDisplayName(const std::u16string& name) override { return name + u"Vol"; }
  void ShowAsioPanel() override {}
  void RefreshCapabilities(const std::u16string&) override {}
  int IsFeatureOnAnyDevice(const std::u16string&) override { return 0; }
  int RunListen(DeviceEntry*) override { return 0; }
  int StopListen(DeviceEntry*) override { return 0; }
  void ApplyListenSettings() override {}
  void StopAllListen() override {}
  int SetListen(int, int) override { return 0; }
  void GetDeviceIdOfEndpoint(int, DeviceId* id) override { *id = DeviceId{}; }
  int EndpointTypeFromName(const std::u16string& name) override { return EndpointCodeOfName(name); }
  int EndpointTypeFromPrefix(const std::u16string& name) override { return EndpointCodeOfPrefix(name); }
  std::u16string EndpointNameFromType(int code) override { return EndpointNameOfCode(code); }
  DWORD GetLastAccessTick() override { return 0; }
  CWinThread* InitFeaturePages() override { return nullptr; }
  int GetDeviceCountNow() override { return entryCount; }
  int GetDeviceEntryCount() override { return entryCount; }
  int GetActiveDeviceCount() override { return entryCount; }
  // Does nothing, so the object stays usable after code under test releases it and its lifetime
  // remains with the test.
  void Release() override {}

 private:
  std::map<Key, int32_t> live_;
  std::map<Key, int32_t> cache_;
  std::set<Key> failing_;
  std::set<std::u16string> features_;
  std::map<std::u16string, int> present_;
  std::u16string defaultRender_ = u"Speaker";
};

}  // namespace profile_test
