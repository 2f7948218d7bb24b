// skinview: builds one markup file onto a skinned dialog ("Window" root) or into a panel of one
// ("Canvas" or "Panel" root) on a simulated desktop, prints every handler notification, and writes the
// window as PNG, runs a script of input first, checks the file, or shows it in an X11 window.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "panel/profiles/language_file.h"
#include "panel/xml/xml_object.h"
#include "panel/ui/draw_helpers.h"
#include "panel/ui/markup/element_factory.h"
#include "panel/ui/panel_services.h"
#include "panel/ui/ui_helpers.h"
#include "panel/ui/markup/rvl_controller.h"
#include "panel/ui/markup/rvl_parser.h"
#include "panel/ui/window/skin_dialog.h"
#include "panel/ui/controls/skin_menu.h"
#include "panel/ui/controls/skin_panel.h"
#include "panel/ui/controls/skin_resources.h"
#include "panel/ui/testing/notification_handler.h"
#include "panel/ui/testing/panel_services_standin.h"
#include "panel/ui/markup/xml_reader.h"
#include "platform/base/wstring.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/gdi/layout_check.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/input.h"
#include "platform/gui/resources.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/x11/viewer.h"
#include "platform/kernel/object.h"
#include "platform/kernel/scheduler.h"
#include "platform/machine/machine_directory.h"
#include "platform/mfc/afxwin.h"
#include "platform/win32/process.h"
#include "tools/skinview/skinview_flip.h"
#include "tools/skinview/skinview_hints.h"

namespace fs = std::filesystem;

namespace {

// FillResources registers a dialog template under this id and Run creates its dialog from it.
constexpr UINT kTemplateId = 100;

// The parsed command line. An empty string means that the option was not given.
struct Options {
  std::string file;
  std::string skin;  // empty: the skin the file lies in, else the sample skin
  int dpi = 96;
  std::string strings;
  std::string png;
  std::string script;
  std::string frames;
  bool window = false;
  bool check = false;
  // Where a "SkinMenu" file opens as a popup menu, in screen coordinates.
  POINT at{100, 100};
  std::string flip;
};

void Usage() {
  std::cerr << "usage: skinview [--skin DIR] [--dpi N] [--strings FILE] [--png OUT] [--script FILE] [--frames DIR]\n"
               "                [--window] [--check] [--at X,Y] [--flip FLAT,FLIPPING] FILE.rvl\n"
               "Without --skin the skin is the nearest folder above FILE that holds DesignDictResource.rvl, else the\n"
               "sample skin. The skin's English texts (lang/en-US/common.xaml beside the skin or in its install) are\n"
               "shown for language keys; --strings FILE (KEY=TEXT lines) adds to them.\n"
               "A file whose root is SkinMenu opens as a popup menu at X,Y on the screen (100,100 without --at).\n";
}

// Fills the options from left to right and answers false for an unknown option, a missing value, a
// second file or no file at all; main then prints the usage.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument whatever it looks like, so "--png --check" names the output file
    // "--check".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string number;
    if (a == "--skin") {
      if (!value(o.skin)) return false;
    } else if (a == "--dpi") {
      if (!value(number)) return false;
      o.dpi = std::atoi(number.c_str());
      // atoi gives 0 for text that is no number, so this refuses words as well as zero and
      // negative values.
      if (o.dpi <= 0) return false;
    } else if (a == "--strings") {
      if (!value(o.strings)) return false;
    } else if (a == "--png") {
      if (!value(o.png)) return false;
    } else if (a == "--script") {
      if (!value(o.script)) return false;
    } else if (a == "--frames") {
      if (!value(o.frames)) return false;
    } else if (a == "--at") {
      if (!value(number)) return false;
      const size_t comma = number.find(',');
      // Only the comma is required. A side that is no number counts as 0, so "200," means 200,0.
      if (comma == std::string::npos) return false;
      o.at.x = std::atoi(number.substr(0, comma).c_str());
      o.at.y = std::atoi(number.substr(comma + 1).c_str());
    } else if (a == "--window") {
      o.window = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--flip") {
      if (!value(o.flip)) return false;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return false;
    }
  }
  return !o.file.empty();
}

