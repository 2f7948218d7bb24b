/*
 * Serves the panel's local settings from m_table, which holds the values as text, and derives
 * m_endpoints from it as the tree to be saved. GetLocalProperty finds the rows of an endpoint code
 * and reads or changes one value; a change rebuilds the tree and then writes the whole file.
 * Loading runs the other way: OnLoaded merges the parsed values into m_table and rebuilds the
 * tree. The methods share m_lock and call each other while holding it, so the lock must allow the
 * same thread to enter again.
 */
#include "panel/shell/device_info_setting.h"

#include <algorithm>
#include <cstring>

#include "panel/shell/name_tables.h"
#include "panel/shell/sunglade_app.h"
#include "platform/base/format.h"
#include "platform/win32/debug_output.h"

namespace {

// The key goes into UIName, the field that lookups and file merging compare; Name stays empty.
PropertyEntry Switch(LPCWSTR key, LPCWSTR value) { return PropertyEntry{u"", value, key, u"System.Boolean", u"", u""}; }

std::vector<PropertyEntry> Balance() { return {Switch(u"__Balance", u"1")}; }
std::vector<PropertyEntry> BothBalances() { return {Switch(u"__Balance", u"1"), Switch(u"__AABalance", u"1")}; }
std::vector<PropertyEntry> Rotation() {
  return {Switch(u"__WiseArround", u"0"), Switch(u"__CounterClockwise", u"0"), Switch(u"__Clockwise", u"0"),
          Switch(u"__Manual", u"0")};
}

ApoEffectRow Row(uint32_t code, LPCWSTR effect, std::vector<PropertyEntry> properties) {
  // The count is taken before the vector is moved into the row, as its size could not be relied on
  // afterwards.
  const int count = static_cast<int>(properties.size());
  return ApoEffectRow{code, effect, std::move(properties), count};
}

// The rows an endpoint's requests try, first to last.
std::vector<int> RowsOfEndpoint(uint32_t code) {
  // The numbers are positions in BuiltInApoEffectTable, so inserting or reordering rows there
  // means changing them here. Code 7, for example, gives rows 7 and 8, HeadphoneVolume and
  // HeadphoneVirtual. An unlisted code gives no rows, which GetLocalProperty answers with -1.
  switch (code) {
    case 1: return {0, 1};
    case 7: return {7, 8};
    case 4: return {2, 3};
    case 10: return {4};
    case 3: return {5};
    case 1004: return {6};
    case 8: return {9};
    case 9: return {10};
    case 5: return {11};
    default: return {};
  }
}

constexpr int kLocalTextChars = 255;

// The value text of a write, from no more of the caller's bytes than it passed.
std::u16string ValueText(const void* value, int type, int size) {
  if (type == 0 || type == 1 || type == 2) {
    uint32_t bits = 0;
    // At most 4 bytes are copied over zeroed bits, so a shorter value is zero-extended: a single
    // byte 1 becomes "1". For type 2 the same bits are read as a float, and 0.5 becomes
    // "0.500000".
    std::memcpy(&bits, value, static_cast<size_t>(std::min(std::max(size, 0), 4)));
    if (type == 2) {
      float number;
      std::memcpy(&number, &bits, sizeof number);
      return sim::FormatWideF(u"%f", static_cast<double>(number));
    }
    return sim::FormatWideF(u"%d", static_cast<int32_t>(bits));
  }
  const auto* text = static_cast<const char16_t*>(value);
  // `size` is in bytes and the limit in 16-bit units: 10 bytes allow at most 5 units, and 255 is
  // the ceiling. Text without a terminator is therefore not read past its end.
  const int limit = std::min(kLocalTextChars, std::max(size, 0) / 2);
  int length = 0;
  while (length < limit && text[length]) ++length;
  return std::u16string(text, static_cast<size_t>(length));
}

}  // namespace

