/*
 * Runs the dialogs that add and delete user profiles. A profile is a pair of files with one stem
 * in the default render endpoint's folder: a .profile document with the settings and a .rvl markup
 * that carries name and description. Adding reads the current driver values into the document,
 * fills a template for the markup and moves both into place. Deleting lists the pairs, shows the
 * description of the selected one and removes both files. Each handler makes itself the listener
 * of the shared profile controller before it loads, since the document goes to the listener set
 * last, which must release it.
 */
#include "panel/profiles/profile_dialog_handlers.h"

#include <cstring>

#include "panel/profiles/endpoint_words.h"
#include "panel/profiles/feature_property_table.h"
#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/window/layer_wnd.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_textbox.h"
#include "platform/base/format.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/files.h"
#include "platform/win32/find.h"

namespace {

constexpr char16_t kButtonTemplate[] = u"UserDefineFormwork.rvl";
constexpr char16_t kDeleteBox[] = u"DelProfileBox";
constexpr char16_t kDescriptionLabel[] = u"PanelProfileSeletDescription";

// Settings a user profile never holds: the volume, mute and balance of the endpoint.
constexpr const char16_t* kNeverSaved[] = {u"VolumeControl", u"AAVolumeControl", u"MuteControl", u"AAMuteControl",
                                           u"__Balance",     u"__FrontBalance",  u"__RearBalance", u"__CWBalance",
                                           u"__SideBalance"};

CSungladeApp* App() { return GetSungladeApp(); }
std::u16string DataFolder() { return App() ? App()->m_dataFolder : std::u16string(); }

bool FileExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Cuts at the last dot, so "My.Game.rvl" gives "My.Game.profile". A path without a dot gives an
// empty string.
std::u16string Twin(const std::u16string& markup) {
  const size_t dot = markup.find_last_of(u'.');
  return dot == std::u16string::npos ? std::u16string() : markup.substr(0, dot) + u".profile";
}

// "%sProfile\%s\%s<extension>" of the data folder, the default render endpoint and the name.
std::u16string UserProfilePath(const std::u16string& name, const char16_t* extension) {
  return DataFolder() + u"Profile\\" + GetDriverInstance()->GetDefaultRenderName() + u"\\" + name + extension;
}

// Folds A to Z only; other characters compare as they are.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Text and title are language keys, looked up here. Without an app nothing is shown and the answer
// is IDCANCEL, which stops the delete confirmation because that goes on with IDYES only.
int ShowMessage(CLayerWnd* element, const char16_t* text, const char16_t* title, UINT type) {
  CSungladeApp* app = App();
  if (!app) return IDCANCEL;
  CWnd* host = element ? element->GetHostWnd() : nullptr;
  return app->ShowMessageBox(host ? host->m_hWnd : nullptr, app->GetLanguageString(text),
                             app->GetLanguageString(title), type);
}

// The markup files with a ".profile" twin matching the pattern, as full paths.
std::vector<std::u16string> UserProfileMarkups(const std::u16string& folder) {
  std::vector<std::u16string> paths;
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((folder + u"*.rvl").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return paths;
  do {
    const std::u16string path = folder + found.cFileName;
    // A markup without its document is no user profile: it is neither listed for deletion nor
    // removed by DeleteUserProfiles.
    if (FileExists(Twin(path))) paths.push_back(path);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return paths;
}

}  // namespace

// Clears the Profile folder itself and three endpoint folders under it. UserProfileMarkups has
// closed its search and returned full paths before the first delete, so removing files cannot
// disturb the enumeration.
void DeleteUserProfiles() {
  const std::u16string profiles = DataFolder() + u"Profile\\";
  for (const char16_t* sub : {u"", u"Speaker\\", u"HeadPhone\\", u"SPDIFOut\\"}) {
    for (const std::u16string& markup : UserProfileMarkups(profiles + sub)) {
      DeleteFileW(markup.c_str());
      DeleteFileW(Twin(markup).c_str());
    }
  }
}

// The name becomes a file stem, so it is held to the Win32 naming rules. An empty name passes
// here; the adding dialog turns it away before it calls this.
BOOL IsValidProfileName(const std::u16string& name) {
  for (char16_t c : name)
    if (c < 0x20 || std::u16string_view(u"/\\:*?\"<>|").find(c) != std::u16string_view::npos) return FALSE;
  // Windows reserves device names whatever extension follows, so only the part before the first
  // dot counts: "con.v2" is reduced to "con", raised to "CON" and refused.
  const std::u16string stem = name.substr(0, name.find(u'.'));
  std::u16string upper;
  for (char16_t c : stem) upper += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  while (!upper.empty() && upper.back() == u' ') upper.pop_back();
  for (const char16_t* reserved : {u"CON", u"PRN", u"AUX", u"NUL"})
    if (upper == reserved) return FALSE;
  // Needs exactly four characters with a last one from 1 to 9: "COM1" and "lpt9" are refused,
  // "COM0" and "COM10" pass.
  if (upper.size() == 4 && (upper.rfind(u"COM", 0) == 0 || upper.rfind(u"LPT", 0) == 0) && upper[3] >= u'1' &&
      upper[3] <= u'9')
    return FALSE;
  return TRUE;
}

// ---- adding ----

void CProfileAddingDlgHandler::EndHostDialog(int result) {
  if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) dialog->EndDialog(result);
}

int CProfileAddingDlgHandler::Message(const char16_t* text, const char16_t* title, UINT type) {
  return ShowMessage(m_pWindow, text, title, type);
}

void CProfileAddingDlgHandler::OnInitialize() {
  if (!m_pWindow) return;
  m_pWindow->Invalidate(TRUE);
  // The box takes the focus as a click gives it, so the name can be typed at once.
  if (CxSkinCtrl* box = FindControl(u"AddProfileName")) box->SetFocus();
}

// Returns TRUE for the dialog's two buttons, also when the input is refused, and FALSE for other
// names. An empty name or a failed save leaves the dialog open for another try, while an invalid
// name closes it. IDYES is given only after both files are in place.
BOOL CProfileAddingDlgHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"AddProFileBtnNo") {
    EndHostDialog(IDNO);
    return TRUE;
  }
  if (name != u"AddProFileBtnYes") return FALSE;
  auto* nameBox = dynamic_cast<IxSkinTextBox*>(FindControl(u"AddProfileName"));
  auto* descriptionBox = dynamic_cast<IxSkinTextBox*>(FindControl(u"AddProfileDescription"));
  std::u16string profileName = nameBox ? nameBox->GetText() : std::u16string();
  const std::u16string description = descriptionBox ? descriptionBox->GetText() : std::u16string();
  // A name made of spaces alone becomes empty here and so gets the prompt for a name.
  const size_t first = profileName.find_first_not_of(u' ');
  profileName = first == std::u16string::npos ? std::u16string() : profileName.substr(first);
  while (!profileName.empty() && profileName.back() == u' ') profileName.pop_back();

  if (profileName.empty()) {
    Message(u"ml_PanelProfile_ProfileName_Prompt", u"ml_DialogMsgBox_Error", 16);
    return TRUE;
  }
  if (!IsValidProfileName(profileName)) {
    EndHostDialog(IDNO);
    Message(u"ml_PanelProfile_ProfileName_Invalid", u"ml_DialogMsgBox_Error", 16);
    return TRUE;
  }
  // The file system ignores case, so "game" is the same pair as "Game" and keeps its spelling.
  const std::u16string prefix = GetDriverInstance()->GetDefaultRenderName() + u"_";
  const std::u16string key = prefix + profileName;
  if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) {
    // Entries are compared in the form endpoint name, underscore, profile name: on an endpoint
    // named Speaker, typing "game" gives "Speaker_game", which matches "Speaker_Game".
    for (const std::u16string& existing : dialog->GetStringList()) {
      if (!SameIgnoringCase(existing, key)) continue;
      if (Message(u"ml_PanelProfile_HasTheSameUserDefineName", u"ml_DialogMsgBox_Warning", 68) == IDNO) {
        EndHostDialog(IDNO);
        return TRUE;
      }
      // Takes over the existing spelling: cutting the 8 characters of "Speaker_" from
      // "Speaker_Game" leaves "Game", and the save then replaces that pair.
      profileName = existing.substr(prefix.size());
      break;
    }
  }
  if (!WriteProfileFile(profileName, description)) {
    Message(u"ml_PanelProfile_ProfileSaveFailed", u"ml_DialogMsgBox_Error", 16);
    return TRUE;
  }
  EndHostDialog(IDYES);
  return TRUE;
}

