/*
 * Loads profile documents into records, compares them with the driver's live values, and shows one
 * button per profile with the matching one checked. Files are found by pattern, and a button and
 * its record share one key, built by KeyOfPath from the file path. A document is walked in one of
 * two ways: collected into a ProfileRecord for later comparison, or applied to the driver property
 * by property. OnInitialize ties the panel together, and its order matters: lists are loaded, then
 * Layout decides which records are visible, then RefreshSelection looks for a match among the
 * visible and available ones. Clicks, driver changes and the add and delete dialogs all end by
 * changing m_strSelectedKey, which holds either a profile key or kUserDefineSelection.
 */
#include "panel/profiles/profile_panel_handler.h"

#include <cmath>
#include <cstring>

#include "panel/profiles/endpoint_words.h"
#include "panel/profiles/profile_dialog_handlers.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/main_handler.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/markup/rvl_elements.h"
#include "panel/ui/controls/skin_button.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/ui_helpers.h"
#include "platform/base/format.h"
#include "platform/win32/crt_numbers.h"
#include "platform/win32/error.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/files.h"
#include "platform/win32/find.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"

namespace {

// Two float values count as equal when they are less than this far apart: a recorded 0.50 matches
// a live 0.52 but not a live 0.54. ApplyProperty, ValueDiffers, FindChangedSetting and
// OnPropertyChanged share it, so that a value just applied is not reported as different because of
// rounding in the driver.
constexpr float kFloatTolerance = 0.03f;
// AddProfileButtons passes over this file name, so the template that user buttons are made from
// never becomes a button itself.
constexpr char16_t kButtonTemplate[] = u"UserDefineFormwork.rvl";
constexpr REGSAM kDolbyOpenAccess = 0x2001F;
constexpr REGSAM kDolbyCreateAccess = 0x2011F;

// Parsing stops at the first character that is not part of the number, and text without a number
// gives 0, so an empty attribute reads as 0 and "2.7" reads as 2 here but as 2.7 in ToFloat.
LONG ToLong(const std::u16string& text) { return ucrt::wcstol(text.c_str(), nullptr, 10); }
float ToFloat(const std::u16string& text) { return static_cast<float>(ucrt::wcstod(text.c_str(), nullptr)); }

// File name without folder and extension. A point counts only when it stands after the last
// backslash, so "a.b\Game" gives "Game" and "a\Game.v2.rvl" gives "Game.v2".
std::u16string BaseOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'\\');
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || dot < start) return path.substr(start);
  return path.substr(start, dot - start);
}

// The ".profile" twin of a markup path; empty for a path without ".".
std::u16string DocumentOf(const std::u16string& path) {
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos) return std::u16string();
  return path.substr(0, dot) + u".profile";
}

bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Without an application object the folder helpers below return empty strings, and IsVistaOrLater
// answers true.
CSungladeApp* App() { return GetSungladeApp(); }
std::u16string FactoryProfileFolder() { return App() ? App()->m_factoryProfileFolder : std::u16string(); }
std::u16string ModuleFolder() { return App() ? App()->m_moduleFolder : std::u16string(); }
std::u16string DataFolder() { return App() ? App()->m_dataFolder : std::u16string(); }
bool IsVistaOrLater() { return !App() || App()->IsVistaOrLater(); }

// True for the equaliser switch and for EQ_Slider1 to EQ_Slider10 exactly. The band is compared as
// text after the nine characters of the prefix, so "EQ_Slider11" and "EQ_Slider01" are refused.
bool IsEqualiserKey(const std::u16string& key) {
  if (key == u"Enable_EQ_GFX") return true;
  if (key.rfind(u"EQ_Slider", 0) != 0) return false;
  const std::u16string band = key.substr(9);
  for (int i = 1; i <= 10; ++i)
    if (band == (i < 10 ? std::u16string(1, static_cast<char16_t>(u'0' + i)) : std::u16string(u"10"))) return true;
  return false;
}

// The codes of a row's endpoint bits, in bit order.
template <typename Visit>
void ForEachMaskEndpoint(int32_t mask, Visit visit) {
  // Only the low eight bits are looked at. A mask of 0x05 calls visit twice, for the codes of 0x01
  // and 0x04.
  for (int32_t bit = 0x01; bit <= 0x80; bit <<= 1)
    if (mask & bit) visit(MaskToEndpointCode(bit));
}

// The keys end in "*" because KeyOfPath gives factory profiles that ending; a user profile named
// FPS has a key such as "Speaker_FPS" and does not select a row.
struct DolbyGenre {
  const char16_t* key;
  int32_t value;
  const char16_t* file;
};
constexpr DolbyGenre kDolbyGenres[] = {
    {u"Racing*", 3, u"Dolby\\DolbyRacing.profile"},
    {u"RTS*", 4, u"Dolby\\DolbyRTS.profile"},
    {u"Action RPG*", 5, u"Dolby\\DolbyAction RPG.profile"},
    {u"FPS*", 6, u"Dolby\\DolbyFPS.profile"},
};

// Opens each level of the path in turn, creating what is missing; the last level's handle, or null.
HKEY EnsureKeys(std::initializer_list<const char16_t*> levels) {
  // Each level is a full path below HKEY_LOCAL_MACHINE, so the handle of one level is not needed
  // to reach the next and is closed first. A level that fails does not stop the loop; the result
  // depends on the last level alone. The caller closes the returned handle.
  HKEY last = nullptr;
  for (const char16_t* level : levels) {
    if (last) RegCloseKey(last);
    last = nullptr;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, level, 0, kDolbyOpenAccess, &key) != ERROR_SUCCESS) {
      key = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, level, 0, nullptr, 0, kDolbyCreateAccess, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
        key = nullptr;
    }
    last = key;
  }
  return last;
}

}  // namespace

// The record owns the document reference that OnLoaded hands to it, and this is where that
// reference is given back. The root must stay alive as long as the record, since availability
// checks and clicks walk it again.
ProfileRecord::~ProfileRecord() {
  if (root) root->Release();
  root = nullptr;
}

CPanelProfileHandler::CPanelProfileHandler() : CBaseHandler(u"PanelProfile") { BuildKeyTable(); }

// The records are deleted, but the controls in m_buttons are only forgotten. They are children in
// the window tree; RemoveUserProfile is the one place here that destroys one.
CPanelProfileHandler::~CPanelProfileHandler() {
  for (auto& [key, record] : m_profiles) delete record;
  m_profiles.clear();
  m_buttons.clear();
}

// Rows with an empty key are left out, so that a property without a name cannot find a row.
void CPanelProfileHandler::BuildKeyTable() {
  for (const FeaturePropertyEntry& row : FeaturePropertyTable)
    if (row.key[0]) m_keyTable.emplace(row.key, row);
}

// An unknown key gives 0, and callers handle whatever is not kKindFloat as an integer or a switch.
int32_t CPanelProfileHandler::GetValueKind(const std::u16string& key) const {
  const auto found = m_keyTable.find(key);
  return found == m_keyTable.end() ? 0 : found->second.valueKind;
}