// ---- The simulated desktop's message loop ----
void Pump() {
  // Ends only after two rounds in a row without a message. Handling a message can make new work
  // ready, so it sets round to -1, which the loop's increment turns back to 0, and the pending
  // work runs again before the queue is looked at.
  for (int round = 0; round < 2; ++round) {
    sim::RunPending();
    MSG message;
    bool any = false;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      any = true;
      round = -1;
      // Dropped, so a window that posts a quit does not end the tool before its later steps.
      if (message.message == WM_QUIT) continue;
      // A message taken by the pre-translation must not be dispatched a second time.
      if (AfxWalkPreTranslate(nullptr, &message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (!any && round == 1) break;
  }
}

// Writes one PNG per present of the window, from the present itself.
struct FrameWriter {
  // Empty while nothing is being recorded; Start and Stop go by it.
  std::string folder;
  HWND window = nullptr;
  int written = 0;
  bool failed = false;
  void Start(const std::string& into, HWND shown) {
    folder = into;
    window = shown;
    if (folder.empty()) return;
    // The hook holds a pointer to this object, so the object has to outlive the hook; the global
    // below does.
    sim::gui::SetPresentHook([this](HWND presented) {
      // The hook hears of other windows as well, and their presents must not use up frame numbers.
      if (presented != window) return;
      char name[32];
      std::snprintf(name, sizeof name, "frame%05d.png", written++);
      // The hook has no way to report an error, so the failure is noted here and Run reads it once
      // recording has stopped.
      if (!sim::gui::WritePng(sim::gui::WindowImage(window), (fs::path(folder) / name).string())) failed = true;
    });
  }
  void Stop() {
    // Removes the hook only if Start installed one, which makes a second Stop harmless.
    if (!folder.empty()) sim::gui::SetPresentHook(nullptr);
    folder.clear();
  }
};

// Global, so the present hook can keep pointing at it for the whole run.
FrameWriter frames;

// Moves the simulated clock on by `ms` in steps of at most 1 ms and pumps between them, so that
// what falls due in one step is handled before the next. Advance(0) moves no time on itself but
// still pumps, which is how callers let the window settle.
void Advance(int ms) {
  const LONGLONG deadline = sim::Now() + sim::Ms(ms);
  for (;;) {
    Pump();
    const LONGLONG now = sim::Now();
    if (now >= deadline) break;
    // The last step is cut to what is left, so the request does not run past the deadline.
    sim::RunFor(std::min<LONGLONG>(sim::Ms(1), deadline - now));
  }
  Pump();
}

// ---- Building with a record of what did not take ----
class CheckingListener final : public IRvlParserListener {
 public:
  // Keeps a reference to the caller's list and adds to it while the markup is parsed, so the list
  // must outlive the listener.
  explicit CheckingListener(std::vector<std::string>& problems) : problems_(problems) {}
  // Makes the element through the panel's own factory. A name the factory does not know is
  // recorded and answered with null, which the callbacks below accept for an element.
  IRvlObject* CreateElement(const std::u16string& name, IRvlObject* parent) override {
    IRvlObject* element = ControlPanelElementFactory().CreateElement(name);
    if (!element) {
      problems_.push_back("element \"" + sim::Utf16ToUtf8(name) + "\" builds nothing");
      return nullptr;
    }
    element->SetControlId(CRvlController::NextControlId());
    element->SetParent(parent);
    // Remembered for the messages of SetAttribute, which is handed the object but not its element
    // name.
    names_[element] = name;
    return element;
  }
  // Sets the attribute on the element and records separately whether the value was refused, was
  // remarked on while being read, is a negative size, or names an image that does not load. One
  // attribute can therefore give several problems.
  void SetAttribute(IRvlObject* element, const std::u16string& name, const std::u16string& value) override {
    if (!element) return;
    const std::string attribute = sim::Utf16ToUtf8(KindOf(element)) + ": attribute " + sim::Utf16ToUtf8(name) + "=\"" +
                                  sim::Utf16ToUtf8(value) + "\"";
    // Has to exist before the value is set, because its lines are collected right after.
    ValueReadingListener readings;
    // A menu's Name is the markup's own: the menu has no use for it.
    const bool menuName = name == u"Name" && KindOf(element) == u"SkinMenu";
    // SetAttribute stands first in the condition so that it also runs for a menu's Name; only the
    // complaint is left out.
    if (!element->SetAttribute(name, value) && !menuName) problems_.push_back(attribute + " not taken");
    for (const std::string& reading : readings.TakeLines()) problems_.push_back(attribute + ": " + reading);
    if (IsSizeAttribute(name) && ParseInteger(value) < 0) problems_.push_back(attribute + ": a negative size");
    if (IsImageAttribute(name) && !value.empty()) {
      // Loaded only to see whether it loads, and freed at the end of the block.
      std::unique_ptr<Gdiplus::Bitmap> image(LoadBitmapFromFile(ResolveSkinPath(value).c_str()));
      if (!image) problems_.push_back(sim::Utf16ToUtf8(KindOf(element)) + ": image \"" + sim::Utf16ToUtf8(value) + "\" did not load");
    }
  }
  void OnElementReady(IRvlObject* element) override {
    if (element) element->CreateControl();
  }
  void OnParseComplete(IRvlObject* element) override {
    if (element) element->OnMarkupLoaded();
  }
  IXmlObject* CreateXmlObject() override { return new CXmlObject; }
  void OnRefused(const std::u16string& path, const std::u16string& why) override {
    // Keyed by path, so Run can ask for the refusal of the one file it was given.
    refusals_[path] = sim::Utf16ToUtf8(why);
  }
  // Why the file was refused; empty when it was not.
  std::string Refusal(const std::u16string& path) const {
    const auto found = refusals_.find(path);
    return found == refusals_.end() ? std::string() : found->second;
  }
  // The root is made by Run and not by CreateElement, so without this call its messages would
  // carry "?" for a name.
  void NameRoot(IRvlObject* root, const std::u16string& name) { names_[root] = name; }

 private:
  static bool IsSizeAttribute(const std::u16string& name) {
    // A suffix test, so names such as "MinWidth" or "BottomHeight" count as sizes too.
    for (const std::u16string_view size : {u"Width", u"Height"})
      if (name.size() >= size.size() && name.compare(name.size() - size.size(), size.size(), size) == 0) return true;
    return false;
  }
  static bool IsImageAttribute(const std::u16string& name) {
    // Must come before the test below, which would otherwise take such a size for an image because
    // its name contains "Image".
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, u"Height") == 0) return false;  // "...Image.BottomHeight"
    return name.find(u"Image") != std::u16string::npos || name == u"Source";
  }
  std::u16string KindOf(IRvlObject* element) {
    auto it = names_.find(element);
    return it == names_.end() ? u"?" : it->second;
  }
  std::vector<std::string>& problems_;
  std::map<IRvlObject*, std::u16string> names_;
  std::map<std::u16string, std::string> refusals_;
};