// Both files are written beside their targets first and only then moved into place, the document's old
// copy kept until the markup is in place too, so a failure leaves the pair as it was.
BOOL CProfileAddingDlgHandler::WriteProfileFile(const std::u16string& name, const std::u16string& description) {
  const std::u16string document = UserProfilePath(name, u".profile");
  const std::u16string markup = UserProfilePath(name, u".rvl");
  // Both members must be set before the template is loaded, because OnLoaded writes them into the
  // markup. An empty description falls back to the name.
  m_strName = name;
  m_strDescription = description.empty() ? name : description;
  if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) {
    dialog->SetDialogString(u"AddingFile", m_strName);
    dialog->SetDialogString(u"DescriptionName", m_strDescription);
  }
  const std::u16string folder = document.substr(0, document.find_last_of(u'\\'));
  // Creates missing parent folders too. A folder that already exists yields an error code as well,
  // the normal case from the second profile on, so the result is no test of failure.
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);

  // For the name Game the stages are Game.profile.new and Game.rvl.new, and the kept copy is
  // Game.profile.old. All lie in the target folder, so the moves below stay within one folder.
  const std::u16string documentStage = document + u".new";
  const std::u16string markupStage = markup + u".new";
  const std::u16string documentOld = document + u".old";
  const bool documentWritten = WriteProfileDocument(documentStage) != 0;
  // A non-empty target tells OnLoaded to save the filled template there. That happens before
  // LoadButtonTemplate returns, so m_nMarkupSaved can be tested right after it. It starts at 0 so
  // that a load which never reaches OnLoaded counts as not saved.
  m_strMarkupTarget = markupStage;
  m_nMarkupSaved = 0;
  if (documentWritten) LoadButtonTemplate();
  // With the target empty again, a document that arrives later is released without being saved.
  m_strMarkupTarget.clear();
  auto discardStages = [&] {
    DeleteFileW(documentStage.c_str());
    DeleteFileW(markupStage.c_str());
  };
  if (!documentWritten || !m_nMarkupSaved) {
    discardStages();
    return FALSE;
  }
  const bool hadDocument = FileExists(document);
  // If the old document cannot be set aside, the pair is still untouched and only the stages have
  // to go.
  if (hadDocument && !MoveFileExW(document.c_str(), documentOld.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    discardStages();
    return FALSE;
  }
  // Undoes the document step. For a new profile the delete alone brings back the earlier state;
  // for a replaced one the kept copy returns to its place.
  auto restoreDocument = [&] {
    DeleteFileW(document.c_str());
    if (hadDocument) MoveFileExW(documentOld.c_str(), document.c_str(), MOVEFILE_REPLACE_EXISTING);
  };
  if (!MoveFileExW(documentStage.c_str(), document.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    restoreDocument();
    discardStages();
    return FALSE;
  }
  // The markup goes last because profiles are found by their .rvl file: a new one cannot be listed
  // before its document is there.
  if (!MoveFileExW(markupStage.c_str(), markup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    restoreDocument();
    discardStages();
    return FALSE;
  }
  if (hadDocument) DeleteFileW(documentOld.c_str());
  return TRUE;
}

// Builds the whole tree in memory, saves it and returns the answer of Save, or 0 when there is no
// controller or root. Save leaves the tree with the caller, so the root is released whether or not
// the save worked.
int CProfileAddingDlgHandler::WriteProfileDocument(const std::u16string& path) {
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!profiles) return 0;
  profiles->SetListener(this);
  IXmlObject* root = profiles->CreateElement(u"Profile");
  if (!root) return 0;
  root->SetName(u"Profile", nullptr);
  // A fixed value: the name the user typed goes into the file names and the markup, not into the
  // document.
  root->SetAttribute(u"Name", u"UserDefine");
  WriteEndpoints(root);
  const int saved = profiles->Save(path, root);
  root->Release();
  return saved;
}

// Walks the whole feature table once for each default render type whose endpoint is present. One
// apos map serves all of them; its keys begin with the endpoint name, which keeps the pages of
// differently named endpoints apart.
void CProfileAddingDlgHandler::WriteEndpoints(IXmlObject* root) {
  IDriverInstance* driver = GetDriverInstance();
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!driver || !profiles) return;
  std::vector<int> codes;
  driver->GetDefaultRenderTypes(codes);
  std::map<std::u16string, IXmlObject*> apos;
  for (int code : codes) {
    IXmlObject* endpoint = profiles->CreateElement(u"Endpoint");
    if (!endpoint) continue;
    const EndpointWord* words = EndpointWordsFromCode(code);
    // The element is not attached to the root yet, so it has to be released here or it would leak.
    if (driver->IsEndpointPresent(driver->EndpointNameFromType(code)) != 1) {
      endpoint->Release();
      continue;
    }
    endpoint->SetName(u"Endpoint", root);
    endpoint->SetAttribute(u"Name", words ? words->name : u"");
    endpoint->SetAttribute(u"DataFlow", words ? words->dataFlow : u"");
    root->AddChild(endpoint);
    for (int row = 0; row < kFeaturePropertyRows; ++row) {
      // The effect element is made before the never-saved test, so a page whose rows are all left
      // out still appears in the document, without properties.
      IXmlObject* apo = GetOrCreateApoEffect(endpoint, code, row, apos);
      if (!apo) continue;
      bool never = false;
      // The string_view makes this a comparison of characters; == on two plain pointers would
      // compare addresses.
      for (const char16_t* key : kNeverSaved) never = never || std::u16string_view(FeaturePropertyTable[row].key) == key;
      if (never) continue;
      // The result is not needed: a setting that cannot be read is simply absent from the document
      // and the remaining rows are still written.
      AddPropertyElement(code, apo, row, 0);
    }
  }
}