// Asked of the driver on each call rather than remembered, so the answer follows a change of the
// default device.
int CPanelProfileHandler::DefaultRenderCode() {
  IDriverInstance* driver = GetDriverInstance();
  return driver->EndpointTypeFromName(driver->GetDefaultRenderName());
}

ProfileRecord* CPanelProfileHandler::RecordOf(const std::u16string& key) {
  const auto found = m_profiles.find(key);
  return found == m_profiles.end() ? nullptr : found->second;
}

// Factory profiles become "name*", user profiles "folder_name": "default\FPS.rvl" gives "FPS*" and
// "Profile\Speaker\Night.rvl" gives "Speaker_Night". The extension is dropped, so the markup and
// its ".profile" twin give the same key, which is what joins a button to its record. A file name
// cannot contain "*", so the star tells the two groups apart wherever keys are sorted into factory
// and user profiles.
std::u16string CPanelProfileHandler::KeyOfPath(const std::u16string& path, BOOL bFactoryDefault) {
  const std::u16string base = BaseOf(path);
  if (bFactoryDefault) return base + u"*";
  const size_t slash = path.find_last_of(u'\\');
  const size_t previous = slash == std::u16string::npos || slash == 0 ? std::u16string::npos
                                                                        : path.find_last_of(u'\\', slash - 1);
  const size_t start = previous == std::u16string::npos ? 0 : previous + 1;
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : path.substr(start, slash - start);
  return folder + u"_" + base;
}

// ---- lists ----

void CPanelProfileHandler::LoadProfileLists(IRvlObject* parent, const RECT& rect) {
  // Loading happens once, and only when the driver has devices to offer. Until then the parent
  // control and the rectangle are kept, and OnInitialize tries again with them.
  IDriverInstance* driver = GetDriverInstance();
  if (m_nListsLoaded || !driver || driver->GetDeviceEntryCount() <= 0) {
    // The markup element lives only while its file is built; its control stays.
    m_pDeferredParent = parent ? parent->GetControl() : nullptr;
    m_rcDeferred = rect;
    return;
  }
  const std::u16string factory = FactoryProfileFolder();
  // Both flags are set here: the files need a document, and their keys get the star.
  AddProfileButtons(factory + u"default\\*.rvl", parent, rect, TRUE, TRUE);
  // Codes 1, 7 and 4 are the speaker, headphone and SPDIF outputs, the same three that
  // OnProfileButtonClicked maps to masks. An endpoint that is not present gets neither a folder
  // nor buttons.
  for (int code : {1, 7, 4}) {
    const std::u16string name = driver->EndpointNameFromType(code);
    if (!driver->IsEndpointPresent(name)) continue;
    const std::u16string folder = DataFolder() + u"Profile\\" + name + u"\\";
    // Creates the folder and its parents when missing; the result is ignored because a folder that
    // already exists is the usual case.
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    AddProfileButtons(folder + u"*.rvl", parent, rect, TRUE, FALSE);
  }
  // Markup directly in the factory folder belongs to no document. It gets kUserDefineKey, the
  // button that stands for settings matching no profile.
  AddProfileButtons(factory + u"*.rvl", parent, rect, FALSE, FALSE);
  // The cache holds what the device had, so that a later look finds what changed under the panel.
  for (const FeaturePropertyEntry& row : FeaturePropertyTable) {
    if (!row.key[0]) continue;
    ForEachMaskEndpoint(row.endpointMask, [&](int code) {
      if (!driver->IsFeatureSupported(driver->EndpointNameFromType(code) + row.feature)) return;
      // The value read into word is dropped; the call is made for what it leaves in the driver's
      // cache. FindChangedSetting later reads that cached value and sets it against the live one.
      int32_t word = 0;
      void* value = &word;
      if (row.valueKind == kKindShortType1)
        driver->GetPropertyOnEndpoint(code, row.key, &value, kValueSwitch, 2, nullptr, 0, 0, 1, 0);
      else if (row.valueKind == kKindFloat)
        driver->GetPropertyOnEndpoint(code, row.key, &value, kValueFloat, 4, nullptr, 0, 0, 1, 0);
      else
        driver->GetPropertyOnEndpoint(code, row.key, &value, kValueInteger, 4, nullptr, 0, 0, 1, 0);
    });
  }
  // The availability flag makes the next RefreshAvailability test each record, and the empty
  // selection makes RefreshSelection search for a match instead of keeping an older choice.
  m_nListsLoaded = 1;
  m_nRefreshAvailability = 1;
  m_strSelectedKey.clear();
}

void CPanelProfileHandler::AddProfileButtons(const std::u16string& pattern, IRvlObject* parent, const RECT& rect,
                                             BOOL bProfileList, BOOL bFactoryDefault) {
  // The paths are gathered first and the search handle is closed before any of them is parsed, so
  // the search does not stay open while controls are built and documents loaded.
  const size_t slash = pattern.find_last_of(u'\\');
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : pattern.substr(0, slash + 1);
  std::vector<std::u16string> paths;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = found.cFileName;
      // In a do-while loop, continue still runs the FindNextFileW condition, so skipping a file
      // moves on to the next one.
      if (name == kButtonTemplate) continue;
      const std::u16string path = folder + name;
      // A button without a document would have no record behind it, so markup lacking its twin is
      // left out of a profile list.
      if (bProfileList && !FileExists(DocumentOf(path))) continue;
      paths.push_back(path);
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  // While the panel's own markup is being built, the controller doing that work is used; later the
  // application's controller takes its place.
  IRvlController* controller = CRvlController::Building();
  if (!controller && App()) controller = App()->m_pRvlController;
  for (const std::u16string& path : paths) {
    // Without a parent or a controller no button is made, but the document below is still loaded,
    // so the records exist even when nothing can be shown.
    if (parent && controller) {
      if (CRvlCanvas* canvas = CRvlCanvas::CreateInstance(parent)) {
        IxSkinObject* built = controller->ParseInto(path, canvas, &rect);
        canvas->Release();
        if (auto* control = dynamic_cast<CxSkinCtrl*>(built)) {
          const std::u16string key = bProfileList ? KeyOfPath(path, bFactoryDefault) : std::u16string(kUserDefineKey);
          // The key is also the control's name. OnButtonClick finds the clicked button by it, and
          // Layout finds the record by it.
          control->SetName(key);
          m_buttons.emplace(key, control);
        }
      }
    }
    if (bProfileList) {
      const std::u16string document = DocumentOf(path);
      if (!document.empty()) LoadProfileFile(document, bFactoryDefault);
    }
  }
}

void CPanelProfileHandler::LoadProfileFile(const std::u16string& path, BOOL bFactoryDefault) {
  // The profile control is a shared instance whose listener is set again before each load.
  // OnLoaded takes the key from m_strPendingKey, so the key must be set before Load, and OnLoaded
  // has to be called within Load, because the key is cleared right after it. The clearing also
  // covers a load that failed.
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!profiles) return;
  profiles->SetListener(this);
  m_strPendingKey = KeyOfPath(path, bFactoryDefault);
  profiles->Load(path);
  m_strPendingKey.clear();
}