// ---- Script ----
bool RunScript(const std::string& path, HWND window, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read the script " + path;
    return false;
  }
  // Read once, so the script's coordinates stay relative to where the window stood at the start,
  // even if a step moves it.
  RECT r{};
  ::GetWindowRect(window, &r);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string verb;
    // Blank lines and lines starting with '#' are skipped but counted, so the number in an error
    // matches the file.
    if (!(words >> verb) || verb[0] == '#') continue;
    int a = 0, b = 0, c = 0, d = 0;
    // The numbers are read inside the condition. A known verb with missing or unreadable numbers
    // therefore fails its branch and ends in the error at the bottom.
    if (verb == "move" && (words >> a >> b)) {
      sim::gui::InjectMouseMove(r.left + a, r.top + b);
    } else if (verb == "click" && (words >> a >> b)) {
      // The pointer goes there first, because the button calls carry no position of their own.
      sim::gui::InjectMouseMove(r.left + a, r.top + b);
      sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
      sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
    } else if (verb == "drag" && (words >> a >> b >> c >> d)) {
      sim::gui::InjectMouseMove(r.left + a, r.top + b);
      sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, true);
      Advance(10);
      // Ten equal steps of 10 ms each. From 10 to 110, step 3 lands on 10 + 100 * 3 / 10 = 40;
      // multiplying before dividing makes step 10 land exactly on the end point.
      for (int i = 1; i <= 10; ++i) {
        sim::gui::InjectMouseMove(r.left + a + (c - a) * i / 10, r.top + b + (d - b) * i / 10);
        Advance(10);
      }
      sim::gui::InjectMouseButton(sim::gui::MouseButton::Left, false);
    } else if (verb == "wheel" && (words >> a)) {
      sim::gui::InjectWheel(a);
    } else if (verb == "key" && (words >> a)) {
      sim::gui::InjectKeyStroke(a);
    } else if (verb == "text") {
      std::string rest;
      std::getline(words, rest);
      // Drops only the one space that separates the verb, so further leading spaces are typed.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      sim::gui::InjectText(sim::Utf8ToUtf16(rest));
    } else if (verb == "wait" && (words >> a)) {
      Advance(a);
      // Advance has already pumped, so the settling below is not needed.
      continue;
    } else {
      error = path + ":" + std::to_string(number) + ": cannot read the step \"" + line + "\"";
      return false;
    }
    // Lets the window handle this step fully before the next one is injected.
    Advance(0);
  }
  return true;
}