// Gives the element for the feature page a row belongs to, so rows with the same feature word
// share one per endpoint name. With Speaker and "EQ" the first fitting row creates and attaches
// "SpeakerEQ", and later rows find it in apos. Null means the row is to be skipped; that covers
// the 28 empty rows of the 150.
IXmlObject* CProfileAddingDlgHandler::GetOrCreateApoEffect(IXmlObject* endpoint, int code, int row,
                                                           std::map<std::u16string, IXmlObject*>& apos) {
  IDriverInstance* driver = GetDriverInstance();
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!endpoint || !driver || !profiles || row < 0 || row >= kFeaturePropertyRows) return nullptr;
  const FeaturePropertyEntry& entry = FeaturePropertyTable[row];
  if (!entry.key[0]) return nullptr;
  const std::u16string name = driver->EndpointNameFromType(code) + entry.feature;
  // The row must exist on this endpoint and the driver must support the page. With an endpoint bit
  // of 0x02, a row mask of 0x03 passes and 0x01 does not.
  if (!(entry.endpointMask & EndpointCodeToMask(code)) || !driver->IsFeatureSupported(name)) return nullptr;
  const auto found = apos.find(name);
  if (found != apos.end()) return found->second;
  IXmlObject* apo = profiles->CreateElement(u"ApoEffect");
  if (!apo) return nullptr;
  apo->SetName(u"ApoEffect", endpoint);
  apo->SetAttribute(u"Name", name);
  endpoint->AddChild(apo);
  apos.emplace(name, apo);
  return apo;
}