// Row order is relied on by RowsOfEndpoint, and the number of properties by AccessLocalValue,
// which chooses its lookup from it. Effect names must stay distinct, because OnLoaded matches file
// entries by effect name without comparing the endpoint.
std::vector<ApoEffectRow> BuiltInApoEffectTable() {
  return {
      Row(1, u"SpeakerVolume",
          {Switch(u"__FrontBalance", u"1"), Switch(u"__CWBalance", u"1"), Switch(u"__RearBalance", u"1"),
           Switch(u"__SideBalance", u"1")}),
      Row(1, u"VirtualSpeaker", Rotation()),
      Row(4, u"SPDIFOutVolume", Balance()),
      Row(4, u"SPDIFOutVirtual", Rotation()),
      Row(10, u"MicInVolume", BothBalances()),
      Row(3, u"LineInVolume", BothBalances()),
      Row(1004, u"SPDIFInVolume", Balance()),
      Row(7, u"HeadphoneVolume", Balance()),
      Row(7, u"HeadphoneVirtual", Rotation()),
      Row(8, u"StereoMixVolume", Balance()),
      Row(9, u"HDMIVolume", Balance()),
      Row(5, u"AuxInVolume", Balance()),
  };
}

// The tree is complete with the built-in defaults from construction on, so reads and saves work
// before or without LoadProfileXml.
CDeviceInfoSetting::CDeviceInfoSetting() : m_table(BuiltInApoEffectTable()) { BuildFromTables(); }

CDeviceInfoSetting::~CDeviceInfoSetting() = default;

std::u16string CDeviceInfoSetting::ProfileXmlPath() {
  CSungladeApp* app = GetSungladeApp();
  if (!app || app->m_dataFolder.empty()) return std::u16string();
  return app->m_dataFolder + u"Profile.xml";
}

// Rebuilds the whole tree, so references into the old endpoint entries are invalid afterwards. An
// endpoint kind with no rows in the table is still listed, with no effects.
void CDeviceInfoSetting::BuildFromTables() {
  CAutoLock guard(m_lock);
  m_endpoints.clear();
  m_name = u"Backup";
  for (const EndpointWord& kind : EndpointKindTable) {
    EndpointEntry endpoint{kind.name, kind.dataFlow, {}};
    for (const ApoEffectRow& row : m_table) {
      if (row.endpointCode != static_cast<uint32_t>(kind.code)) continue;
      // The range copy relies on propertyCount not exceeding the size of the vector.
      endpoint.Effects.push_back(ApoEffectEntry{
          row.effectName, std::vector<PropertyEntry>(row.properties.begin(), row.properties.begin() + row.propertyCount)});
    }
    m_endpoints.push_back(std::move(endpoint));
  }
}

int CDeviceInfoSetting::LoadProfileXml() {
  const std::u16string path = ProfileXmlPath();
  if (path.empty()) return 0;
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!profiles) return 0;
  CAutoLock guard(m_lock);
  // The listener is set before Load so that the parsed tree can reach OnLoaded.
  profiles->SetListener(this);
  return profiles->Load(path);
}

void CDeviceInfoSetting::OnLoaded(IXmlObject* root) {
  {
    CAutoLock guard(m_lock);
    for (int e = 0; e < root->GetChildCount(); ++e) {
      IXmlObject* endpoint = root->GetChild(e);
      for (int f = 0; f < endpoint->GetChildCount(); ++f) {
        IXmlObject* effect = endpoint->GetChild(f);
        std::u16string name;
        // Effects without a name, or with one the table does not know, are passed over, so the
        // file cannot add rows.
        if (!effect->GetAttribute(u"Name", name)) continue;
        for (ApoEffectRow& row : m_table)
          if (row.effectName == name) ApplyEffectElement(row, effect);
      }
    }
  }
  // The tree is released here, after the wanted values have been copied into m_table as strings.
  // Nothing may keep an element pointer past this line.
  root->Release();
  BuildFromTables();
}

void CDeviceInfoSetting::ApplyEffectElement(ApoEffectRow& row, IXmlObject* element) {
  for (int p = 0; p < element->GetChildCount(); ++p) {
    IXmlObject* property = element->GetChild(p);
    std::u16string uiName, value;
    if (!property->GetAttribute(u"UIName", uiName)) continue;
    for (int i = 0; i < row.propertyCount; ++i) {
      if (row.properties[i].UIName != uiName) continue;
      // A property without a Value attribute keeps the value the row already has, so a partial
      // file changes only what it states.
      if (property->GetAttribute(u"Value", value)) row.properties[i].Value = value;
      break;
    }
  }
}