// The skin a file lies in: the nearest folder above it that holds the design dictionary, or the one skin
// of a program folder above it (Skin\NAME), where the profiles and the factory default lie.
fs::path SkinOf(const fs::path& file) {
  std::error_code ec;
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::is_regular_file(folder / "DesignDictResource.rvl", ec)) return folder;
    std::vector<fs::path> skins;
    for (fs::directory_iterator it(folder / "Skin", ec), end; !ec && it != end; it.increment(ec))
      if (fs::is_regular_file(it->path() / "DesignDictResource.rvl", ec)) skins.push_back(it->path());
    // Only a single skin is an answer. With two or more there is no telling which one is meant, so
    // the climb goes on.
    if (skins.size() == 1) return skins.front();
    // The parent of the root folder is the root itself, so without this the loop would not end.
    if (folder == folder.root_path()) break;
  }
  // An empty path makes Run fall back to the sample skin.
  return {};
}

// What a file is when it is no page: a style dictionary (merged into the design dictionary, applied to
// the elements of the pages) or a profile document. Empty for markup that builds a page.
std::string NoPageKind(CXmlReader& reader) {
  // Record 1 is the root element, so the caller must have made sure that the reader holds at least
  // two records.
  const std::u16string root = reader.NameOf(1);
  if (root == u"ResourceDictionary.MergedDictionaries") return "the design dictionary";
  if (root == u"Profile") return "a profile document";
  const uint32_t first = reader.records[1].firstChild;
  // Without children there is nothing to tell a dictionary by, so the file is treated as a page.
  if (first == 0) return {};
  for (uint32_t child = first; child != 0; child = reader.records[child].nextSibling) {
    const std::u16string name = reader.NameOf(child);
    // One child of another kind is enough to make the file a page.
    if (name != u"Setter" && name != u"Style") return {};
  }
  return "a style dictionary";
}

// The dictionaries the design dictionary merges, each of which must read.
void CheckMergedSources(CXmlReader& design, std::vector<std::string>& problems) {
  for (uint32_t child = design.records[1].firstChild; child != 0; child = design.records[child].nextSibling) {
    XmlElementCursor cursor;
    cursor.index = static_cast<int32_t>(child);
    cursor.reader = &design;
    design.GetAttributes(cursor);
    // A child without attributes names no dictionary.
    if (cursor.attributeCount == 0) continue;
    // Takes the first attribute as the source, whatever its name.
    const std::u16string source = design.AttributeValue(cursor, 0);
    CXmlReader dictionary;
    if (!dictionary.LoadFile(ResolveSkinPath(source)))
      problems.push_back("merged dictionary \"" + sim::Utf16ToUtf8(source) + "\" does not read: " +
                         sim::Utf16ToUtf8(dictionary.errorText));
  }
}

// The English language file the panel would read with this skin: in the skin's own "lang" folder (as
// in the source tree) or in the "lang" folder of the program the skin is installed under (Skin\NAME).
fs::path EnglishTextsOf(const fs::path& skin) {
  std::error_code ec;
  const fs::path inside = skin / "lang" / "en-US" / "common.xaml";
  if (fs::is_regular_file(inside, ec)) return inside;
  // Climbs two levels: for prog/Skin/Blue this is prog/lang/en-US/common.xaml.
  const fs::path installed = skin.parent_path().parent_path() / "lang" / "en-US" / "common.xaml";
  if (fs::is_regular_file(installed, ec)) return installed;
  return {};
}

// Answers false only when the file cannot be opened. Lines without '=' or with nothing in front of
// it are skipped, and the split is at the first '=', so "A=b=c" sets A to "b=c".
bool LoadStrings(const std::string& path, panel_testing::PanelServicesStandIn& services) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    services.SetString(sim::Utf8ToUtf16(line.substr(0, eq)), sim::Utf8ToUtf16(line.substr(eq + 1)));
  }
  return true;
}

// Registers one plain popup template under two ids, for the tool's dialog and for the popup menu.
// Its size is a placeholder; a panel page, for one, sets the window size from its markup.
void FillResources(sim::gui::ResourceTable& table) {
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP;
  dialog.cx = 100;
  dialog.cy = 100;
  table.AddDialog(MAKEINTRESOURCEW(kTemplateId), dialog);
  table.AddDialog(MAKEINTRESOURCEW(CxSkinMenu::kTemplateId), dialog);
  AddSkinLibraryResources(table);
}