// Takes over the reference to root. For the factory defaults it applies the document at once and
// releases it; otherwise the new record keeps it.
void CPanelProfileHandler::OnLoaded(IXmlObject* root) {
  if (!root) return;
  if (m_nFactoryDefault) {
    m_nFactoryDefault = 0;
    // The walk writes just the properties the document contains. Switching the effects off on all
    // eight endpoint bits first keeps an effect the document does not mention from staying on.
    SwitchEffectsOff(0xFF);
    WalkProfile(root, kWalkApply, nullptr);
    root->Release();
    return;
  }
  // Loading a document whose key is already known replaces the record, as happens when a user
  // saves again under an existing name. The old one is deleted first because the map holds plain
  // pointers.
  if (ProfileRecord* old = RecordOf(m_strPendingKey)) {
    delete old;
    m_profiles.erase(m_strPendingKey);
  }
  auto* record = new ProfileRecord(root);
  // The order matters: CompleteProfile adds only switches that are still absent, so the document's
  // own values must be collected before it runs.
  WalkProfile(root, kWalkCollect, record);
  CompleteProfile(record);
  m_profiles[m_strPendingKey] = record;
  m_strPendingKey.clear();
}

BOOL CPanelProfileHandler::LoadFactoryDefault() {
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!profiles) return 0;
  // The flag tells OnLoaded to apply instead of collect. It is cleared again after Load as well,
  // because OnLoaded does not run for a failed load and the next ordinary profile would otherwise
  // be written to the driver.
  m_nFactoryDefault = 1;
  profiles->SetListener(this);
  const int result = profiles->Load(ModuleFolder() + u"FactoryDefault.xml");
  m_nFactoryDefault = 0;
  return result ? TRUE : FALSE;
}

// Writes 0 to the rows flagged kFeatureSwitch, on those endpoints that are both in the row's mask
// and in the given one. With a row mask of 0x05 and a mask of 0x04 only the endpoint of 0x04 is
// written. Write failures are ignored.
void CPanelProfileHandler::SwitchEffectsOff(int32_t mask) {
  IDriverInstance* driver = GetDriverInstance();
  for (const FeaturePropertyEntry& row : FeaturePropertyTable) {
    if (!(row.flags & kFeatureSwitch)) continue;
    ForEachMaskEndpoint(row.endpointMask & mask, [&](int code) {
      int32_t zero = 0;
      driver->SetPropertyOnEndpoint(code, row.key, &zero, kValueInteger, 4, nullptr, 0, 0);
    });
  }
}

// ---- walks ----

void CPanelProfileHandler::StoreEndpointAttribute(const std::u16string& name, const std::u16string& value) {
  if (name == u"Name") m_endpointName = value;
  else if (name == u"DataFlow") m_endpointDataFlow = value;
}

// Attributes arrive one at a time, so they are kept in members until the element's last one has
// been seen. Unknown attribute names are ignored.
void CPanelProfileHandler::StorePropertyAttribute(const std::u16string& name, const std::u16string& value) {
  if (name == u"Name") m_propName = value;
  else if (name == u"Value") m_propValue = value;
  else if (name == u"UIName") m_propUIName = value;
  else if (name == u"ValueType") m_propValueType = value;
  else if (name == u"Args") m_propArgs = value;
  else if (name == u"ArgsType") m_propArgsType = value;
}

void CPanelProfileHandler::ClearEndpointAttributes() {
  m_endpointName.clear();
  m_endpointDataFlow.clear();
}

void CPanelProfileHandler::ClearPropertyAttributes() {
  m_propName.clear();
  m_propValue.clear();
  m_propUIName.clear();
  m_propValueType.clear();
  m_propArgs.clear();
  m_propArgsType.clear();
}

// Goes through the children depth first. The endpoint's attributes stay in members while its
// descendants are visited, so a Property at any depth below an Endpoint is handled with that
// endpoint's name and data flow.
int CPanelProfileHandler::WalkProfile(IXmlObject* element, int mode, ProfileRecord* record) {
  if (!element) return 1;
  for (int i = 0; i < element->GetChildCount(); ++i) {
    IXmlObject* child = element->GetChild(i);
    if (!child) continue;
    const std::u16string name = child->GetName();
    // Cleared at each new Endpoint, so that one without a DataFlow does not inherit it from the
    // endpoint before.
    if (name == u"Endpoint") {
      ClearEndpointAttributes();
      ClearPropertyAttributes();
    }
    const int count = child->GetAttributeCount();
    for (int a = 0; a < count; ++a) {
      std::u16string attribute, value;
      child->GetAttributeAt(attribute, value, a);
      if (name == u"Endpoint") {
        StoreEndpointAttribute(attribute, value);
        // The record gets one endpoint code: "SPDIF" in the name gives 4, "Headphone" gives 7,
        // anything else 1. With several Endpoint elements the last one decides. Layout and
        // CollectUserProfileKeys use this code to show user profiles on their own endpoint.
        if (mode == kWalkCollect && record && attribute == u"Name") {
          if (value.find(u"SPDIF") != std::u16string::npos) record->endpointCode = 4;
          else if (value.find(u"Headphone") != std::u16string::npos) record->endpointCode = 7;
          else record->endpointCode = 1;
        }
      } else if (name == u"Property") {
        StorePropertyAttribute(attribute, value);
        // The property is complete only at its last attribute, whatever their order in the
        // document. One without attributes is not handled.
        if (a == count - 1) {
          if (mode == kWalkApply) ApplyProperty();
          else if (mode == kWalkCollect) CollectProperty(record);
        }
      }
    }
    ClearPropertyAttributes();
    if (child->GetChildCount() > 0) WalkProfile(child, mode, record);
  }
  return 1;
}

// Like WalkProfile in apply mode, but restricted to the default render endpoint, so choosing a
// profile leaves the settings of the other endpoints alone.
int CPanelProfileHandler::WalkProfileForEndpoint(IXmlObject* element) {
  if (!element) return 1;
  const std::u16string defaultRender = GetDriverInstance()->GetDefaultRenderName();
  for (int i = 0; i < element->GetChildCount(); ++i) {
    IXmlObject* child = element->GetChild(i);
    if (!child) continue;
    const std::u16string name = child->GetName();
    if (name == u"Endpoint") {
      ClearEndpointAttributes();
      ClearPropertyAttributes();
    }
    bool skip = false;
    const int count = child->GetAttributeCount();
    for (int a = 0; a < count && !skip; ++a) {
      std::u16string attribute, value;
      child->GetAttributeAt(attribute, value, a);
      if (name == u"Endpoint") {
        StoreEndpointAttribute(attribute, value);
        // The document and the driver use different words for an endpoint: "Speakers" stands for
        // the driver's "Speaker". An unknown word becomes empty and so does not match a named
        // endpoint.
        const std::u16string mapped = value == u"Speakers"    ? u"Speaker"
                                      : value == u"Headphone" ? u"HeadPhone"
                                      : value == u"SPDIF"     ? u"SPDIFOut"
                                                              : u"";
        // A foreign endpoint ends the attribute loop and is not descended into, so none of its
        // properties reach ApplyProperty. Elements that are not endpoints, such as wrappers, are
        // still walked.
        if (attribute == u"Name" && mapped != defaultRender) skip = true;
      } else if (name == u"Property") {
        StorePropertyAttribute(attribute, value);
        if (a == count - 1) ApplyProperty();
      }
    }
    ClearPropertyAttributes();
    if (!skip && child->GetChildCount() > 0) WalkProfileForEndpoint(child);
  }
  return 1;
}