// Reads one current value and attaches it to apo as a Property. Returns 0 when it was attached,
// the driver's answer when the read failed, and -1 when no read was tried.
int CProfileAddingDlgHandler::AddPropertyElement(int code, IXmlObject* apo, int row, int channel) {
  if (!apo || row < 0 || row >= kFeaturePropertyRows) return -1;
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!profiles) return -1;
  profiles->SetListener(this);
  IXmlObject* property = profiles->CreateElement(u"Property");
  if (!property) return -1;
  property->SetName(u"Property", apo);
  const FeaturePropertyEntry& entry = FeaturePropertyTable[row];
  const bool driverKey = (entry.flags & kDriverKey) != 0;
  // Only float driver keys are read per channel, with the channel as argument. The rest,
  // kKindShortType1 included, are read as a 4-byte integer without arguments.
  const bool asFloat = driverKey && entry.valueKind == kKindFloat;
  int32_t word = 0;
  void* value = &word;
  int32_t argument = channel;
  void* args = &argument;
  const int read = asFloat ? GetDriverInstance()->GetPropertyOnEndpoint(code, entry.key, &value, kValueFloat, 4,
                                                                         &args, kValueInteger, 4, 1, 0)
                           : GetDriverInstance()->GetPropertyOnEndpoint(code, entry.key, &value, kValueInteger, 4,
                                                                         nullptr, 0, 0, 1, 0);
  if (read != 0) {
    property->Release();
    return read;
  }
  std::u16string text;
  if (asFloat) {
    float number = 0;
    // The driver's 4 bytes lie in an integer; copying them keeps the bit pattern, where a cast
    // would convert the number. The bits 0x3F800000 become 1.0 and are written as "1.000000".
    std::memcpy(&number, &word, 4);
    text = sim::FormatWideF(u"%f", static_cast<double>(number));
  } else {
    text = sim::FormatWideF(u"%ld", static_cast<long>(word));
  }
  // The key goes into Name for a driver key and into UIName otherwise; the other attribute stays
  // empty.
  property->SetAttribute(u"Name", driverKey ? entry.key : u"");
  property->SetAttribute(u"Value", text);
  property->SetAttribute(u"UIName", driverKey ? u"" : entry.key);
  property->SetAttribute(u"ValueType", u"");
  property->SetAttribute(u"Args", asFloat ? sim::FormatWideF(u"%d", channel) : std::u16string());
  property->SetAttribute(u"ArgsType", u"");
  apo->AddChild(property);
  return read;
}