// Turns a path relative to the skin into its place on the simulated drive: Menu/Main.rvl becomes
// C:\Skin\Menu\Main.rvl.
std::u16string WindowsPath(const fs::path& relative) {
  std::u16string out = u"C:\\Skin\\";
  for (char ch : relative.generic_string()) out += ch == '/' ? u'\\' : static_cast<char16_t>(ch);
  return out;
}

// Names of every Name attribute in the file: each gets a handler that prints what it is told.
std::set<std::u16string> HandlerNames(CXmlReader& reader) {
  // A set, so a name used by several elements is registered once.
  std::set<std::u16string> names;
  for (uint32_t i = 1; i < reader.count; ++i) {
    XmlElementCursor cursor;
    cursor.index = static_cast<int32_t>(i);
    cursor.reader = &reader;
    reader.GetAttributes(cursor);
    for (int k = 0; k < cursor.attributeCount; ++k)
      if (std::u16string(reader.AttributeName(cursor, k)) == u"Name") names.insert(reader.AttributeValue(cursor, k));
  }
  return names;
}

// Reads a number from the root element. The fallback stands in only for an absent attribute; a
// value that is no number gives 0.
int AttributeInt(CXmlReader& reader, const char16_t* name, int fallback) {
  XmlElementCursor cursor;
  cursor.index = 1;
  cursor.reader = &reader;
  reader.GetAttributes(cursor);
  for (int k = 0; k < cursor.attributeCount; ++k)
    if (std::u16string(reader.AttributeName(cursor, k)) == name) return std::atoi(sim::Utf16ToUtf8(reader.AttributeValue(cursor, k)).c_str());
  return fallback;
}