// Writes the property held in the members, but only when the driver's value differs or cannot be
// read, so settings that already fit cause no write. The UIName serves as the key when Name is
// empty. Returns 0 when nothing had to be written.
int CPanelProfileHandler::ApplyProperty() {
  IDriverInstance* driver = GetDriverInstance();
  const int code = EndpointCodeFromWords(m_endpointName, m_endpointDataFlow);
  const std::u16string key = m_propName.empty() ? m_propUIName : m_propName;
  if (GetValueKind(key) == kKindFloat) {
    const float wanted = ToFloat(m_propValue);
    float current = 0;
    void* value = &current;
    // Volume is kept per channel. The channel number comes from Args and goes to the driver with
    // both the read and the write.
    if (key == u"VolumeControl" || key == u"AAVolumeControl") {
      int32_t channel = static_cast<int32_t>(ToLong(m_propArgs));
      void* args = &channel;
      const int read =
          driver->GetPropertyOnEndpoint(code, key.c_str(), &value, kValueFloat, 4, &args, kValueInteger, 4, 0, 0);
      if (read == kResultOk && std::fabs(current - wanted) < kFloatTolerance) return 0;
      // The read was given a pointer to channel through args, so the number is set again before it
      // is used for the write.
      channel = static_cast<int32_t>(ToLong(m_propArgs));
      return driver->SetPropertyOnEndpoint(code, key.c_str(), &wanted, kValueFloat, 4, &channel, kValueInteger, 4);
    }
    const int read = driver->GetPropertyOnEndpoint(code, key.c_str(), &value, kValueFloat, 4, nullptr, 0, 0, 1, 0);
    if (read == kResultOk && std::fabs(current - wanted) < kFloatTolerance) return 0;
    return driver->SetPropertyOnEndpoint(code, key.c_str(), &wanted, kValueFloat, 4, nullptr, 0, 0);
  }
  const int32_t wanted = static_cast<int32_t>(ToLong(m_propValue));
  int32_t current = 0;
  void* value = &current;
  const int read = driver->GetPropertyOnEndpoint(code, key.c_str(), &value, kValueInteger, 4, nullptr, 0, 0, 1, 0);
  if (read == kResultOk && current == wanted) return 0;
  if (key != u"DefaultDeviceControl")
    return driver->SetPropertyOnEndpoint(code, key.c_str(), &wanted, kValueInteger, 4, nullptr, 0, 0);
  // Making a device the default needs an argument that tells the direction: 0 for the capture
  // codes listed here, 1 for the others. The host is then told that the device list changed,
  // whatever the write returned.
  const bool capture = code == 3 || code == 5 || code == 8 || code == 10 || code == 1004;
  const int32_t argument = capture ? 0 : 1;
  const int result = driver->SetPropertyOnEndpoint(code, key.c_str(), &wanted, kValueInteger, 4, &argument,
                                                   kValueSwitch, 4);
  PostToHost(kMsgDeviceListChanged, 0);
  return result;
}

// Works on the attribute members, so it gives a useful answer only once the property's last
// attribute has been stored.
BOOL CPanelProfileHandler::IsProfileSetting() {
  const std::u16string key = m_propName.empty() ? m_propUIName : m_propName;
  const auto found = m_keyTable.find(key);
  return found != m_keyTable.end() && (found->second.flags & kProfileSetting) ? TRUE : FALSE;
}

// FALSE only when the parent setting is recorded for the same endpoint with the text "0". With an
// effect recorded as off, its detail values mean nothing and must not spoil a match. A parent that
// is missing, or that follows its child in the document, counts as in force.
BOOL CPanelProfileHandler::IsParentInForce(ProfileRecord* record, const std::u16string& endpoint,
                                           const std::u16string& key) {
  const auto row = m_keyTable.find(key);
  if (row == m_keyTable.end() || !row->second.parentKey[0]) return TRUE;
  if (!record || !(row->second.flags & kProfileSetting)) return TRUE;
  const auto parent = record->properties.find(endpoint + u"." + row->second.parentKey);
  if (parent == record->properties.end()) return TRUE;
  return parent->second.valueText == u"0" ? FALSE : TRUE;
}

void CPanelProfileHandler::CollectProperty(ProfileRecord* record) {
  if (!record || !IsProfileSetting()) return;
  const std::u16string key = m_propName.empty() ? m_propUIName : m_propName;
  const int code = EndpointCodeFromWords(m_endpointName, m_endpointDataFlow);
  const std::u16string endpoint = GetDriverInstance()->EndpointNameFromType(code);
  const std::u16string qualified = endpoint + u"." + key;
  // emplace does not replace an existing entry, so the old one is erased first and the last value
  // in the document wins. Names have the form "Speaker.Enable_EQ_GFX": endpoint, point, key.
  record->properties.erase(qualified);
  ProfileValue value;
  // When the parent is off the value is still recorded, but comparisons pass over it.
  value.compareFlag = IsParentInForce(record, endpoint, key);
  value.valueKind = GetValueKind(key);
  value.valueText = m_propValue;
  value.endpointCode = code;
  record->properties.emplace(qualified, value);
}

// Adds each supported switch that the document leaves out, with the value 0. A click on the
// profile turns these effects off, so a device with one of them on must not count as matching.
// Without these entries the extra effect would go unnoticed.
void CPanelProfileHandler::CompleteProfile(ProfileRecord* record) {
  if (!record) return;
  IDriverInstance* driver = GetDriverInstance();
  for (const FeaturePropertyEntry& row : FeaturePropertyTable) {
    if (!(row.flags & kFeatureSwitch)) continue;
    ForEachMaskEndpoint(row.endpointMask, [&](int code) {
      const std::u16string name = driver->EndpointNameFromType(code);
      if (!driver->IsFeatureSupported(name + row.feature)) return;
      const std::u16string qualified = name + u"." + row.key;
      if (record->properties.count(qualified)) return;
      ProfileValue value;
      value.valueText = u"0";
      value.compareFlag = 1;
      value.valueKind = GetValueKind(row.key);
      value.endpointCode = code;
      record->properties.emplace(qualified, value);
    });
  }
}

// ---- matching ----

