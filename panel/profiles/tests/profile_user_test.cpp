// Profiles of the user's own: the add dialog saving the current settings as a named pair of files and a
// button, the delete dialog taking them off again, and "/u" deleting them all; the main window over the
// installed skin with injected typing and clicks, and the programmed driver instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/profiles/profile_dialog_handlers.h"
#include "panel/profiles/tests/profile_strip_fixture.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/controls/skin_combo_box.h"
#include "panel/ui/controls/skin_static.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/sim_gui.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/files.h"
#include "platform/win32/find.h"

namespace profile_test {
namespace {

// The document the add dialog writes for the values UserProfileTest::Program puts on the Speaker.
constexpr char kNightDocument[] =
    "<Profile Name=\"UserDefine\">\n"
    "  <Endpoint Name=\"Speakers\" DataFlow=\"Out\">\n"
    "    <ApoEffect Name=\"SpeakerVol\">\n"
    "      <Property Name=\"Enable_SMART_VOLUME_GFX\" Value=\"0\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n"
    "      <Property Name=\"EXControl\" Value=\"1\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n"
    "      <Property Name=\"SoundRadarControl\" Value=\"0\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n"
    "    </ApoEffect>\n"
    "    <ApoEffect Name=\"SpeakerHWEQ\">\n"
    "      <Property Name=\"HWEQBassControl\" Value=\"3.500000\" UIName=\"\" ValueType=\"\" Args=\"0\" ArgsType=\"\" />\n"
    "      <Property Name=\"HWEQTrebleControl\" Value=\"-2.250000\" UIName=\"\" ValueType=\"\" Args=\"0\" ArgsType=\"\" />\n"
    "    </ApoEffect>\n"
    "    <ApoEffect Name=\"SpeakerEM\">\n"
    "      <Property Name=\"Enable_RFX_GFX\" Value=\"1\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n"
    "      <Property Name=\"RFX_ENVIRONMENT\" Value=\"4\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n"
    "      <Property Name=\"RFX_ROOMSIZE\" Value=\"2\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n"
    "    </ApoEffect>\n"
    "  </Endpoint>\n"
    "</Profile>\n";

// The feature switches as UserProfileTest::Program sets them, for documents that hold the current settings.
std::string CurrentSwitches() {
  // The room size is left to the callers, which add 2 to match the device or another value to miss
  // it. The environment is left out as well, and a document without it is still expected to match.
  return Prop("EXControl", "1") + Prop("HWEQBassControl", "3.5") + Prop("HWEQTrebleControl", "-2.25") +
         Prop("Enable_RFX_GFX", "1");
}

// Adds the means to work the dialogs and look at the files they leave. The dialog helpers act on
// whichever dialog was opened last, so a test has to answer or close one before it can use the one
// below.
class UserProfileTest : public StripTest {
 protected:
  // Volume, balance and three settings of the Vol feature, the hardware equaliser and the environment.
  void Program() {
    // HeadPhoneEM is supported too, for the test that later makes HeadPhone the default endpoint.
    for (const char16_t* feature : {u"SpeakerVol", u"SpeakerHWEQ", u"SpeakerEM", u"HeadPhoneEM"}) driver_.Support(feature);
    // Volume, mute and balance are set although kNightDocument does not contain them: the
    // comparison with it thereby shows that a save leaves them out.
    driver_.SetFloat(kSpeaker, u"VolumeControl", 0.75f);
    driver_.Set(kSpeaker, u"MuteControl", 1);
    driver_.Set(kSpeaker, u"__FrontBalance", 20);
    driver_.Set(kSpeaker, u"EXControl", 1);
    driver_.SetFloat(kSpeaker, u"HWEQBassControl", 3.5f);
    driver_.SetFloat(kSpeaker, u"HWEQTrebleControl", -2.25f);
    driver_.Set(kSpeaker, u"Enable_RFX_GFX", 1);
    driver_.Set(kSpeaker, u"RFX_ENVIRONMENT", 4);
    driver_.Set(kSpeaker, u"RFX_ROOMSIZE", 2);
  }
  // The last child dialog counts as the top one. With none open this is null and TopName gives an
  // empty string, which the tests use as the sign that everything is closed.
  CUIDialog* Top() {
    const auto& open = window_->GetChildDialogs();
    return open.empty() ? nullptr : open.back();
  }
  std::u16string TopName() {
    CUIDialog* top = Top();
    return top ? top->GetDialogName() : std::u16string();
  }
  void ClickIn(const std::u16string& name) {
    CUIDialog* dialog = Top();
    CLayerWnd* control = Control(dialog, name);
    // A failed ASSERT here leaves the helper but not the calling test, which goes on with its next
    // line; the same holds for Answer and Add.
    ASSERT_NE(control, nullptr) << Narrow(name);
    const POINT p = ScreenPointOf(dialog, control);
    sim::gui::InjectClick(p.x, p.y);
    // The injected click is worked off before returning, so the caller can check its effect at
    // once.
    Settle();
  }
  // The text goes to whichever control has the focus, so a box has to be clicked first unless the
  // dialog has focused it itself.
  void Type(const std::u16string& text) {
    sim::gui::InjectText(text);
    Settle();
  }
  // The message box on top shows the text of the key; it is answered with the button.
  void Answer(const char16_t* key, const char16_t* button) {
    // Checked first, so that the button is not looked for in some other dialog that happens to be
    // on top.
    ASSERT_EQ(TopName(), u"DialogMessageBox") << "expected " << Narrow(key);
    // The message shown is held under ml_Message_Text; comparing it with the text of the expected
    // key identifies the message in any language.
    EXPECT_EQ(app_->GetLanguageString(u"ml_Message_Text"), app_->GetLanguageString(key)) << Narrow(key);
    ClickIn(button);
  }
  // "AddProfile", the name typed where the focus is, the description in its box, then Yes.
  void Add(const std::u16string& name, const std::u16string& description) {
    // Stops after Yes without looking at the outcome, because that differs: the dialog may close,
    // stay open or be followed by a message, and the caller checks which.
    ClickElement(u"AddProfile");
    ASSERT_EQ(TopName(), u"Dialog_AddProFile");
    ClickIn(u"AddProfileName");
    Type(name);
    ClickIn(u"AddProfileDescription");
    Type(description);
    ClickIn(u"AddProFileBtnYes");
  }
  // The result ends in a backslash, so a file name can be appended directly.
  std::u16string Folder(const std::u16string& endpoint) { return app_->m_dataFolder + u"Profile\\" + endpoint + u"\\"; }
  bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  std::string Read(const std::u16string& path) { return ReadMachineFile(path); }
  static std::string ReadMachineFile(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened gives this text and not an empty string, so it cannot pass for
    // an empty file.
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    // Reads at most 1 << 16 = 65536 bytes and then cuts the string to the number really read; a
    // longer file would be compared by its beginning alone.
    std::string bytes(1 << 16, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
  }
  // The settings change under the panel, so that no listed profile holds them.
  void ChangeRoomSize(int32_t value) {
    // The driver is changed first and the change reported second, because the panel compares the
    // profiles with the driver's values when it is told.
    driver_.Set(kSpeaker, u"RFX_ROOMSIZE", value);
    window_->GetMainHandler()->OnPropertyChanged(u"RFX_ROOMSIZE", TRUE);
    Settle();
  }
  // Returns sorted names, so the tests do not depend on the order in which the search delivers
  // them. A folder that does not exist gives the same empty list as one without files.
  std::vector<std::u16string> FilesIn(const std::u16string& folder) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + u"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    // The body runs before the first FindNextFileW because FindFirstFileW has already filled in
    // one entry.
    do {
      const std::u16string name = found.cFileName;
      if (name != u"." && name != u"..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The limit counts the user's profiles of all endpoints together: two on Speaker, two on HeadPhone
// and one on SPDIFOut make five, although Speaker alone has room for more.
TEST_F(UserProfileTest, FiveProfilesOverSeveralEndpointsReachTheLimit) {
  InstallUserDefineOnly();
  Program();
  // The room sizes 10 to 14 all miss the device's 2, so no profile is checked and the message
  // about equal settings cannot come in place of the limit.
  PutUserProfile(u"Speaker", u"A", Document(Section("Speakers", "Out", Prop("RFX_ROOMSIZE", "10"))));
  PutUserProfile(u"Speaker", u"B", Document(Section("Speakers", "Out", Prop("RFX_ROOMSIZE", "11"))));
  PutUserProfile(u"HeadPhone", u"C", Document(Section("Headphone", "Out", Prop("RFX_ROOMSIZE", "12"))));
  PutUserProfile(u"HeadPhone", u"D", Document(Section("Headphone", "Out", Prop("RFX_ROOMSIZE", "13"))));
  PutUserProfile(u"SPDIFOut", u"E", Document(Section("SPDIF", "Out", Prop("RFX_ROOMSIZE", "14"))));
  Open();
  ASSERT_TRUE(Checked(u"UserDefine$"));
  ClickElement(u"AddProfile");
  Answer(u"ml_PanelProfile_ProfileNumberLimit", u"BtnClose");
  EXPECT_EQ(TopName(), u"") << "no add dialog";
}

// The document holds the current switches and the device's room size of 2, so it is checked from
// the start; adding the same settings again is refused before the add dialog appears.
TEST_F(UserProfileTest, SettingsAListedProfileHoldsAreNotAddedAgain) {
  InstallUserDefineOnly();
  Program();
  PutUserProfile(u"Speaker", u"Same", Document(Section("Speakers", "Out", CurrentSwitches() + Prop("RFX_ROOMSIZE", "2"))));
  Open();
  ASSERT_TRUE(Checked(u"Speaker_Same"));
  ClickElement(u"AddProfile");
  Answer(u"ml_PanelProfile_HasTheSameSettingInProfileList", u"BtnClose");
  EXPECT_EQ(TopName(), u"") << "no add dialog";
}

// Follows one save from the typed text to the files and the strip: the blanks around the name are
// cut, the pair is written under it, and the new button appears checked because the settings it
// holds are the current ones.
TEST_F(UserProfileTest, SavesTheTrimmedNameAsDocumentAndButtonBeforeCustomChecked) {
  InstallUserDefineOnly();
  Program();
  Open();
  ASSERT_TRUE(Checked(u"UserDefine$"));
  ClickElement(u"AddProfile");
  ASSERT_EQ(TopName(), u"Dialog_AddProFile");
  CUIDialog* dialog = Top();
  EXPECT_EQ(dialog->GetRoot().GetFocusElement(), Control(dialog, u"AddProfileName"));
  const sim::gui::Image shot = sim::gui::WindowImage(dialog->m_hWnd);
  ASSERT_FALSE(shot.Empty());
  std::error_code ec;
  std::filesystem::create_directories("out/profile", ec);
  EXPECT_TRUE(sim::gui::WritePng(shot, "out/profile/add_dialog.png"));
  // The name box is drawn light on the dark dialog.
  RECT box{};
  Control(dialog, u"AddProfileName")->GetHostRect(&box);
  // One point lies 6 pixels inside the box's right edge at half its height, clear of text that
  // starts at the left; the other lies 10 pixels outside its left edge.
  const uint32_t inside = shot.At(box.right - 6, (box.top + box.bottom) / 2), around = shot.At(box.left - 10, box.top);
  // The green byte alone stands for brightness: above 0xC0 (192) counts as light, below 0x80 (128)
  // as dark.
  EXPECT_GT((inside >> 8) & 0xFF, 0xC0u);
  EXPECT_LT((around >> 8) & 0xFF, 0x80u);
  // The name box takes the typing at once, without a click into it.
  Type(u"  Night  ");
  ClickIn(u"AddProfileDescription");
  Type(u"Quiet evening");
  ClickIn(u"AddProFileBtnYes");
  // If the dialog is still open, the text of the last message is printed, since a refusal is the
  // likely reason.
  EXPECT_EQ(TopName(), u"") << Narrow(app_->GetLanguageString(u"ml_Message_Text"));

  EXPECT_EQ(Read(Folder(u"Speaker") + u"Night.profile"), kNightDocument);
  const std::string markup = Read(Folder(u"Speaker") + u"Night.rvl");
  // The markup has to begin with the plain name; the endpoint's prefix, as in Speaker_Night, is
  // added for the element in the strip and is not stored in the file.
  EXPECT_EQ(markup.rfind("<RadioButton Name=\"Night\" ", 0), 0u) << markup;
  EXPECT_NE(markup.find("GroupName=\"ProfileStrip\""), std::string::npos);
  EXPECT_NE(markup.find("Tooltip=\"Quiet evening\" Tooltip.Check=\"Quiet evening\""), std::string::npos) << markup;
  // The exact list also shows that the save leaves no other file behind in the folder.
  EXPECT_EQ(FilesIn(Folder(u"Speaker")), (std::vector<std::u16string>{u"Night.profile", u"Night.rvl"}));

  EXPECT_EQ(ShownOrder(), (std::vector<std::u16string>{u"Speaker_Night", u"UserDefine$"}));
  EXPECT_TRUE(Checked(u"Speaker_Night"));
  EXPECT_FALSE(Checked(u"UserDefine$"));
  auto* night = dynamic_cast<CxSkinButton*>(Element(u"Speaker_Night"));
  ASSERT_NE(night, nullptr);
  EXPECT_EQ(night->GetTooltip(), u"Quiet evening");
  EXPECT_EQ(night->GetCheckTooltip(), u"Quiet evening");

  // Without a description the name is the tooltip.
  ChangeRoomSize(3);
  ASSERT_TRUE(Checked(u"UserDefine$"));
  Add(u"Late", u"");
  // Late was added after Night but stands before it: a new button is put in by name and not at the
  // end of the group.
  EXPECT_EQ(ShownOrder(), (std::vector<std::u16string>{u"Speaker_Late", u"Speaker_Night", u"UserDefine$"}));
  EXPECT_EQ(dynamic_cast<CxSkinButton*>(Element(u"Speaker_Late"))->GetTooltip(), u"Late");
  EXPECT_NE(Read(Folder(u"Speaker") + u"Late.rvl").find("Tooltip=\"Late\" Tooltip.Check=\"Late\""), std::string::npos);
}

// Writes the document with the handler alone, without a window, once for each device state. The
// write succeeds in all four, but for a device that is not active the document has just its root
// element.
TEST_F(UserProfileTest, TheDocumentHoldsTheEndpointOnlyWhileItsDeviceIsActive) {
  Program();
  // No window has been opened that could have made the folder, so it is created here together with
  // its parents.
  SHCreateDirectoryExW(nullptr, Folder(u"Speaker").c_str(), nullptr);
  const std::u16string path = Folder(u"Speaker") + u"State.profile";
  // Active, disabled, not present, unplugged.
  for (int state : {1, 2, 4, 8}) {
    SCOPED_TRACE(state);
    driver_.SetState(u"Speaker", state);
    CProfileAddingDlgHandler adding;
    ASSERT_EQ(adding.WriteProfileDocument(path), 1);
    const std::string document = Read(path);
    if (state == 1) {
      EXPECT_EQ(document, kNightDocument);
    } else {
      EXPECT_EQ(document.rfind("<Profile Name=\"UserDefine\"", 0), 0u) << document;
      // The same path is used in every round, so this also shows that the full document of the
      // first round has been replaced and not partly kept.
      EXPECT_EQ(document.find("Endpoint"), std::string::npos) << document;
    }
  }
}

// Two kinds of refusal behave differently: a name that is empty after trimming keeps the dialog
// open for another try, while an unusable one closes it before the message. Neither may leave a
// file or a button.
TEST_F(UserProfileTest, RefusedNamesWriteNothing) {
  InstallUserDefineOnly();
  Program();
  Open();
  // Spaces only: the prompt, and the dialog stays.
  Add(u"   ", u"x");
  Answer(u"ml_PanelProfile_ProfileName_Prompt", u"BtnClose");
  EXPECT_EQ(TopName(), u"Dialog_AddProFile");
  // The dialog has stayed open and must be closed by hand, or the next Add would not start from
  // the main window.
  ClickIn(u"AddProFileBtnNo");
  EXPECT_EQ(TopName(), u"");
  // Characters a file name cannot hold and device names: the dialog closes first, then the message.
  for (const char16_t* name : {u"a/b", u"CON", u"nul.txt", u"com7", u"LPT1", u"what?"}) {
    SCOPED_TRACE(Narrow(name));
    Add(name, u"");
    Answer(u"ml_PanelProfile_ProfileName_Invalid", u"BtnClose");
    EXPECT_EQ(TopName(), u"");
  }
  EXPECT_TRUE(FilesIn(Folder(u"Speaker")).empty());
  EXPECT_EQ(ShownOrder(), std::vector<std::u16string>{u"UserDefine$"});
  // Near misses that are allowed: COM without a digit, the digit 0, a longer word, two digits
  // after LPT, and a dot inside an ordinary name.
  for (const char16_t* name : {u"COM", u"COM0", u"CONSOLE", u"LPT10", u"a.b"}) EXPECT_TRUE(IsValidProfileName(name)) << Narrow(name);
  // Control characters such as tab and bell are refused, and so is a device name in any case, even
  // with a blank between it and the extension.
  for (const char16_t* name : {u"tab\there", u"bell\a", u"Aux .x"}) EXPECT_FALSE(IsValidProfileName(name)) << Narrow(name);
}

// A name already used on the default endpoint is compared without regard to case and needs a
// confirmation; the same name on another endpoint is a separate pair and does not.
TEST_F(UserProfileTest, TheSameNameAsksAndAnOverwriteKeepsTheButtonAndItsSpelling) {
  InstallUserDefineOnly();
  Program();
  Open();
  Add(u"Night", u"first");
  const std::string before = Read(Folder(u"Speaker") + u"Night.profile");
  // The settings must differ from those Night holds; otherwise the add would be refused for equal
  // settings and the question about the name would never come.
  ChangeRoomSize(5);
  // No: unchanged.
  Add(u"Night", u"second");
  Answer(u"ml_PanelProfile_HasTheSameUserDefineName", u"BtnNo");
  EXPECT_EQ(TopName(), u"");
  EXPECT_EQ(Read(Folder(u"Speaker") + u"Night.profile"), before);
  EXPECT_EQ(dynamic_cast<CxSkinButton*>(Element(u"Speaker_Night"))->GetTooltip(), u"first");
  // Yes, typed in another case: the pair is overwritten under its own spelling.
  Add(u"night", u"second");
  Answer(u"ml_PanelProfile_HasTheSameUserDefineName", u"BtnYes");
  EXPECT_EQ(TopName(), u"");
  // Still one pair in its first spelling: typing "night" has neither renamed the files nor added a
  // second pair beside them.
  EXPECT_EQ(FilesIn(Folder(u"Speaker")), (std::vector<std::u16string>{u"Night.profile", u"Night.rvl"}));
  // The new room size of 5 proves that the document was rewritten, not just the tooltip in the
  // markup.
  EXPECT_NE(Read(Folder(u"Speaker") + u"Night.profile").find("\"RFX_ROOMSIZE\" Value=\"5\""), std::string::npos);
  EXPECT_NE(Read(Folder(u"Speaker") + u"Night.rvl").find("Name=\"Night\""), std::string::npos);
  EXPECT_EQ(ShownOrder(), (std::vector<std::u16string>{u"Speaker_Night", u"UserDefine$"}));
  auto* night = dynamic_cast<CxSkinButton*>(Element(u"Speaker_Night"));
  EXPECT_EQ(night->GetTooltip(), u"second");
  EXPECT_EQ(night->GetCheckTooltip(), u"second");
  EXPECT_TRUE(Checked(u"Speaker_Night"));

  // With HeadPhone the default the same name is another pair, accepted without a question.
  const int32_t on = 1, render = 1;
  // From here on new profiles belong to HeadPhone; the main handler has to be refreshed before the
  // panel works with the new default.
  driver_.SetPropertyOnEndpoint(kHeadPhone, u"DefaultDeviceControl", &on, kValueInteger, 4, &render, kValueSwitch, 4);
  window_->GetMainHandler()->Reinitialize(TRUE);
  Settle();
  driver_.Set(kHeadPhone, u"RFX_ROOMSIZE", 7);
  // A change on HeadPhone is reported with the endpoint in front of the key, also while HeadPhone
  // is the default.
  window_->GetMainHandler()->OnPropertyChanged(u"HeadPhone.RFX_ROOMSIZE", TRUE);
  Settle();
  Add(u"Night", u"cans");
  EXPECT_EQ(TopName(), u"");
  EXPECT_EQ(FilesIn(Folder(u"HeadPhone")), (std::vector<std::u16string>{u"Night.profile", u"Night.rvl"}));
  EXPECT_TRUE(Checked(u"HeadPhone_Night"));
}

// With the disk full for the Speaker folder, both a new pair and an overwrite must fail as a
// whole: files, button and tooltip stay as they were, and the dialog stays open for another try.
TEST_F(UserProfileTest, AFailedSaveReportsAndLeavesThePairAsItWas) {
  InstallUserDefineOnly();
  Program();
  Open();
  Add(u"Night", u"first");
  const std::string document = Read(Folder(u"Speaker") + u"Night.profile");
  const std::string markup = Read(Folder(u"Speaker") + u"Night.rvl");
  ChangeRoomSize(6);
  // Switched on after Night has been saved, so there is an existing pair to protect; the empty
  // folder name further down lifts it again.
  sim::SetDiskFull(Folder(u"Speaker"));
  // A new pair: nothing remains and no button comes.
  Add(u"Dawn", u"");
  Answer(u"ml_PanelProfile_ProfileSaveFailed", u"BtnClose");
  EXPECT_EQ(TopName(), u"Dialog_AddProFile") << "the dialog stays open";
  ClickIn(u"AddProFileBtnNo");
  // An overwritten pair stays byte for byte.
  Add(u"Night", u"second");
  // The question about the name comes before anything is written, so the failure is reported after
  // it has been answered with Yes.
  Answer(u"ml_PanelProfile_HasTheSameUserDefineName", u"BtnYes");
  Answer(u"ml_PanelProfile_ProfileSaveFailed", u"BtnClose");
  ClickIn(u"AddProFileBtnNo");
  EXPECT_EQ(TopName(), u"");
  sim::SetDiskFull(u"");
  EXPECT_EQ(FilesIn(Folder(u"Speaker")), (std::vector<std::u16string>{u"Night.profile", u"Night.rvl"}));
  EXPECT_EQ(Read(Folder(u"Speaker") + u"Night.profile"), document);
  EXPECT_EQ(Read(Folder(u"Speaker") + u"Night.rvl"), markup);
  EXPECT_EQ(ShownOrder(), (std::vector<std::u16string>{u"Speaker_Night", u"UserDefine$"}));
  // The running button must keep its old tooltip too, so the strip may take over the new
  // description only once the save has succeeded.
  EXPECT_EQ(dynamic_cast<CxSkinButton*>(Element(u"Speaker_Night"))->GetTooltip(), u"first");
}

// Puts finished pairs on the disk in place of saving them through the add dialog, and reads the
// delete dialog's list and description. The pairs have to be there before the window opens to be
// picked up as buttons.
class DeleteDialogTest : public UserProfileTest {
 protected:
  void PutDescribed(const std::u16string& endpoint, const std::u16string& name, const std::string& tooltip, int size) {
    const std::u16string base = Folder(endpoint) + name;
    PutFile(base + u".rvl",
            "<RadioButton Name=\"x\" Left=\"0\" Top=\"4\" Width=\"72\" Height=\"58\" GroupName=\"ProfileStrip\" Tooltip=\"" +
                tooltip + "\" Image.Uncheck.Normal=\"Profile\\Button.png\" Image.Check.Normal=\"Profile\\Button_on.png\"/>");
    // The document's word differs from the folder's name: Speaker becomes "Speakers" and HeadPhone
    // becomes "Headphone". Any endpoint but Speaker is treated as the latter, so the helper serves
    // these two.
    const char* word = endpoint == u"Speaker" ? "Speakers" : "Headphone";
    // All other values equal the device's, so the size alone decides whether the profile is
    // checked: 2 matches, anything else does not.
    PutFile(base + u".profile",
            Document(Section(word, "Out", CurrentSwitches() + Prop("RFX_ROOMSIZE", std::to_string(size)))));
  }
  // Looked up anew on each call, because the dialog on top changes while a test runs; a held
  // pointer could outlive its dialog.
  IxSkinComboBox* Box() { return dynamic_cast<IxSkinComboBox*>(Control(Top(), u"DelProfileBox")); }
  std::vector<std::u16string> Items() {
    std::vector<std::u16string> items;
    for (int i = 0; Box() && i < Box()->GetCount(); ++i) {
      std::u16string text;
      Box()->GetItemText(i, text);
      items.push_back(text);
    }
    return items;
  }
  std::u16string Description() {
    auto* label = dynamic_cast<CxSkinCtrl*>(Control(Top(), u"PanelProfileSeletDescription"));
    // A missing label gives a text of its own, so it is not taken for a profile with an empty
    // description.
    return label ? label->GetText() : u"<none>";
  }
};

// Files go as soon as a deletion is confirmed, while the strip's buttons go when the dialog
// closes. The dialog hands over what was deleted through its strings, and losing the checked
// profile puts the selection back to custom.
TEST_F(DeleteDialogTest, DeletesOneAtATimeAndTheStripLosesTheButtonsAfterwards) {
  InstallUserDefineOnly();
  Program();
  PutDescribed(u"Speaker", u"Alpha", "first one", 11);
  PutDescribed(u"Speaker", u"Beta", "second one", 2);  // the device's room size: checked
  PutDescribed(u"Speaker", u"Gamma", "third one", 13);
  PutDescribed(u"HeadPhone", u"Cans", "cans", 14);
  Open();
  ASSERT_TRUE(Checked(u"Speaker_Beta"));
  ClickElement(u"DeleteProfile");
  ASSERT_EQ(TopName(), u"Dialog_DelProFile");
  // Cans is not offered because it belongs to HeadPhone; the dialog lists the default endpoint's
  // profiles by the names of their documents.
  EXPECT_EQ(Items(), (std::vector<std::u16string>{u"Alpha.profile", u"Beta.profile", u"Gamma.profile"}));
  EXPECT_EQ(Description(), u"first one");
  {
    const sim::gui::Image shot = sim::gui::WindowImage(Top()->m_hWnd);
    ASSERT_FALSE(shot.Empty());
    std::error_code ec;
    std::filesystem::create_directories("out/profile", ec);
    EXPECT_TRUE(sim::gui::WritePng(shot, "out/profile/delete_dialog.png"));
  }
  // A confirmation answered No deletes nothing.
  ClickIn(u"DelProFileBtnYes");
  Answer(u"ml_PanelProfile_ProfileName_DeleteConfirm", u"BtnNo");
  EXPECT_EQ(Items().size(), 3u);
  EXPECT_TRUE(Exists(Folder(u"Speaker") + u"Alpha.rvl"));
  // Alpha, then Beta (the checked one): each time the first item is chosen and described.
  for (const auto& [left, description] : {std::pair{u"Beta.profile", u"second one"}, {u"Gamma.profile", u"third one"}}) {
    ClickIn(u"DelProFileBtnYes");
    Answer(u"ml_PanelProfile_ProfileName_DeleteConfirm", u"BtnYes");
    // The dialog has to survive a deletion as long as a profile is left in its list.
    ASSERT_EQ(TopName(), u"Dialog_DelProFile");
    EXPECT_EQ(Items().front(), left);
    EXPECT_EQ(Box()->GetCurSel(), 0);
    EXPECT_EQ(Description(), description);
  }
  CUIDialog* dialog = Top();
  // The deleted markup paths are numbered from 0 in the order of deletion. The count is 2 after
  // two profiles, so it counts pairs and not the four files.
  EXPECT_EQ(dialog->GetDialogString(u"0"), Folder(u"Speaker") + u"Alpha.rvl");
  EXPECT_EQ(dialog->GetDialogString(u"1"), Folder(u"Speaker") + u"Beta.rvl");
  EXPECT_EQ(dialog->GetDialogString(u"DeletingFileCount"), u"2");
  // No merely closes the dialog here; the two deletions already confirmed are not taken back.
  ClickIn(u"DelProFileBtnNo");
  EXPECT_EQ(TopName(), u"");
  EXPECT_EQ(FilesIn(Folder(u"Speaker")), (std::vector<std::u16string>{u"Gamma.profile", u"Gamma.rvl"}));
  EXPECT_EQ(Element(u"Speaker_Alpha"), nullptr);
  EXPECT_EQ(Element(u"Speaker_Beta"), nullptr);
  EXPECT_EQ(ShownOrder(), (std::vector<std::u16string>{u"Speaker_Gamma", u"UserDefine$"}));
  // Beta was the checked profile, and Gamma's room size of 13 does not match the device, so the
  // custom state is what remains.
  EXPECT_EQ(Panel()->GetSelectedKey(), kUserDefineSelection);
  EXPECT_TRUE(Checked(u"UserDefine$"));

  // The last one listed closes the dialog by itself.
  ClickElement(u"DeleteProfile");
  ASSERT_EQ(TopName(), u"Dialog_DelProFile");
  ClickIn(u"DelProFileBtnYes");
  Answer(u"ml_PanelProfile_ProfileName_DeleteConfirm", u"BtnYes");
  EXPECT_EQ(TopName(), u"");
  EXPECT_EQ(ShownOrder(), std::vector<std::u16string>{u"UserDefine$"});
  // Only the HeadPhone's remains: no dialog for the Speaker.
  ClickElement(u"DeleteProfile");
  // Cans still exists, but the button looks at the default endpoint alone, so there is nothing to
  // list and no dialog opens.
  EXPECT_EQ(TopName(), u"");
  EXPECT_EQ(FilesIn(Folder(u"HeadPhone")), (std::vector<std::u16string>{u"Cans.profile", u"Cans.rvl"}));
}

// Deleting everything covers all endpoints, not just the default one, but takes complete pairs
// within the endpoint folders: a lone markup file and a document directly under Profile both stay.
TEST_F(DeleteDialogTest, TheRunningPanelsSwitchDeletesEveryUserProfileAndItsButton) {
  InstallUserDefineOnly();
  Program();
  PutDescribed(u"Speaker", u"Alpha", "a", 2);
  PutDescribed(u"HeadPhone", u"Cans", "c", 14);
  PutFile(Folder(u"SPDIFOut") + u"Lonely.rvl", "<RadioButton Name=\"x\"/>");
  PutFile(app_->m_dataFolder + u"Profile\\Loose.profile", "<Profile Name=\"P\"/>");
  Open();
  ASSERT_TRUE(Checked(u"Speaker_Alpha"));
  window_->GetMainHandler()->DeleteUserProfiles();
  Settle();
  EXPECT_TRUE(FilesIn(Folder(u"Speaker")).empty());
  EXPECT_TRUE(FilesIn(Folder(u"HeadPhone")).empty());
  EXPECT_EQ(FilesIn(Folder(u"SPDIFOut")), std::vector<std::u16string>{u"Lonely.rvl"}) << "a file without a twin stays";
  EXPECT_TRUE(Exists(app_->m_dataFolder + u"Profile\\Loose.profile"));
  EXPECT_EQ(Element(u"Speaker_Alpha"), nullptr);
  // HeadPhone's profile must be gone from the panel's list as well, although its button was not
  // shown while Speaker was the default.
  EXPECT_TRUE(Panel()->GetProfiles().count(u"HeadPhone_Cans") == 0);
  EXPECT_EQ(ShownOrder(), std::vector<std::u16string>{u"UserDefine$"});
  EXPECT_TRUE(Checked(u"UserDefine$"));
  // With none left it deletes nothing, the twinless files included.
  EXPECT_TRUE(Panel()->DeleteAllUserProfiles(TRUE));
  EXPECT_EQ(FilesIn(Folder(u"SPDIFOut")), std::vector<std::u16string>{u"Lonely.rvl"});
}

}  // namespace
}  // namespace profile_test