// Checks the arguments, copies the skin onto a temporary simulated machine, and builds the file
// inside a simulated process. Then come the check, the script, the flip, the picture and the live
// window, in that order, so a later step sees what the earlier ones did to the window. Faults
// found in the file end in status 1; a setup step or an output that fails ends in 2.
int Run(const Options& o) {
  if (o.window && !std::getenv("DISPLAY")) {
    std::cerr << "skinview: --window needs an X11 display, and DISPLAY is not set\n";
    return 2;
  }
  std::error_code ec;
  // Made absolute so that SkinOf can climb past the folder the tool was started in.
  const fs::path file = fs::absolute(o.file, ec);
  std::string skinFolder = o.skin;
  if (skinFolder.empty()) {
    const fs::path own = SkinOf(file);
    skinFolder = own.empty() ? std::string(SKINVIEW_SAMPLE_SKIN) : own.string();
  }
  if (!fs::is_directory(skinFolder, ec)) {
    std::cerr << "skinview: the skin folder " << skinFolder << " does not exist\n";
    return 2;
  }
  if (!fs::is_regular_file(file, ec)) {
    std::cerr << "skinview: " << o.file << ": no such file\n";
    return 1;
  }

  std::unique_ptr<sim::MachineDirectory> machine = sim::MachineDirectory::CreateTemporary();
  if (!machine) {
    std::cerr << "skinview: cannot make the machine's folder\n";
    return 2;
  }
  // The machine is owned here and handed on as a plain pointer, so it has to be withdrawn again
  // before this function returns normally.
  sim::SetCurrentMachineDirectory(machine.get());
  const fs::path skin = machine->DriveRoot('C') / "Skin";
  // The window is built from a copy, so the skin's own folder is only read.
  fs::copy(skinFolder, skin, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::cerr << "skinview: cannot copy the skin: " << ec.message() << "\n";
    return 2;
  }
  // The file keeps its place inside the skin; from elsewhere it joins the skin's folder.
  fs::path relative = fs::relative(file, fs::absolute(skinFolder), ec);
  // A path that starts with ".." leads out of the skin. Menu/A.rvl inside the skin keeps that
  // path; a file from elsewhere becomes .skinview/A.rvl.
  if (ec || relative.empty() || *relative.begin() == "..") {
    relative = ".skinview" / file.filename();
    fs::create_directories(skin / ".skinview", ec);
    fs::copy_file(file, skin / relative, fs::copy_options::overwrite_existing, ec);
  }
  const std::u16string path = WindowsPath(relative);

  // Recording has to begin before anything is drawn, and only --check reads the record.
  if (o.check) sim::gui::drawn::Start();
  // Defined before the process of that name is created.
  sim::gui::DefineResources(u"Tessary.exe", FillResources);
  PEPROCESS process = sim::CreateUserProcess("Tessary");
  int status = 0;
  {
    // The nested blocks fix the order of the teardown: the services go first, then GDI+ is shut
    // down, then this scope is left, and only then does the process end.
    sim::ProcessScope scope(process);
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    {
      panel_testing::PanelServicesStandIn services;
      services.SetSkinFolder(u"C:\\Skin\\");
      const fs::path texts = EnglishTextsOf(fs::absolute(skinFolder));
      // The texts are copied onto the simulated drive because ReadLanguageFile is given a
      // simulated path.
      if (!texts.empty()) {
        fs::create_directories(machine->DriveRoot('C') / "lang", ec);
        fs::copy_file(texts, machine->DriveRoot('C') / "lang" / "common.xaml", fs::copy_options::overwrite_existing, ec);
        std::vector<LanguageString> strings;
        std::u16string why;
        if (ReadLanguageFile(u"C:\\lang\\common.xaml", &strings, &why)) {
          for (const LanguageString& string : strings) services.SetString(string.key, string.text);
        } else {
          std::cerr << "skinview: cannot read the texts " << texts.string() << ": " << sim::Utf16ToUtf8(why) << "\n";
          // From here on a non-zero status skips loading and building but still reaches the
          // shutdown at the end.
          status = 2;
        }
      }
      // Loaded after the English texts, to which these lines are added.
      if (!o.strings.empty() && !LoadStrings(o.strings, services)) {
        std::cerr << "skinview: cannot read the strings " << o.strings << "\n";
        status = 2;
      }
      // A global setting, so it has to be in place before the dialog and its elements are made.
      ScreenDpi = o.dpi;
      CXmlReader reader;
      std::string bytes;
      {
        std::ifstream in(file, std::ios::binary);
        // Read in binary from the file itself, so that line and byte numbers in the hints match
        // what the author has on disk.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      const std::vector<std::string> hints = skinview::ReaderHints(bytes);
      if (status == 0 && !reader.LoadFile(path)) {
        std::cerr << o.file << ": " << sim::Utf16ToUtf8(reader.errorText) << " (at \"" << sim::Utf16ToUtf8(reader.errorContext) << "\")\n";
        status = 1;
      } else if (status == 0 && reader.count < 2) {
        std::cerr << o.file << ": the file holds no element\n";
        status = 1;
      }
      // The hints explain a file that was refused or found empty. For a file that reads they go
      // into the list of problems instead.
      if (status == 1)
        for (const std::string& hint : hints) std::cerr << o.file << ": " << hint << "\n";
      // The build is a lambda so that its many early returns leave only the build; GDI+ and the
      // process are still shut down after it.
      if (status == 0) status = [&]() -> int {
        // Registered before the markup is parsed. The name is captured by value because the
        // factory outlives the loop variable.
        for (const std::u16string& name : HandlerNames(reader)) {
          services.RegisterHandler(name, [name]() -> IHandler* {
            return new panel_testing::NotificationHandler(name, [](const std::u16string& line) {
              std::cout << sim::Utf16ToUtf8(line) << std::endl;
            });
          });
        }
        const std::u16string rootName = reader.NameOf(1);
        // Starts from the hints, so a construct the reader may have skipped fails --check even
        // though the file was read.
        std::vector<std::string> problems = hints;
        // A dictionary's setters act on the pages they reach and are checked there; a profile document
        // is data. Such a file is read for its syntax (done above) and what it names.
        if (const std::string kind = NoPageKind(reader); !kind.empty()) {
          if (rootName == u"ResourceDictionary.MergedDictionaries") CheckMergedSources(reader, problems);
          if (o.check) {
            for (const std::string& problem : problems) std::cout << o.file << ": " << problem << "\n";
            std::cerr << o.file << ": " << kind << ", which builds no page: checked for its syntax only\n";
          }
          // The status reports problems with or without --check; only the printing depends on it.
          return problems.empty() ? 0 : 1;
        }
        for (uint32_t i = 1; i < reader.count; ++i) {
          XmlElementCursor cursor;
          cursor.index = static_cast<int32_t>(i);
          cursor.reader = &reader;
          reader.GetAttributes(cursor);
          // The cursor stops at the limit, so an element with exactly that many attributes looks
          // the same as one with more, and both are reported.
          if (cursor.attributeCount >= kXmlMaxAttributes)
            problems.push_back("element \"" + sim::Utf16ToUtf8(reader.NameOf(i)) + "\" has " +
                               std::to_string(kXmlMaxAttributes) + " attributes or more; only " +
                               std::to_string(kXmlMaxAttributes) + " are read");
          // Each is handed to the element in turn, so the last one written wins: the author meant one.
          std::set<std::u16string> given;
          for (int a = 0; a < cursor.attributeCount; ++a)
            if (const std::u16string name = reader.AttributeName(cursor, a); !given.insert(name).second)
              problems.push_back("element \"" + sim::Utf16ToUtf8(reader.NameOf(i)) + "\": attribute " +
                                 sim::Utf16ToUtf8(name) + " given more than once");
        }

        auto dialog = std::make_unique<CxSkinDialog>(kTemplateId, nullptr);
        if (!dialog->CDialog::Create(kTemplateId, nullptr)) {
          std::cerr << "skinview: the dialog was not created\n";
          return 2;
        }
        // The parser holds a pointer to this local listener, so the parser has to be released
        // before the lambda returns from a finished build.
        CheckingListener listener(problems);
        CRvlParser* parser = new CRvlParser(&listener);
        parser->SetBaseFolder(GetAppSkinFolder());
        // Loaded ahead of the page. A failure is recorded as a problem and the page is still
        // built.
        if (!parser->LoadResources(ResolveSkinPath(u"DesignDictResource.rvl")))
          problems.push_back("the design dictionary DesignDictResource.rvl was not read");
        IRvlObject* root = nullptr;
        // A menu file fills a popup menu owned by the (hidden) dialog; the menu's notifications print.
        std::unique_ptr<CxSkinMenu> menu;
        if (rootName == u"SkinMenu") {
          menu = std::make_unique<CxSkinMenu>();
          // The file's stem names the menu in the printed notifications: Menu/Tray.rvl prints as
          // "Tray".
          const std::u16string menuName = sim::Utf8ToUtf16(fs::path(o.file).stem().string());
          menu->SetHandler(new panel_testing::NotificationHandler(menuName, [](const std::u16string& line) {
            std::cout << sim::Utf16ToUtf8(line) << std::endl;
          }));
          menu->SetOwnsTree(TRUE);
          if (!menu->Create(CxSkinMenu::kTemplateId, dialog.get())) {
            std::cerr << "skinview: the menu window was not created\n";
            return 2;
          }
          menu->SetName(menuName);
          root = ControlPanelElementFactory().CreateRoot(menu.get());
        } else if (rootName == u"Window") {
          root = ControlPanelElementFactory().CreateRoot(dialog.get());
        } else {
          // Into a panel of the markup's size on a dialog as large; a file whose root is a control (a
          // profile button) is placed in it as the panel places it, at a rectangle of its own size.
          const bool control = rootName != u"Canvas" && rootName != u"Panel";
          // A control keeps its offset inside the panel, so the panel grows by it: Width 50 and
          // Left 10 need 60. A page root fills the panel, and its Left does not count.
          const int width = AttributeInt(reader, u"Width", 400) + (control ? AttributeInt(reader, u"Left", 0) : 0);
          const int height = AttributeInt(reader, u"Height", 300) + (control ? AttributeInt(reader, u"Top", 0) : 0);
          dialog->SetWindowSize(width, height);
          static_cast<IxSkinObject*>(dialog.get())->Create();
          auto* panel = new CxSkinPanel;
          panel->SetWidth(width);
          panel->SetHeight(height);
          panel->SetParentObject(dialog.get());
          panel->SetId(CRvlController::NextControlId());
          static_cast<IxSkinObject*>(panel)->Create();
          root = ControlPanelElementFactory().CreateRoot(panel);
        }
        listener.NameRoot(root, rootName);
        // The same question as for the panel above, asked again here because menus and windows
        // must not be given a rectangle either.
        const bool controlRoot = !menu && rootName != u"Window" && rootName != u"Canvas" && rootName != u"Panel";
        const RECT placed{0, 0, AttributeInt(reader, u"Width", 400), AttributeInt(reader, u"Height", 300)};
        IRvlObject* built = root ? parser->ParseInto(path, root, controlRoot ? &placed : nullptr) : nullptr;
        // ParseInto may answer an object other than the root, which then carries a reference of
        // its own to give back. The root's reference is released in either case, and below the
        // pointer is only tested for null.
        if (built && built != root) built->Release();
        if (root) root->Release();
        parser->Release();
        if (!built) {
          // A refusal recorded by the listener gives the reader's reason; without one, all that is
          // known is that nothing was built.
          const std::string why = listener.Refusal(path);
          std::cerr << o.file << ": " << (why.empty() ? "the markup built nothing" : why) << "\n";
          return 1;
        }
        if (!o.frames.empty()) fs::create_directories(o.frames, ec);
        HWND shown = dialog->m_hWnd;
        if (menu) {
          shown = menu->m_hWnd;
          // Recording starts before the popup opens, so its first present becomes frame 0. The
          // other branch keeps the same order.
          frames.Start(o.frames, shown);
          if (!static_cast<IxSkinMenu*>(menu.get())->TrackPopup(o.at.x, o.at.y)) {
            std::cerr << o.file << ": the menu has no items to show\n";
            return 1;
          }
        } else {
          frames.Start(o.frames, shown);
          dialog->ShowWindow(SW_SHOW);
          dialog->GetRoot().Invalidate(TRUE);
        }
        // Lets the first layout and paint finish before the window is checked or given input.
        Advance(0);

        int result = 0;
        if (o.check) {
          // What a full repaint draws, read beside the pixels it gave.
          sim::gui::drawn::Forget(shown);
          // Forces a complete repaint, since the record was just cleared and a partial one would
          // leave elements out of it.
          if (menu) ::InvalidateRect(shown, nullptr, TRUE);
          else dialog->GetRoot().Invalidate(TRUE);
          // The repaint happens while the messages are pumped, so the record and the pixels are
          // complete only after this.
          Advance(0);
          RECT r{};
          ::GetWindowRect(shown, &r);
          // The desktop picture is cut to the window's rectangle so that it can be set beside what
          // that window drew.
          for (std::string& line : sim::gui::layout_check::Check(sim::gui::drawn::Of(shown), sim::gui::Crop(sim::gui::DesktopSnapshot(), r)))
            problems.push_back(std::move(line));
          for (const std::string& problem : problems) std::cout << o.file << ": " << problem << "\n";
          // A failed check does not stop the run; the script and the outputs are still carried out
          // and the status is given at the end.
          if (!problems.empty()) result = 1;
        }
        std::string error;
        // Runs after the check, so the check sees the window as built and not as the script leaves
        // it.
        if (!o.script.empty() && !RunScript(o.script, shown, error)) {
          std::cerr << "skinview: " << error << "\n";
          return 2;
        }
        // The names are looked up in the dialog's tree, after the script has run.
        if (!o.flip.empty() && !skinview::PlayFlip(*dialog, o.flip, std::cout, error)) {
          std::cerr << "skinview: " << error << "\n";
          return 1;
        }
        if (!o.png.empty()) {
          RECT r{};
          ::GetWindowRect(shown, &r);
          // Cut from the desktop as it stands after the script and the flip.
          if (!sim::gui::WritePng(sim::gui::Crop(sim::gui::DesktopSnapshot(), r), o.png)) {
            std::cerr << "skinview: cannot write " << o.png << "\n";
            return 2;
          }
        }
        if (o.window) {
          // Until here the clock is simulated and steps take no real waiting; a person at the
          // window needs it to follow real time.
          sim::SetClockMode(sim::ClockMode::RealTime);
          sim::gui::ViewerOptions options;
          RECT r{};
          ::GetWindowRect(shown, &r);
          options.area = r;
          std::string viewerError;
          std::unique_ptr<sim::gui::Viewer> viewer = sim::gui::OpenViewer(options, &viewerError);
          if (!viewer) {
            std::cerr << "skinview: --window: " << viewerError << "\n";
            return 2;
          }
          // Ends when the viewer is closed or when the shown window itself goes away, for instance
          // through its own close button.
          while (!viewer->Closed() && ::IsWindow(shown)) {
            Advance(10);
            // Gives the processor a rest between rounds.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
        // Stopped before the windows are taken down, so that the teardown adds no frames.
        frames.Stop();
        // The menu was created with the dialog as its parent, so it goes first.
        if (menu && menu->m_hWnd) menu->DestroyWindow();
        menu.reset();
        // Only now is the count of failures final, and it overrides a status of 1 from the check.
        if (frames.failed) {
          std::cerr << "skinview: cannot write the frames into " << o.frames << "\n";
          result = 2;
        }
        if (dialog->m_hWnd) dialog->DestroyWindow();
        // Handles what the destruction left in the queue while the dialog object still exists.
        Pump();
        return result;
      }();
    }
    Gdiplus::GdiplusShutdown(token);
  }
  sim::EndUserProcess(process);
  // Withdrawn before `machine` goes out of scope, so that no pointer to a destroyed machine stays
  // behind.
  sim::SetCurrentMachineDirectory(nullptr);
  return status;
}

}  // namespace

// Wrong usage ends in 2; otherwise the status is the one Run answers.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  return Run(options);
}