BOOL CPanelProfileHandler::ValueDiffers(const std::u16string& qualifiedName, const ProfileValue& value,
                                        BOOL asInteger) {
  // Compares one recorded value with the live one. A float that cannot be read counts as no
  // difference, and so does an unreadable integer, except for a switch recorded as 1: the profile
  // wants an effect that the device cannot report as on. asInteger forces the integer path even
  // for a float kind.
  IDriverInstance* driver = GetDriverInstance();
  const size_t dot = qualifiedName.find(u'.');
  const std::u16string key = dot == std::u16string::npos ? qualifiedName : qualifiedName.substr(dot + 1);
  const int code = driver->EndpointTypeFromPrefix(qualifiedName);
  if (value.valueKind == kKindFloat && !asInteger) {
    float current = 0;
    void* buffer = &current;
    if (driver->GetPropertyOnEndpoint(code, key.c_str(), &buffer, kValueFloat, 4, nullptr, 0, 0, 0, 0) != kResultOk)
      return FALSE;
    return std::fabs(current - ToFloat(value.valueText)) >= kFloatTolerance ? TRUE : FALSE;
  }
  const int32_t recorded = static_cast<int32_t>(ToLong(value.valueText));
  int32_t current = 0;
  void* buffer = &current;
  if (driver->GetPropertyOnEndpoint(code, key.c_str(), &buffer, kValueInteger, 4, nullptr, 0, 0, 0, 0) != kResultOk) {
    const auto row = m_keyTable.find(key);
    const bool isSwitch = row != m_keyTable.end() && (row->second.flags & kFeatureSwitch);
    return isSwitch && recorded == 1 ? TRUE : FALSE;
  }
  return current != recorded ? TRUE : FALSE;
}

// Checks only values of the default render endpoint that take part in comparison; a profile with
// none of them matches. It relies on the visible flag from Layout and the available flag from
// RefreshAvailability, so both must have run for the answer to be current.
BOOL CPanelProfileHandler::ProfileMatchesCurrent(ProfileRecord* record) {
  if (!record || !record->visible || !record->available) return FALSE;
  IDriverInstance* driver = GetDriverInstance();
  const int current = DefaultRenderCode();
  const bool vista = IsVistaOrLater();
  for (const auto& [name, value] : record->properties) {
    if (!value.compareFlag) continue;
    if (driver->EndpointTypeFromPrefix(name) != current) continue;
    const std::u16string key = name.substr(name.find(u'.') + 1);
    // On Vista or later, equaliser values do not decide a match. On older systems they are
    // compared as whole numbers.
    if (IsEqualiserKey(key)) {
      if (vista) continue;
      if (ValueDiffers(name, value, TRUE)) return FALSE;
      continue;
    }
    // Where the device lacks this feature the control is expected to be 0, whatever the profile
    // recorded, so a profile that asks for it can still match.
    if (key == u"DolbyPCEEv4Control" && !driver->IsFeatureSupported(u"DolbyPCEEv4")) {
      ProfileValue off = value;
      off.valueText = u"0";
      if (ValueDiffers(name, off, FALSE)) return FALSE;
      continue;
    }
    if (ValueDiffers(name, value, FALSE)) return FALSE;
  }
  return TRUE;
}

// The first match in the map's order wins when several profiles hold the same values. Without a
// match the user-defined state is selected.
std::u16string CPanelProfileHandler::FindFirstMatchingProfile() {
  for (const auto& [key, record] : m_profiles)
    if (record && ProfileMatchesCurrent(record)) return key;
  return kUserDefineSelection;
}

// The result is 0 when a profile matches and 1 when none does; ShowAddDialog waits for the 1.
// Unlike ProfileMatchesCurrent it also compares the equaliser values, so settings that differ from
// a profile only in the equaliser can be saved as a new one.
int CPanelProfileHandler::FindMatchingProfile() {
  IDriverInstance* driver = GetDriverInstance();
  const std::u16string defaultRender = driver->GetDefaultRenderName();
  const int current = driver->EndpointTypeFromPrefix(defaultRender);
  for (const auto& [key, record] : m_profiles) {
    if (!record || !record->visible || !record->available) continue;
    if (record->endpointCode != 0 && record->endpointCode != current) continue;
    bool differs = false;
    for (const auto& [name, value] : record->properties) {
      if (!value.compareFlag || name.find(defaultRender) == std::u16string::npos) continue;
      if (ValueDiffers(name, value, FALSE)) {
        differs = true;
        break;
      }
    }
    if (!differs) return 0;
  }
  return 1;
}

BOOL CPanelProfileHandler::FindChangedSetting(std::u16string* name) {
  IDriverInstance* driver = GetDriverInstance();
  // Returns at the first difference between a live value and the one the driver remembers. The
  // name is written only when TRUE is returned, and the caller may pass null for it.
  for (const FeaturePropertyEntry& row : FeaturePropertyTable) {
    if (!(row.flags & kProfileSetting)) continue;
    for (int32_t bit = 0x01; bit <= 0x80; bit <<= 1) {
      if (!(row.endpointMask & bit)) continue;
      const int code = MaskToEndpointCode(bit);
      const std::u16string endpoint = driver->EndpointNameFromType(code);
      if (!driver->IsFeatureSupported(endpoint + row.feature)) continue;
      // Both buffers are 32 bits wide and start at zero. They are read as a float, a 16-bit or a
      // 32-bit value according to the row's kind, and memcpy reinterprets the bytes without
      // breaking the aliasing rules.
      int32_t live = 0, cached = 0;
      void* liveBuffer = &live;
      void* cachedBuffer = &cached;
      const int type = row.valueKind == kKindFloat ? kValueFloat
                       : row.valueKind == kKindShortType1 ? kValueSwitch
                                                           : kValueInteger;
      const int size = row.valueKind == kKindShortType1 ? 2 : 4;
      // A value that cannot be read now, or was never remembered, shows no change.
      if (driver->GetPropertyOnEndpoint(code, row.key, &liveBuffer, type, size, nullptr, 0, 0, 0, 0) != kResultOk)
        continue;
      if (driver->GetPropertyOnEndpoint(code, row.key, &cachedBuffer, type, size, nullptr, 0, 0, 0, 1) != kResultOk)
        continue;
      bool differs = false;
      if (row.valueKind == kKindFloat) {
        float a = 0, b = 0;
        std::memcpy(&a, &live, 4);
        std::memcpy(&b, &cached, 4);
        differs = std::fabs(a - b) >= kFloatTolerance;
      } else if (row.valueKind == kKindShortType1) {
        int16_t a = 0, b = 0;
        std::memcpy(&a, &live, 2);
        std::memcpy(&b, &cached, 2);
        differs = a != b;
      } else {
        differs = live != cached;
      }
      if (differs) {
        if (name) *name = endpoint + u"." + row.key;
        return TRUE;
      }
    }
  }
  return FALSE;
}

// Does its work once per request: LoadProfileLists sets the flag and it is cleared at the end. A
// profile the device cannot use keeps its button, but the button is disabled.
void CPanelProfileHandler::RefreshAvailability() {
  if (!m_nRefreshAvailability) return;
  for (auto& [key, record] : m_profiles) {
    if (!record) continue;
    record->available = IsProfileAvailable(record->root);
    const auto button = m_buttons.find(key);
    if (button != m_buttons.end() && button->second) button->second->EnableWindow(record->available, FALSE);
  }
  m_nRefreshAvailability = 0;
}

// ---- panel ----

void CPanelProfileHandler::OnPanelScroll(BOOL bVertical, int pos) {
  EnableControl(u"ScrollLeft", TRUE);
  EnableControl(u"ScrollRight", TRUE);
}

