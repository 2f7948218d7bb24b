// The stand-in's state in the process that loaded it: the device list with each endpoint's filters and
// nodes, the device script, the store, the journal and the notifier thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/setwright/driver_link.h"
#include "outside/setwright/jack_watch.h"
#include "outside/setwright/key_table.h"
#include "outside/setwright/listen.h"
#include "outside/setwright/setwright_test_hooks.h"
#include "outside/setwright/test_sound.h"
#include "platform/win32/audio_endpoints.h"
#include "platform/win32/critical_section.h"
#include "platform/win32/module.h"

namespace setwright {

// The answer of one read: text (or raw bytes for blocks) and the result.
struct Answer {
  int result = 0;
  std::u16string text;
  std::vector<uint8_t> block;
  bool unterminated = false;
};

struct Device {
  sim::SystemEndpoint endpoint;
  FilterLink wave, topology;
  bool nodesFound = false;
  std::vector<ULONG> volumeNodes, muteNodes;  // the endpoint's own level and switch
  LONG aaVolumeNode = -1, aaMuteNode = -1, agcNode = -1;
  // The filter of the analog-mix nodes: an input's path into the analog mixer lies on the line out's
  // topology filter, where the board has one.
  FilterLink* aaTopology = nullptr;
  bool jackKnown = false;
  GUID jackCategory = {};  // a capture's jack pin
  // Without a volume (mute) node: the level in 16.16 dB per channel (the switch).
  std::vector<LONG> softwareVolume = std::vector<LONG>(8, 0);
  LONG softwareMute = 0;
  bool listening = false;
  std::map<std::u16string, bool> writtenOnce;  // FailUntilWritten keys the panel has written

  Device(const sim::SystemEndpoint& e) : endpoint(e), wave(e.wavePath), topology(e.topologyPath) {}
  SetwrightDeviceId Id() const {
    return {endpoint.number, endpoint.kind, endpoint.capture ? 1u : 0u, endpoint.state};
  }
};

class StandIn {
 public:
  static StandIn& Get();
  void SetModule(HMODULE module) { module_ = module; }

  int Init();
  int UnInit();
  int CreateDeviceList();
  int GetDeviceCount(int32_t flow, int32_t* count);
  int GetDeviceById(int32_t flow, int32_t index, void* record);
  int PropertyControl(SetwrightDeviceId id, const WCHAR* name, void** value, void** args, uint8_t set);
  int RegisterCallback(SetwrightCallback callback);
  int PlayTestSound(const WCHAR* path, uint32_t mask, SetwrightDeviceId id);
  int StopTestSound();
  int CloseTestSound();
  void ShowAsioPanel(const GUID& clsid);
  int Listen(SetwrightDeviceId id, bool run);

  int Script(const WCHAR* section, const WCHAR* key, const WCHAR* value);
  int ExternalSet(SetwrightDeviceId id, const WCHAR* key, const void* value, const void* args);
  int JournalCount();
  int JournalEntry(int index, SetwrightJournalEntry* entry);
  void ClearJournal();

 private:
  StandIn();
  ~StandIn();

  struct Lock {
    explicit Lock(CRITICAL_SECTION* s) : section(s) { EnterCriticalSection(section); }
    ~Lock() { LeaveCriticalSection(section); }
    CRITICAL_SECTION* section;
  };

  void RebuildDevices();
  Device* Find(const SetwrightDeviceId& id);
  void FindNodes(Device* device);
  void FindAnalogMixInput(Device* capture);
  bool JackCategory(Device* capture, GUID* category);
  std::u16string SectionOf(const Device& device) const;
  std::u16string ScriptValue(const std::u16string& section, const std::u16string& key, bool* found) const;
  void LoadScriptFile();

  Answer Read(Device* device, const KeySpec& spec, const uint8_t* args);
  int Write(Device* device, const KeySpec& spec, const uint8_t* value, const uint8_t* args);
  Answer ReadOwn(Device* device, const KeySpec& spec, const uint8_t* args);
  int WriteOwn(Device* device, const KeySpec& spec, const uint8_t* value);
  Answer ReadDriver(Device* device, const KeySpec& spec);
  int WriteDriver(Device* device, const KeySpec& spec, const uint8_t* value);
  // The endpoint's level range in 16.16 dB: its volume node's (the analog mix's), or the software volume's.
  bool VolumeRange(Device* device, bool analogMix, FilterLink::Range* range);
  Answer ReadNode(Device* device, const KeySpec& spec, const uint8_t* args);
  int WriteNode(Device* device, const KeySpec& spec, const uint8_t* value, const uint8_t* args);
  Answer ReadStore(Device* device, const KeySpec& spec);
  int WriteStore(Device* device, const KeySpec& spec, const std::u16string& text);
  bool HasScriptedPart(const Device& device, const KeySpec& spec) const;

  void Journal(const char16_t* call, const SetwrightDeviceId& id, const std::u16string& name, const void* value,
               size_t valueBytes, const void* args, size_t argsBytes, bool set, uint32_t mask, int result);

  // The notifier: a look every 250 ms of machine time at the nodes, the driver's settings, the store, the
  // present endpoints and the defaults.
  static DWORD NotifierMain(LPVOID self);
  struct Snapshot {
    std::map<std::u16string, std::u16string> keys;  // "<number>.<flow>.<key>" -> answer
    std::map<std::u16string, std::vector<LONG>> volumes, mutes;
    std::vector<std::u16string> present;
    GUID defaults[2] = {};
  };
  void TakeDeviceSnapshot(Device* device, Snapshot* snapshot);
  void TakeSnapshot(Snapshot* snapshot);
  void NoteOwnWrite(Device* device, const KeySpec& written);
  void EndOtherEncodedModes(Device* device, const std::u16string& written);
  void Notify(int32_t event, uint32_t flags);

  HMODULE module_ = nullptr;
  CRITICAL_SECTION lock_;
  bool initialised_ = false;
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<std::u16string, std::map<std::u16string, std::u16string>> script_;  // section -> key -> value
  std::vector<SetwrightJournalEntry> journal_;
  SetwrightCallback callback_ = nullptr;
  HANDLE thread_ = nullptr, stop_ = nullptr;
  Snapshot snapshot_;
  bool snapshotTaken_ = false;
  TestSound testSound_;  // used outside the lock: its end report takes it
  JackWatch jackWatch_;  // likewise
  std::map<DWORD, std::unique_ptr<Monitor>> monitors_;  // by capture device number
};

}  // namespace setwright
