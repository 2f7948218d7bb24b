// The device description store: the panel's own settings that travel as properties whose names begin
// with two underscores (balance switches, rotation modes), kept per endpoint and effect, and persisted
// whole in "Profile.xml" in the data folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "panel/profiles/profile_control.h"
#include "panel/ui/crit_sec.h"
#include "platform/base/types.h"

struct PropertyEntry {
  std::u16string Name;
  std::u16string Value;
  std::u16string UIName;
  std::u16string ValueType;
  std::u16string Args;
  std::u16string ArgsType;
};

// One effect's switches on one endpoint.
struct ApoEffectRow {
  uint32_t endpointCode;
  std::u16string effectName;
  std::vector<PropertyEntry> properties;
  int propertyCount;
};

inline constexpr int kApoEffectRowCount = 12;
// The built-in rows, in the file's order.
std::vector<ApoEffectRow> BuiltInApoEffectTable();

struct ApoEffectEntry {
  std::u16string Name;
  std::vector<PropertyEntry> Properties;
};

struct EndpointEntry {
  std::u16string Name;
  std::u16string DataFlow;
  std::vector<ApoEffectEntry> Effects;
};

class CDeviceInfoSetting : public IProfileControllerListener {
 public:
  CDeviceInfoSetting();
  virtual ~CDeviceInfoSetting();
  CDeviceInfoSetting(const CDeviceInfoSetting&) = delete;
  CDeviceInfoSetting& operator=(const CDeviceInfoSetting&) = delete;

  // Non-zero when the file was read and its values taken.
  int LoadProfileXml();
  // The current description written whole to the file; 0 when it could not be.
  int WriteDefaultProfileXml();
  // The local counterpart of a property call: 0 served, -1 for an endpoint or name it does not serve. A
  // read copies the value's text into `value` (at most `capacity` bytes, terminator included).
  int GetLocalProperty(uint32_t code, LPCWSTR name, void* value, int type, int size, const void* args, int argsType,
                       int argsSize, int set, int capacity);

  void OnLoaded(IXmlObject* root) override;
  void OnError(const std::u16string& message) override {}

  void BuildFromTables();
  const std::u16string& GetDescriptionName() const { return m_name; }
  const std::vector<EndpointEntry>& GetEndpoints() const { return m_endpoints; }
  // data folder + "Profile.xml"; empty without an application.
  static std::u16string ProfileXmlPath();

 private:
  void ApplyEffectElement(ApoEffectRow& row, IXmlObject* element);
  bool AccessLocalValue(ApoEffectRow& row, const std::u16string& name, std::u16string& text, int set);

  CCritSec m_lock;
  // The master copy of the values; the description is rebuilt from it after every change.
  std::vector<ApoEffectRow> m_table;
  std::u16string m_name;
  std::vector<EndpointEntry> m_endpoints;
};
