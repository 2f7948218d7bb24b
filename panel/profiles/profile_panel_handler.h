// The profile panel: the strip of profile buttons the main window shows in place of the status panel.
// Each button stands for a stored set of driver settings (the factory profiles, the user profiles of the
// default render endpoint) and "UserDefine$", checked whenever the settings match no listed profile. A
// click applies the profile; every property change re-evaluates which button is checked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "panel/profiles/feature_property_table.h"
#include "panel/profiles/profile_control.h"
#include "panel/shell/base_handler.h"
#include "panel/ui/rect.h"

class CxSkinCtrl;
class IRvlObject;
class IxSkinObject;
class IXmlObject;

// One recorded setting of a profile.
struct ProfileValue {
  int32_t valueKind = 0;      // the key table's kind, 0 for a key without a row
  std::u16string valueText;   // "Value" as written in the document
  int32_t endpointCode = 0;   // of the enclosing Endpoint element, 0 when it names none
  int32_t compareFlag = 1;    // 0 while the parent switch is recorded as "0"
};

// One listed profile document and its values by qualified name ("Speaker.EQ_Slider1").
struct ProfileRecord {
  explicit ProfileRecord(IXmlObject* document) : root(document) {}
  ~ProfileRecord();
  ProfileRecord(const ProfileRecord&) = delete;
  ProfileRecord& operator=(const ProfileRecord&) = delete;

  IXmlObject* root = nullptr;  // owned
  std::map<std::u16string, ProfileValue> properties;
  int32_t available = 1;
  int32_t endpointCode = 0;
  int32_t visible = 1;
};

class IPanelProfileHandler {
 public:
  virtual BOOL OnProfileButtonClicked(std::u16string key) = 0;
  virtual BOOL ShowAddDialog() = 0;
  virtual BOOL ShowDeleteDialog() = 0;
  virtual void AddProfileButtons(const std::u16string& pattern, IRvlObject* parent, const RECT& rect,
                                 BOOL bProfileList, BOOL bFactoryDefault) = 0;

 protected:
  ~IPanelProfileHandler() = default;
};

// Walk modes.
inline constexpr int kWalkApply = 0;
inline constexpr int kWalkCollect = 2;

// The selection of "UserDefine$".
inline constexpr char16_t kUserDefineSelection[] = u"P_UD";
inline constexpr char16_t kUserDefineKey[] = u"UserDefine$";

// Private message to the main window: enumerate the devices again and refresh the device list.
inline constexpr UINT kMsgDeviceListChanged = 1129;

class CPanelProfileHandler : public CBaseHandler, public IPanelProfileHandler, public IProfileControllerListener {
 public:
  CPanelProfileHandler();
  ~CPanelProfileHandler() override;

  // ---- IHandler ----
  void OnPanelScroll(BOOL bVertical, int pos) override;
  void OnInitialize() override;
  BOOL IsControlEnabled(const std::u16string& name) override;
  BOOL OnButtonClick(const std::u16string& name) override;

  virtual BOOL DeleteAllUserProfiles(BOOL bRelayout);
  // The add and delete dialogs run modally over the panel's window.
  void RunAddDialog(const std::u16string& markup);
  void RunDeleteDialog(const std::u16string& markup);
  // The first watched setting whose device value differs from the cache, as "Endpoint.key".
  virtual BOOL FindChangedSetting(std::u16string* name);

  // ---- IPanelProfileHandler ----
  BOOL OnProfileButtonClicked(std::u16string key) override;
  BOOL ShowAddDialog() override;
  BOOL ShowDeleteDialog() override;
  void AddProfileButtons(const std::u16string& pattern, IRvlObject* parent, const RECT& rect, BOOL bProfileList,
                         BOOL bFactoryDefault) override;

  // ---- IProfileControllerListener ----
  void OnLoaded(IXmlObject* root) override;
  // The caller learns of the failure from the load's result.
  void OnError(const std::u16string& message) override {}