// The left button works once the list is scrolled away from 0, the right one until the end is
// reached. With a range of 300, position 0 allows only the right button and position 300 only the
// left.
BOOL CPanelProfileHandler::IsControlEnabled(const std::u16string& name) {
  if (name != u"ScrollLeft" && name != u"ScrollRight") return TRUE;
  auto* list = dynamic_cast<CxSkinPanel*>(FindControl(u"PanelProfileList"));
  if (!list) return TRUE;
  if (name == u"ScrollLeft") return list->GetScrollPos(FALSE) != 0 ? TRUE : FALSE;
  return list->GetScrollPos(FALSE) < list->GetScrollRange(FALSE) ? TRUE : FALSE;
}

// Places the buttons in three passes: factory profiles, user profiles of the default render
// endpoint, and the user-defined button last. It also sets each record's visible flag, which the
// matching methods need.
void CPanelProfileHandler::Layout() {
  auto* list = dynamic_cast<CxSkinPanel*>(FindControl(u"PanelProfileList"));
  if (!list) return;
  const int step = list->GetPageSize(FALSE);
  const int x0 = -list->GetScrollPos(FALSE);
  int n = 0;
  const int defaultRender = DefaultRenderCode();
  // Only placed buttons advance n, so hidden ones leave no gap. With a step of 100 and the list
  // scrolled by 50, the third placed button (n = 2) lands at x = 150.
  auto place = [&](CxSkinCtrl* button) {
    const RECT r = button->GetRect();
    button->SetPos(x0 + n * step, r.top);
    ++n;
  };
  for (const auto& [key, button] : m_buttons) {
    if (!button || key.find(u'*') == std::u16string::npos) continue;
    ProfileRecord* record = RecordOf(button->GetName());
    if (!record) {
      button->SetVisible(FALSE, FALSE);
    } else if (IsProfileAvailable(record->root)) {
      button->SetVisible(TRUE, FALSE);
      record->visible = 1;
      place(button);
    } else {
      button->SetVisible(FALSE, FALSE);
      record->visible = 0;
    }
  }
  for (const auto& [key, button] : m_buttons) {
    if (!button || key.find(u'*') != std::u16string::npos || key == kUserDefineKey) continue;
    ProfileRecord* record = RecordOf(button->GetName());
    // User profiles are stored per endpoint, so changing the default device swaps which of them
    // are shown.
    if (record && record->endpointCode == defaultRender) {
      button->SetVisible(TRUE, FALSE);
      record->visible = 1;
      place(button);
    } else {
      button->SetVisible(FALSE, FALSE);
      if (record) record->visible = 0;
    }
  }
  const auto user = m_buttons.find(kUserDefineKey);
  if (user != m_buttons.end() && user->second) place(user->second);
}

void CPanelProfileHandler::OnInitialize() {
  if (!m_nListsLoaded) {
    // The deferred parent is a control, so a new canvas is wrapped around it for the loader and
    // released afterwards. With no deferred parent, the loader reads the documents without making
    // buttons.
    CRvlCanvas* parent = m_pDeferredParent ? new CRvlCanvas(m_pDeferredParent) : nullptr;
    LoadProfileLists(parent, m_rcDeferred);
    if (parent) parent->Release();
  }
  Layout();
  if (auto* list = dynamic_cast<CxSkinPanel*>(FindControl(u"PanelProfileList"))) {
    bool any = false;
    RECT leftmost{}, rightmost{};
    for (const auto& [key, button] : m_buttons) {
      if (!button) continue;
      // Hidden profiles keep old positions and would distort the width. The user-defined button
      // has no record and is counted.
      if (ProfileRecord* record = RecordOf(key); record && !record->visible) continue;
      const RECT r = button->GetRect();
      if (!any || r.left < leftmost.left) leftmost = r;
      if (!any || r.left > rightmost.left) rightmost = r;
      any = true;
    }
    if (any) {
      const RECT panel = list->GetClientRect();
      const int width = panel.right - panel.left;
      // The range is what sticks out beyond the panel: buttons from 0 to 700 in a panel 500 wide
      // can be scrolled by 200.
      list->SetScrollRange((rightmost.right - leftmost.left) - width, FALSE);
      if (rightmost.right < width) list->SetScrollPos(0, FALSE, FALSE);
    }
  }
  EnableControl(u"ScrollLeft", FALSE);
  EnableControl(u"ScrollRight", FALSE);
  // Comes after Layout because matching passes over records that are not visible.
  RefreshSelection(FALSE);
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

// Searches for a match only when no selection is held. A key set beforehand, as after adding a
// profile, is kept and just shown.
void CPanelProfileHandler::RefreshSelection(BOOL bRedraw) {
  const auto user = m_buttons.find(kUserDefineKey);
  auto* userButton = user == m_buttons.end() ? nullptr : dynamic_cast<CxSkinCheckbox*>(user->second);
  // A click on it never checks it; only the match below does.
  if (userButton) userButton->SetToggleOnClick(FALSE);
  if (m_strSelectedKey.empty()) {
    // Must come before the search, since a record that is not available cannot match.
    RefreshAvailability();
    m_strSelectedKey = FindFirstMatchingProfile();
  }
  CxSkinCtrl* checked = nullptr;
  if (m_strSelectedKey == kUserDefineSelection) {
    checked = userButton;
  } else {
    const auto found = m_buttons.find(m_strSelectedKey);
    if (found != m_buttons.end()) checked = found->second;
  }
  if (auto* radio = dynamic_cast<CxSkinRadioButton*>(checked)) radio->SelectInGroup(bRedraw);
  if (bRedraw && m_pWindow) m_pWindow->Invalidate(TRUE);
}

void CPanelProfileHandler::ResetSelection() {
  ClearSelection();
  OnInitialize();
}

BOOL CPanelProfileHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"ScrollLeft" || name == u"ScrollRight") {
    if (auto* list = dynamic_cast<CxSkinPanel*>(FindControl(u"PanelProfileList"))) {
      if (name == u"ScrollLeft") list->ScrollBack(FALSE);
      else list->ScrollForward(FALSE);
      EnableControl(u"ScrollLeft", TRUE);
      EnableControl(u"ScrollRight", TRUE);
    }
    return TRUE;
  }
  const auto mapped = m_buttons.find(name);
  // The mapped pointer is used only when the panel still finds the same control under that name.
  if (mapped != m_buttons.end() && mapped->second && FindControl(name) == mapped->second) {
    OnProfileButtonClicked(name);
    return TRUE;
  }
  if (name == u"AddProfile") {
    ShowAddDialog();
    return TRUE;
  }
  if (name == u"DeleteProfile") {
    ShowDeleteDialog();
    return TRUE;
  }
  return FALSE;
}