// Gives no result of its own: the template comes in through OnLoaded, which saves it and sets
// m_nMarkupSaved.
void CProfileAddingDlgHandler::LoadButtonTemplate() {
  CProfileControl* profiles = CProfileControl::GetInstance();
  CSungladeApp* app = App();
  if (!profiles || !app) return;
  profiles->SetListener(this);
  std::u16string folder = app->m_factoryProfileFolder;
  // One trailing separator is dropped because the format adds its own: "Factory\" gives
  // "Factory/UserDefineFormwork.rvl".
  if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  profiles->Load(sim::FormatWideF(u"%s/%s", folder.c_str(), kButtonTemplate));
}

// Receives the template and owns it, so a non-null root is released whether or not it was saved.
void CProfileAddingDlgHandler::OnLoaded(IXmlObject* root) {
  if (!root) return;
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (profiles && !m_strMarkupTarget.empty()) {
    profiles->SetListener(this);
    root->SetAttribute(u"Name", m_strName);
    // The delete dialog later reads this attribute back as the profile's description.
    root->SetAttribute(u"Tooltip", m_strDescription);
    root->SetAttribute(u"Tooltip.Check", m_strDescription);
    m_nMarkupSaved = profiles->Save(m_strMarkupTarget, root);
  }
  root->Release();
}

// ---- deleting ----

void CProfileDeletingDlgHandler::EndHostDialog(int result) {
  if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) dialog->EndDialog(result);
}

void CProfileDeletingDlgHandler::Redraw() {
  if (m_pWindow) m_pWindow->Invalidate(TRUE);
}

void CProfileDeletingDlgHandler::OnInitialize() {
  FillProfileList();
  Redraw();
}

// Fills the box and m_markupList in the same order, because the delete button uses the box's index
// to pick the path from the list. A box that already has items is not filled again.
void CProfileDeletingDlgHandler::FillProfileList() {
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(kDeleteBox));
  if (!box) return;
  if (box->GetCount() == 0) {
    m_markupList.clear();
    const std::u16string folder = DataFolder() + u"Profile\\" + GetDriverInstance()->GetDefaultRenderName() + u"\\";
    for (const std::u16string& path : UserProfileMarkups(folder)) {
      m_markupList.push_back(path);
      const size_t slash = path.find_last_of(u'\\');
      const std::u16string file = path.substr(slash + 1);
      const std::u16string item = file.substr(0, file.find_last_of(u'.')) + u".profile";
      const int index = box->AddString(item);
      // The text is stored with the item as well, since OnSelectionChanged gets it back through
      // GetItemText.
      if (index >= 0) box->SetItemText(index, item);
    }
  }
  if (box->GetCount() > 0) {
    box->SetCurSel(0, TRUE);
    // No redraw is asked for, as OnInitialize redraws once after the fill.
    OnSelectionChanged(kDeleteBox, 0, FALSE);
  }
}