  // ---- Lists and documents ----
  void LoadProfileLists(IRvlObject* parent, const RECT& rect);
  void LoadProfileFile(const std::u16string& path, BOOL bFactoryDefault);
  virtual BOOL LoadFactoryDefault();

  // ---- Walks ----
  int WalkProfile(IXmlObject* element, int mode, ProfileRecord* record);
  int WalkProfileForEndpoint(IXmlObject* element);
  void StoreEndpointAttribute(const std::u16string& name, const std::u16string& value);
  void StorePropertyAttribute(const std::u16string& name, const std::u16string& value);
  void ClearEndpointAttributes();
  void ClearPropertyAttributes();
  int ApplyProperty();
  void CollectProperty(ProfileRecord* record);
  BOOL IsProfileSetting();
  BOOL IsParentInForce(ProfileRecord* record, const std::u16string& endpoint, const std::u16string& key);
  void CompleteProfile(ProfileRecord* record);

  // ---- Matching ----
  BOOL ProfileMatchesCurrent(ProfileRecord* record);
  std::u16string FindFirstMatchingProfile();
  int FindMatchingProfile();
  void RefreshAvailability();
  int IsProfileAvailable(IXmlObject* root) { return root ? 1 : 0; }

  // ---- Selection ----
  virtual void RefreshSelection(BOOL bRedraw);
  virtual void ClearSelection() { m_strSelectedKey.clear(); }
  virtual void ResetSelection();
  // TRUE when the checked button must change after the write of that qualified name.
  virtual BOOL OnPropertyChanged(const std::u16string& name);
  void CollectUserProfileKeys(std::vector<std::u16string>& keys, BOOL bSameEndpointOnly);

  // ---- Dolby game profiles ----
  void ApplyDolbyGameProfile(std::u16string key);
  virtual void ApplyDolbyStaticKeys();

  int32_t GetValueKind(const std::u16string& key) const;
  const std::u16string& GetSelectedKey() const { return m_strSelectedKey; }
  const std::map<std::u16string, ProfileRecord*>& GetProfiles() const { return m_profiles; }
  const std::map<std::u16string, CxSkinCtrl*>& GetButtons() const { return m_buttons; }
  BOOL ListsLoaded() const { return m_nListsLoaded; }

  // The profile key of a markup file or document path.
  static std::u16string KeyOfPath(const std::u16string& path, BOOL bFactoryDefault);

  // The availability-refresh flag: the main handler sets it before a page refresh.
  int32_t m_nRefreshAvailability = 1;

 private:
  void BuildKeyTable();
  void Layout();
  // Every feature switch of the rows whose mask holds `mask` (all bits: every endpoint) written 0.
  void SwitchEffectsOff(int32_t mask);
  // The common comparison of one recorded value with the device; TRUE when it differs.
  BOOL ValueDiffers(const std::u16string& qualifiedName, const ProfileValue& value, BOOL asInteger);
  ProfileRecord* RecordOf(const std::u16string& key);
  int DefaultRenderCode();
  // Takes a user profile's button and record off the strip.
  void RemoveUserProfile(const std::u16string& key);

  std::map<std::u16string, CxSkinCtrl*> m_buttons;
  std::map<std::u16string, ProfileRecord*> m_profiles;
  std::u16string m_strPendingKey;
  std::u16string m_propName, m_propValue, m_propUIName, m_propValueType, m_propArgs, m_propArgsType;
  std::u16string m_endpointName, m_endpointDataFlow;
  std::map<std::u16string, FeaturePropertyEntry> m_keyTable;
  std::u16string m_strSelectedKey;
  int32_t m_nFactoryDefault = 0;
  int32_t m_nListsLoaded = 0;
  IxSkinObject* m_pDeferredParent = nullptr;  // the control of the element the lists go under
  RECT m_rcDeferred{};
};