// Returns TRUE for a known profile even if it is already selected; in that case nothing is written
// to the driver.
BOOL CPanelProfileHandler::OnProfileButtonClicked(std::u16string key) {
  if (m_profiles.empty() || key == kUserDefineKey) return FALSE;
  ProfileRecord* record = RecordOf(key);
  if (!record) return FALSE;
  if (key != m_strSelectedKey) {
    auto* main = dynamic_cast<CMainHandler*>(GetMainHandler());
    if (main) main->StopAllTests();
    IDriverInstance* driver = GetDriverInstance();
    const int code = driver->EndpointTypeFromName(driver->GetDefaultRenderName());
    // Maps the default endpoint to its mask. Any other endpoint gives 0, and then no effects are
    // switched off.
    const int32_t mask = code == 1 ? kMaskSpeaker : code == 7 ? kMaskHeadPhone : code == 4 ? kMaskSPDIFOut : 0;
    if (mask) SwitchEffectsOff(mask);
    Sleep(50);
    // The effects were switched off first, so those the profile does not mention stay off. The
    // pause lies between the two groups of writes.
    WalkProfileForEndpoint(record->root);
    if (main) {
      main->OnInitialize();
      main->UpdateCurrentEndpoint();
    }
    // Stored after the main handler has been refreshed, so the clicked profile stands even if that
    // refresh changed the selection.
    m_strSelectedKey = key;
    if (driver->IsFeatureSupported(u"DolbyPCEEv4")) {
      for (const DolbyGenre& genre : kDolbyGenres)
        if (key == genre.key) {
          ApplyDolbyGameProfile(key);
          break;
        }
    }
  }
  return TRUE;
}

// Keeps the selection in step when one setting changes, named like "Speaker.EQ_Slider1". Returns
// TRUE when the selected key has changed and the buttons need a refresh. Names without an endpoint
// part and changes on other endpoints are ignored.
BOOL CPanelProfileHandler::OnPropertyChanged(const std::u16string& name) {
  const size_t dot = name.find(u'.');
  if (name.empty() || dot == std::u16string::npos || dot == 0) return FALSE;
  const std::u16string key = name.substr(dot + 1);
  IDriverInstance* driver = GetDriverInstance();
  const int code = driver->EndpointTypeFromPrefix(name);
  if (code != DefaultRenderCode()) return FALSE;
  const bool isFloat = GetValueKind(key) == kKindFloat;
  int32_t word = 0;
  void* buffer = &word;
  driver->GetPropertyOnEndpoint(code, key.c_str(), &buffer, isFloat ? kValueFloat : kValueInteger, 4, nullptr, 0, 0,
                                0, 0);
  float asFloat = 0;
  // The driver wrote the float's bytes into word, so they are copied out rather than converted.
  std::memcpy(&asFloat, &word, 4);
  auto equalsNew = [&](const ProfileValue& value) {
    if (isFloat) return FloatNearlyEqual(ToFloat(value.valueText), asFloat, kFloatTolerance) != FALSE;
    return static_cast<int32_t>(ToLong(value.valueText)) == word;
  };
  const std::u16string previous = m_strSelectedKey;
  // The selection stays when the selected profile does not compare this setting or already holds
  // the new value. In the user-defined state a profile may have come to match, so the search below
  // runs directly.
  if (previous != kUserDefineSelection) {
    if (ProfileRecord* selected = RecordOf(previous)) {
      const auto found = selected->properties.find(name);
      if (found == selected->properties.end() || !found->second.compareFlag) return FALSE;
      if (equalsNew(found->second)) return FALSE;
    }
  }
  bool matched = false;
  for (const auto& [profileKey, record] : m_profiles) {
    if (profileKey == previous || !record) continue;
    const auto found = record->properties.find(name);
    // The single changed value is tested first because it costs no driver call; only profiles that
    // pass are compared in full.
    if (found == record->properties.end() || !found->second.compareFlag || !equalsNew(found->second)) continue;
    if (!ProfileMatchesCurrent(record)) continue;
    m_strSelectedKey = profileKey;
    matched = true;
    break;
  }
  // Reads once more with the ninth argument set, as LoadProfileLists does, so that the driver
  // remembers the new value.
  driver->GetPropertyOnEndpoint(code, key.c_str(), &buffer, isFloat ? kValueFloat : kValueSwitch, 4, nullptr, 0, 0, 1,
                                0);
  if (matched) return TRUE;
  m_strSelectedKey = kUserDefineSelection;
  return m_strSelectedKey != previous ? TRUE : FALSE;
}

// User profiles are the keys without a star, apart from the user-defined button's. The keys are
// appended to what the vector already holds.
void CPanelProfileHandler::CollectUserProfileKeys(std::vector<std::u16string>& keys, BOOL bSameEndpointOnly) {
  const int32_t mask = EndpointCodeToMask(DefaultRenderCode());
  for (const auto& [key, record] : m_profiles) {
    if (!record || key.find(u'*') != std::u16string::npos || key == kUserDefineKey) continue;
    if (bSameEndpointOnly && EndpointCodeToMask(record->endpointCode) != mask) continue;
    keys.push_back(key);
  }
}

// ---- adding and deleting user profiles ----

namespace {

// The text and title are names of language strings, looked up here. Without an application object
// the answer is IDCANCEL.
int PanelMessage(CLayerWnd* element, const char16_t* text, const char16_t* title, UINT type) {
  CSungladeApp* app = App();
  if (!app) return IDCANCEL;
  CWnd* host = element ? element->GetHostWnd() : nullptr;
  return app->ShowMessageBox(host ? host->m_hWnd : nullptr, app->GetLanguageString(text),
                             app->GetLanguageString(title), type);
}

std::u16string SkinFolder() { return App() ? App()->m_skinFolder : std::u16string(); }

}  // namespace

BOOL CPanelProfileHandler::ShowAddDialog() {
  // The limit counts the user profiles of all endpoints together: with four a new one may be
  // added, with five the warning appears.
  std::vector<std::u16string> keys;
  CollectUserProfileKeys(keys, FALSE);
  if (keys.size() >= 5) {
    PanelMessage(m_pWindow, u"ml_PanelProfile_ProfileNumberLimit", u"ml_DialogMsgBox_Warning", 48);
    return FALSE;
  }
  const auto user = m_buttons.find(kUserDefineKey);
  auto* userButton = user == m_buttons.end() ? nullptr : dynamic_cast<CxSkinButton*>(user->second);
  // Saving makes sense only in the user-defined state and when no shown profile already holds
  // these values; otherwise the dialog would produce a duplicate.
  if (userButton && userButton->GetCheck() && FindMatchingProfile() == 1) {
    RunAddDialog(SkinFolder() + u"Dialog_AddProFile" + u".rvl");
    return TRUE;
  }
  PanelMessage(m_pWindow, u"ml_PanelProfile_HasTheSameSettingInProfileList", u"ml_DialogMsgBox_Warning", 48);
  return FALSE;
}