// The index kept here decides which profile the Yes button deletes.
void CProfileDeletingDlgHandler::OnComboBoxSelChange(const std::u16string& name, int index) {
  m_nSelectedIndex = index;
  OnSelectionChanged(name, index, TRUE);
}

void CProfileDeletingDlgHandler::OnSelectionChanged(const std::u16string& name, int index, BOOL bRedraw) {
  std::u16string text;
  if (auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(name))) box->GetItemText(index, text);
  ShowDescription(text);
  if (bRedraw) Redraw();
}

// The item "Game.profile" is cut to "Game" and Game.rvl is loaded from the endpoint's folder; its
// description reaches the label in OnLoaded, before Load returns. An empty text clears the label.
void CProfileDeletingDlgHandler::ShowDescription(const std::u16string& text) {
  if (text.empty()) {
    if (CxSkinCtrl* label = FindControl(kDescriptionLabel)) label->SetText(u"");
    return;
  }
  const size_t dot = text.find_last_of(u'.');
  const std::u16string base = dot == std::u16string::npos ? text : text.substr(0, dot);
  CProfileControl* profiles = CProfileControl::GetInstance();
  if (!profiles) return;
  profiles->SetListener(this);
  profiles->Load(UserProfilePath(base, u".rvl"));
}

// The attribute name must match exactly, so "Tooltip.Check" is passed over. A markup without
// "Tooltip" leaves the label as it was, and the tree is released even when there is no label.
void CProfileDeletingDlgHandler::OnLoaded(IXmlObject* root) {
  CxSkinCtrl* label = FindControl(kDescriptionLabel);
  if (label && root) {
    std::u16string name, value;
    for (int i = 0; i < root->GetAttributeCount(); ++i) {
      root->GetAttributeAt(name, value, i);
      if (name == u"Tooltip") label->SetText(value);
    }
  }
  if (root) root->Release();
}

// Deletes the selected pair and stays open for the next one until the box is empty. Both ways of
// closing give IDNO, so the result does not tell whether anything was deleted; the strings set on
// the dialog do.
BOOL CProfileDeletingDlgHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"DelProFileBtnNo") {
    EndHostDialog(IDNO);
    return TRUE;
  }
  if (name != u"DelProFileBtnYes") return FALSE;
  if (ShowMessage(m_pWindow, u"ml_PanelProfile_ProfileName_DeleteConfirm", u"ml_DialogMsgBox_Confirm", 67) != IDYES)
    return TRUE;
  auto* box = dynamic_cast<IxSkinComboBox*>(FindControl(kDeleteBox));
  // The index has to fit both the box and m_markupList, since it is used on each of them below.
  if (!box || box->GetCount() <= 0 || m_nSelectedIndex < 0 || m_nSelectedIndex >= box->GetCount() ||
      m_nSelectedIndex >= static_cast<int>(m_markupList.size()))
    return TRUE;
  CUIDialog* dialog = CUIDialog::FromElement(m_pWindow);
  // A copy, because the erase below would leave a reference into the list dangling while the path
  // is still needed for the two deletes.
  const std::u16string path = m_markupList[static_cast<size_t>(m_nSelectedIndex)];
  // The path is stored under the count before it goes up: at count 0 the key is "0", and
  // DeletingFileCount then becomes "1".
  if (dialog) dialog->SetDialogString(sim::FormatWideF(u"%d", m_nDeletedCount), path);
  ++m_nDeletedCount;
  m_markupList.erase(m_markupList.begin() + m_nSelectedIndex);
  DeleteFileW(path.c_str());
  DeleteFileW(Twin(path).c_str());
  box->DeleteString(m_nSelectedIndex);
  // The removed index may now lie past the end, so the kept index and the box both go back to the
  // first item before its description is shown.
  m_nSelectedIndex = 0;
  box->SetCurSel(0, TRUE);
  OnSelectionChanged(kDeleteBox, 0, TRUE);
  if (dialog) dialog->SetDialogString(u"DeletingFileCount", sim::FormatWideF(u"%d", m_nDeletedCount));
  if (box->GetCount() == 0) EndHostDialog(IDNO);
  return TRUE;
}