int CDeviceInfoSetting::WriteDefaultProfileXml() {
  const std::u16string path = ProfileXmlPath();
  if (path.empty()) return 0;
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!profiles) return 0;
  CAutoLock guard(m_lock);
  profiles->SetListener(this);
  IXmlObject* root = profiles->CreateElement(u"Profile");
  if (!root) return 0;
  root->SetName(u"Profile", nullptr);
  root->SetAttribute(u"Name", m_name);
  for (const EndpointEntry& endpoint : m_endpoints) {
    IXmlObject* endpointElement = profiles->CreateElement(u"Endpoint");
    // An element that cannot be created is left out together with everything below it, and the
    // rest is still written.
    if (!endpointElement) continue;
    endpointElement->SetName(u"Endpoint", root);
    endpointElement->SetAttribute(EndpointAttributeNames[0], endpoint.Name);
    endpointElement->SetAttribute(EndpointAttributeNames[1], endpoint.DataFlow);
    root->AddChild(endpointElement);
    for (const ApoEffectEntry& effect : endpoint.Effects) {
      IXmlObject* effectElement = profiles->CreateElement(u"ApoEffect");
      if (!effectElement) continue;
      effectElement->SetName(u"ApoEffect", endpointElement);
      effectElement->SetAttribute(u"Name", effect.Name);
      endpointElement->AddChild(effectElement);
      for (const PropertyEntry& property : effect.Properties) {
        IXmlObject* propertyElement = profiles->CreateElement(u"Property");
        if (!propertyElement) continue;
        propertyElement->SetName(u"Property", effectElement);
        // Each text is paired with PropertyAttributeNames by index, so this order has to follow
        // that array.
        const std::u16string* texts[kPropertyAttributeCount] = {&property.Name,      &property.Value,
                                                                &property.UIName,    &property.ValueType,
                                                                &property.Args,      &property.ArgsType};
        for (int a = 0; a < kPropertyAttributeCount; ++a) propertyElement->SetAttribute(PropertyAttributeNames[a], *texts[a]);
        effectElement->AddChild(propertyElement);
      }
    }
  }
  const int saved = profiles->Save(path, root);
  root->Release();
  // The values stay in memory; the failure is only reported.
  if (!saved) OutputDebugStringW((u"Tessary: cannot write " + path + u"\n").c_str());
  return saved;
}

// Rows with one or two properties are addressed by position: __Balance is the first, __AABalance
// the second. Rows with four are searched by UIName. For __Clockwise on code 1, row 0 has no such
// property and gives false, then row 1 matches at index 2.
bool CDeviceInfoSetting::AccessLocalValue(ApoEffectRow& row, const std::u16string& name, std::u16string& text,
                                          int set) {
  PropertyEntry* property = nullptr;
  if (row.propertyCount == 1 || row.propertyCount == 2) {
    if (name == u"__Balance") property = &row.properties[0];
    else if (name == u"__AABalance" && row.propertyCount == 2) property = &row.properties[1];
  } else if (row.propertyCount == 4) {
    for (int i = 0; i < 4 && !property; ++i)
      if (row.properties[i].UIName == name) property = &row.properties[i];
  }
  if (!property) return false;
  // `text` carries the value in both directions: input when `set` is non-zero, output otherwise,
  // and untouched when the name is not found.
  if (set) property->Value = text;
  else text = property->Value;
  return true;
}

int CDeviceInfoSetting::GetLocalProperty(uint32_t code, LPCWSTR name, void* value, int type, int size,
                                         const void* args, int argsType, int argsSize, int set, int capacity) {
  if (!name || !value) return -1;
  CAutoLock guard(m_lock);
  std::u16string text = set ? ValueText(value, type, size) : std::u16string();
  const std::u16string key(name);
  bool served = false;
  // The first row that knows the name serves the call, and later rows are not tried.
  for (int index : RowsOfEndpoint(code)) {
    if (AccessLocalValue(m_table[static_cast<size_t>(index)], key, text, set)) {
      served = true;
      break;
    }
  }
  if (!served) return -1;
  if (set) {
    // The rebuild has to come before the save, because the file is written from m_endpoints and
    // would otherwise hold the old value. The call answers 0 even if the save fails, since the
    // value is already in m_table.
    BuildFromTables();
    WriteDefaultProfileXml();
    return 0;
  }
  // The caller zero-filled the buffer; the text stays inside it with its terminator.
  const size_t units = std::min(text.size(), static_cast<size_t>(std::max(capacity / 2 - 1, 0)));
  std::memcpy(value, text.data(), units * sizeof(char16_t));
  return 0;
}