void CPanelProfileHandler::RunAddDialog(const std::u16string& markup) {
  std::vector<std::u16string> keys;
  CollectUserProfileKeys(keys, TRUE);
  CUIDialog dialog(kMarkupDialogId, CUIDialog::FromElement(m_pWindow));
  dialog.m_strMarkupFile = markup;
  dialog.SetStringList(std::move(keys));
  // The dialog writes the files itself and answers IDYES when a profile is to be taken into the
  // panel; on any other result the panel stays as it is.
  if (dialog.DoModal() != IDYES) return;
  CxSkinCtrl* list = FindControl(u"PanelProfileList");
  if (!list) return;
  if (auto* main = dynamic_cast<CMainHandler*>(GetMainHandler())) main->StopAllTests();
  const std::u16string name = dialog.GetDialogString(u"AddingFile");
  const std::u16string path =
      DataFolder() + u"Profile\\" + GetDriverInstance()->GetDefaultRenderName() + u"\\" + name + u".rvl";
  const std::u16string document = DocumentOf(path);
  const std::u16string key = KeyOfPath(path, FALSE);
  // A known key means an existing profile was saved over. Its button is kept and gets the new
  // description as tooltip, while a new key needs a button built from the saved markup.
  const auto mapped = m_buttons.find(key);
  if (mapped == m_buttons.end()) {
    IRvlController* controller = CRvlController::Building();
    if (!controller && App()) controller = App()->m_pRvlController;
    if (!controller) return;
    auto* panel = dynamic_cast<CxSkinPanel*>(list);
    const RECT rect = panel ? panel->GetClientRect() : list->GetRect();
    CRvlCanvas* canvas = new CRvlCanvas(list);
    IxSkinObject* built = controller->ParseInto(path, canvas, &rect);
    canvas->Release();
    auto* control = dynamic_cast<CxSkinCtrl*>(built);
    if (!control) return;
    control->SetName(key);
    m_buttons.emplace(key, control);
  } else if (mapped->second) {
    const std::u16string description = dialog.GetDialogString(u"DescriptionName");
    mapped->second->SetTooltip(description);
    if (auto* button = dynamic_cast<CxSkinButton*>(mapped->second)) button->SetCheckTooltip(description);
  }
  // Selecting the key now keeps RefreshSelection from searching. The document must be loaded
  // before OnInitialize, because Layout hides a button that has no record.
  m_strSelectedKey = key;
  LoadProfileFile(document, FALSE);
  OnInitialize();
}

BOOL CPanelProfileHandler::ShowDeleteDialog() {
  // The dialog opens only when the current endpoint has user profiles to delete. The result is
  // FALSE in either case.
  std::vector<std::u16string> keys;
  CollectUserProfileKeys(keys, TRUE);
  if (!keys.empty()) RunDeleteDialog(SkinFolder() + u"Dialog_DelProFile" + u".rvl");
  return FALSE;
}

// Removes the button, the record and, if it was selected, the selection. The key must not be a
// reference into m_buttons or m_profiles, since it is still read after both entries are erased.
void CPanelProfileHandler::RemoveUserProfile(const std::u16string& key) {
  const auto mapped = m_buttons.find(key);
  CxSkinCtrl* control = mapped == m_buttons.end() ? nullptr : mapped->second;
  if (control && FindControl(key) == control) {
    // The control is taken out of its parent before it is deleted, so the parent is not left with
    // a dead pointer.
    if (CLayerWnd* parent = control->GetParent()) parent->RemoveChild(control);
    control->DestroyChildren();
    delete control;
  }
  if (mapped != m_buttons.end()) m_buttons.erase(mapped);
  if (ProfileRecord* record = RecordOf(key)) {
    delete record;
    m_profiles.erase(key);
  }
  if (m_strSelectedKey == key) m_strSelectedKey = kUserDefineSelection;
}

void CPanelProfileHandler::RunDeleteDialog(const std::u16string& markup) {
  std::vector<std::u16string> keys;
  CollectUserProfileKeys(keys, TRUE);
  CUIDialog dialog(kMarkupDialogId, CUIDialog::FromElement(m_pWindow));
  dialog.m_strMarkupFile = markup;
  dialog.SetStringList(std::move(keys));
  // The answer is not looked at: profiles are deleted one by one inside the dialog, so the list it
  // leaves has to be followed however it was closed.
  dialog.DoModal();
  if (FindControl(u"PanelProfileList")) {
    // The dialog leaves a count and, under "0", "1" and so on, the deleted paths. A count of 2
    // reads the strings "0" and "1"; a count without a number is 0 and removes nothing.
    const LONG count = ToLong(dialog.GetDialogString(u"DeletingFileCount"));
    for (LONG i = 0; i < count; ++i)
      RemoveUserProfile(KeyOfPath(dialog.GetDialogString(sim::FormatWideF(u"%d", static_cast<int>(i))), FALSE));
    OnInitialize();
    if (m_pWindow) m_pWindow->Invalidate(TRUE);
  }
  dialog.ClearDialogStrings();
}

// The keys are gathered before the files go and are then used to remove buttons and records.
// Without user profiles nothing is deleted and the result is TRUE. Without the panel's list no
// button or record is removed and the result is FALSE.
BOOL CPanelProfileHandler::DeleteAllUserProfiles(BOOL bRelayout) {
  std::vector<std::u16string> keys;
  CollectUserProfileKeys(keys, FALSE);
  if (keys.empty()) return TRUE;
  DeleteUserProfiles();
  if (!FindControl(u"PanelProfileList")) return FALSE;
  for (const std::u16string& key : keys) RemoveUserProfile(key);
  if (bRelayout) OnInitialize();
  return TRUE;
}

// ---- Dolby game profiles ----

void CPanelProfileHandler::ApplyDolbyGameProfile(std::u16string key) {
  // The registry keys are created first so that they exist when the profile is loaded into them.
  // The handle itself is not written through; it proves the last key is there and is closed at the
  // end.
  HKEY dynamicKeys =
      EnsureKeys({u"Software\\Dolby\\", u"Software\\Dolby\\PCEE4", u"Software\\Dolby\\PCEE4\\DynamicKeys"});
  if (!dynamicKeys) return;
  const DolbyGenre* genre = nullptr;
  for (const DolbyGenre& row : kDolbyGenres)
    if (key == row.key) genre = &row;
  // For "FPS*" this loads "Dolby\DolbyFPS.profile" and then sets the driver's profile number to 6.
  // The number is sent even when there is no profile control to load the file.
  if (genre) {
    Sleep(50);
    if (CProfileControl* profiles = CProfileControl::GetInstance())
      profiles->LoadToRegistry(FactoryProfileFolder() + genre->file);
    const int32_t value = genre->value;
    GetDriverInstance()->SetProperty(u"DolbyPCEEv4Profile", &value, kValueSwitch, 4, nullptr, 0, 0);
  }
  RegCloseKey(dynamicKeys);
}

void CPanelProfileHandler::ApplyDolbyStaticKeys() {
  // Works like ApplyDolbyGameProfile with one more key level and one fixed document, and sets no
  // driver property.
  HKEY staticKeys = EnsureKeys({u"Software\\Dolby\\", u"Software\\Dolby\\PCEE4",
                                u"Software\\Dolby\\PCEE4\\DynamicKeys", u"Software\\Dolby\\PCEE4\\StaticKeys"});
  if (!staticKeys) return;
  if (CProfileControl* profiles = CProfileControl::GetInstance())
    profiles->LoadToRegistry(FactoryProfileFolder() + u"Dolby\\DolbyProfile.profile");
  RegCloseKey(staticKeys);
}
