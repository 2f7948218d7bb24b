// The panel's gallery: every page the jack menus offer, the dialogs and the tray's pop-ups, each written as
// a PNG and checked for layout faults (texts cut, things on top of each other, stretched faces, faint
// text, missing glyphs, elements outside their window).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "panel/profiles/language_file.h"
#include "platform/base/wstring.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/gdi/layout_check.h"
#include "platform/gui/input.h"
#include "platform/gui/messages.h"
#include "platform/gui/paint.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window.h"
#include "platform/win32/message_box.h"
#include "platform/win32/sync.h"
#include "tools/cli/panel_install.h"

namespace rvpc {
namespace {

constexpr DWORD kStartWaitMs = 3000;
constexpr DWORD kMenuWaitMs = 500;
constexpr DWORD kPageWaitMs = 800;
constexpr DWORD kFlipWaitMs = 3000;

std::string Slug(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 128 && std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(c));
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "item" : out;
}

// A click at the middle of `box`, in `window`'s coordinates.
void ClickIn(HWND window, const RECT& box, sim::gui::MouseButton button = sim::gui::MouseButton::Left) {
  RECT r{};
  GetWindowRect(window, &r);
  sim::gui::InjectClick(r.left + (box.left + box.right) / 2, r.top + (box.top + box.bottom) / 2, button);
}

// The English text of each of a culture's texts, so that every culture's pictures have the same names.
std::map<std::u16string, std::u16string> EnglishOfTexts(const std::string& culture) {
  std::map<std::u16string, std::u16string> english;
  if (culture.empty() || culture == "en-US") return english;
  const std::u16string languages = std::u16string(kPanelFolder) + u"lang\\";
  const std::map<std::u16string, std::u16string> englishTexts = ReadLanguageFolder(languages + u"en-US\\");
  const std::map<std::u16string, std::u16string> texts =
      ReadLanguageFolder(languages + sim::Utf8ToUtf16(culture) + u"\\");
  // Where a translation stands for several English texts, the jack menu's wins: it names the pages.
  for (const bool jackMenu : {true, false})
    for (const auto& [key, text] : texts) {
      const auto found = englishTexts.find(key);
      if (found != englishTexts.end() && (key.rfind(u"ml_Jack_", 0) == 0) == jackMenu) english.emplace(text, found->second);
    }
  return english;
}

struct Gallery {
  std::string folder;
  std::map<std::u16string, std::u16string> englishOf;
  HWND main = nullptr;
  DWORD panelProcess = 0;
  int findings = 0;
  bool failed = false;
  std::set<std::string> written;

  // A file name's part for a shown text: of its English text, whatever the culture.
  std::string NameOf(const std::u16string& text) const {
    const auto found = englishOf.find(text);
    return Slug(found == englishOf.end() ? text : found->second);
  }

  // Written as `stem`.png (numbered when taken already) and checked; false when it could not be written.
  bool Shot(HWND window, const std::string& stem, RECT area = RECT{}) {
    RECT frame{};
    if (window && !GetWindowRect(window, &frame)) return false;
    if (area.right <= area.left) area = frame;
    if (area.right <= area.left) return false;
    std::string name = stem + ".png";
    for (int n = 2; written.count(name); ++n) name = stem + "-" + std::to_string(n) + ".png";
    written.insert(name);
    const sim::gui::Image desktop = sim::gui::DesktopSnapshot();
    const bool ok = sim::gui::WritePng(sim::gui::Crop(desktop, area), folder + name);
    if (!ok) {
      std::fprintf(stderr, "rvpc: panel: cannot write %s%s\n", folder.c_str(), name.c_str());
      failed = true;
    }
    // An area with no window of its own is only written.
    const sim::gui::Image shown = window ? sim::gui::Crop(desktop, frame) : sim::gui::Image{};
    std::vector<std::string> lines;
    if (window) {
      lines = sim::gui::layout_check::Check(sim::gui::drawn::Of(window), shown);
      for (std::string& line : sim::gui::layout_check::CoveredEdges(sim::gui::WindowImage(window), shown))
        lines.push_back(std::move(line));
    }
    for (const std::string& line : lines) {
      std::printf("%s: %s\n", name.c_str(), line.c_str());
      ++findings;
    }
    return ok;
  }

  // The panel's visible windows other than the main one.
  std::vector<HWND> Others() const {
    struct Search {
      const Gallery* gallery;
      std::vector<HWND> found;
    } search{this, {}};
    EnumWindows(
        [](HWND window, LPARAM lParam) -> BOOL {
          auto* s = reinterpret_cast<Search*>(lParam);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (window != s->gallery->main && process == s->gallery->panelProcess && IsWindowVisible(window))
            s->found.push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  // The first window a click on `box` of `window` brings up, if any.
  HWND Open(HWND window, const RECT& box, HANDLE process,
            sim::gui::MouseButton button = sim::gui::MouseButton::Left, DWORD waitMs = kPageWaitMs) {
    const std::vector<HWND> before = Others();
    ClickIn(window, box, button);
    WaitForSingleObject(process, waitMs);
    for (HWND shown : Others())
      if (std::find(before.begin(), before.end(), shown) == before.end()) return shown;
    return nullptr;
  }

  // Each window that showed up since `before`: written under `stem` and closed.
  void ShotAndCloseNew(const std::vector<HWND>& before, const std::string& stem, HANDLE process) {
    for (HWND window : Others()) {
      if (std::find(before.begin(), before.end(), window) != before.end()) continue;
      WCHAR title[128] = {};
      GetWindowTextW(window, title, 128);
      Shot(window, stem + (title[0] ? "-" + NameOf(title) : std::string()));
      PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
      PostMessageW(window, WM_CLOSE, 0, 0);
      WaitForSingleObject(process, 300);
    }
  }
};

// The device list's icons: the named elements drawn in its column, top to bottom (the list itself, which
// notes only its place, is none).
std::vector<sim::gui::drawn::Drawn> DeviceIcons(HWND main) {
  std::vector<sim::gui::drawn::Drawn> icons;
  for (const auto& d : sim::gui::drawn::Of(main)) {
    const RECT& b = d.elementBox;
    if (d.kind == sim::gui::drawn::Kind::Text || d.box.right <= d.box.left || b.left > kIconColumnX ||
        b.right <= kIconColumnX || b.top < kListTop || b.bottom > kListBottom + 40 || b.bottom - b.top < 24)
      continue;
    if (std::none_of(icons.begin(), icons.end(), [&](const auto& i) { return i.element == d.element; }))
      icons.push_back(d);
  }
  std::sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.elementBox.top < b.elementBox.top; });
  return icons;
}

// The jack menu's items, as drawn: each one's text and box in the menu window.
std::vector<sim::gui::drawn::Drawn> MenuItems(HWND menu) {
  std::vector<sim::gui::drawn::Drawn> items;
  for (const auto& d : sim::gui::drawn::Of(menu))
    if (d.kind == sim::gui::drawn::Kind::Text) items.push_back(d);
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.elementBox.top < b.elementBox.top; });
  return items;
}

HWND OpenJackMenu(Gallery& g, HANDLE process, const RECT& icon) {
  return g.Open(g.main, icon, process, sim::gui::MouseButton::Right, kMenuWaitMs);
}

// Opens the page of the device's jack menu whose item's English name is `page`; false without one.
bool OpenPage(Gallery& g, HANDLE process, const RECT& icon, const std::string& page) {
  HWND menu = OpenJackMenu(g, process, icon);
  if (!menu) return false;
  for (const auto& item : MenuItems(menu))
    if (g.NameOf(item.text) == page) {
      ClickIn(menu, item.elementBox);
      WaitForSingleObject(process, kPageWaitMs);
      return true;
    }
  PostMessageW(menu, WM_CLOSE, 0, 0);
  WaitForSingleObject(process, kMenuWaitMs);
  return false;
}

// Whether any of the element shows.
bool ShowsAny(const sim::gui::drawn::Drawn& d) { return d.shown.right > d.shown.left && d.shown.bottom > d.shown.top; }

// The main window's element of that name, when it shows.
const sim::gui::drawn::Drawn* Shown(const std::vector<sim::gui::drawn::Drawn>& drawn, const char16_t* name) {
  for (const auto& d : drawn)
    if (d.name == name && d.kind != sim::gui::drawn::Kind::Text && ShowsAny(d)) return &d;
  return nullptr;
}

// Where the pages show in the main window ("FrameContent" in MainWindow.rvl): the quick effects' check
// boxes below it are no page's.
bool InPageFrame(const sim::gui::drawn::Drawn& d) {
  constexpr RECT kPageFrame{164, 118, 708, 394};
  const RECT& b = d.elementBox;
  return ShowsAny(d) && b.left >= kPageFrame.left && b.top >= kPageFrame.top && b.right <= kPageFrame.right &&
         b.bottom <= kPageFrame.bottom;
}

// A page's on/off switches: its check boxes named for enabling that sit in the top row of them (a page
// may have two side by side; the options further down are no switches).
std::vector<sim::gui::drawn::Drawn> Switches(HWND main) {
  std::vector<sim::gui::drawn::Drawn> found;
  for (const auto& d : sim::gui::drawn::Of(main))
    if (d.kind == sim::gui::drawn::Kind::StateImage && d.name.find(u"Enable") != std::u16string::npos &&
        InPageFrame(d) && std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.element == d.element; }))
      found.push_back(d);
  if (found.empty()) return found;
  constexpr LONG kRowSlack = 4;
  const LONG top = std::min_element(found.begin(), found.end(), [](const auto& a, const auto& b) {
                     return a.elementBox.top < b.elementBox.top;
                   })->elementBox.top;
  found.erase(std::remove_if(found.begin(), found.end(), [&](const auto& d) { return d.elementBox.top > top + kRowSlack; }),
              found.end());
  return found;
}

// The page's switches clicked; what shows of them afterwards.
std::vector<sim::gui::drawn::Drawn> Toggle(Gallery& g, HANDLE process, const std::vector<sim::gui::drawn::Drawn>& switches) {
  for (const auto& s : switches) {
    ClickIn(g.main, s.elementBox);
    WaitForSingleObject(process, kPageWaitMs);
  }
  return Switches(g.main);
}

std::string StateOf(const std::vector<sim::gui::drawn::Drawn>& switches) {
  const bool on = !switches.empty() && std::all_of(switches.begin(), switches.end(), [](const auto& s) { return s.checked; });
  return on ? "-on" : "-off";
}

// The page with its switches turned the other way (`page`-on or -off, with what that brings up), then
// turned back. With `named`, the page is first written as it is, named by its switches' state too.
void ShotSwitched(Gallery& g, HANDLE process, const std::string& page, bool named = false) {
  const std::vector<sim::gui::drawn::Drawn> switches = Switches(g.main);
  if (switches.empty()) return;
  if (named) g.Shot(g.main, page + StateOf(switches));
  const std::vector<HWND> before = g.Others();
  const std::vector<sim::gui::drawn::Drawn> now = Toggle(g, process, switches);
  const std::string stem = page + StateOf(now);
  g.ShotAndCloseNew(before, stem, process);
  g.Shot(g.main, stem);
  Toggle(g, process, now);
  g.ShotAndCloseNew(before, stem + "-back", process);
}

// A page that shows its switch only once the effect it builds on is on offers a button named as that
// effect's page of the jack menu (SurroundMax with two channels needs the virtual surround): that page
// switched on, this page with its switch each way, and the other page switched back.
void ShotOnceItsBaseIsOn(Gallery& g, HANDLE process, const RECT& icon, const std::string& page,
                         const std::string& pageName, const std::vector<std::string>& menuPages) {
  const std::vector<sim::gui::drawn::Drawn> drawn = sim::gui::drawn::Of(g.main);
  if (!Switches(g.main).empty()) return;
  std::string base;
  for (const auto& d : drawn) {
    if (d.kind != sim::gui::drawn::Kind::Text || !InPageFrame(d)) continue;
    const std::string named = g.NameOf(d.text);
    const bool button = std::any_of(drawn.begin(), drawn.end(), [&](const auto& face) {
      return face.element == d.element && (face.kind == sim::gui::drawn::Kind::StateImage ||
                                           face.kind == sim::gui::drawn::Kind::Stretchable);
    });
    if (button && named != pageName && std::find(menuPages.begin(), menuPages.end(), named) != menuPages.end()) {
      base = named;
      break;
    }
  }
  if (base.empty() || !OpenPage(g, process, icon, base)) return;
  const std::vector<sim::gui::drawn::Drawn> baseSwitches = Switches(g.main);
  if (baseSwitches.empty() || StateOf(baseSwitches) == "-on") return;
  Toggle(g, process, baseSwitches);
  if (OpenPage(g, process, icon, pageName)) ShotSwitched(g, process, page, true);
  if (OpenPage(g, process, icon, base)) Toggle(g, process, Switches(g.main));
}

// The speaker setup and the volume page in each further speaker layout the setup offers, then the
// first layout again.
void ShotSpeakerLayouts(Gallery& g, HANDLE process, const RECT& icon, const std::string& endpoint) {
  constexpr struct {
    const char16_t* radio;
    const char* layout;
  } kLayouts[] = {{u"Channels4", "4"}, {u"Channels6", "5.1"}, {u"Channels8", "7.1"}};
  if (!OpenPage(g, process, icon, "speaker-setup")) return;
  bool changed = false;
  for (const auto& layout : kLayouts) {
    if (!OpenPage(g, process, icon, "speaker-setup")) break;
    const std::vector<sim::gui::drawn::Drawn> drawn = sim::gui::drawn::Of(g.main);
    const sim::gui::drawn::Drawn* radio = Shown(drawn, layout.radio);
    if (!radio) continue;
    ClickIn(g.main, radio->elementBox);
    WaitForSingleObject(process, kPageWaitMs);
    changed = true;
    g.Shot(g.main, endpoint + "-speaker-setup-" + layout.layout);
    if (OpenPage(g, process, icon, "volume")) g.Shot(g.main, endpoint + "-volume-" + layout.layout);
  }
  if (!changed || !OpenPage(g, process, icon, "speaker-setup")) return;
  const std::vector<sim::gui::drawn::Drawn> drawn = sim::gui::drawn::Of(g.main);
  if (const auto* first = Shown(drawn, u"Channels2")) {
    ClickIn(g.main, first->elementBox);
    WaitForSingleObject(process, kPageWaitMs);
  }
}

// The profile strip scrolled right ("ScrollRight" of "PanelProfile" in MainWindow.rvl) until the checked
// profile, the one just added, shows whole in it ("PanelProfileList"), or as far as it goes.
void ScrollStripToChecked(Gallery& g, HANDLE process) {
  constexpr RECT kScrollRight{488, 48, 504, 106}, kStrip{188, 44, 484, 110};
  constexpr int kMostSteps = 8;
  const auto shows = [&] {
    for (const auto& d : sim::gui::drawn::Of(g.main))
      if (d.kind == sim::gui::drawn::Kind::StateImage && d.checked && ShowsAny(d) && d.shown.left >= kStrip.left &&
          d.shown.right <= kStrip.right && d.shown.top >= kStrip.top && d.shown.bottom <= kStrip.bottom)
        return true;
    return false;
  };
  for (int step = 0; step < kMostSteps && !shows(); ++step) {
    ClickIn(g.main, kScrollRight);
    WaitForSingleObject(process, kPageWaitMs);
  }
}

// The settings dialog ("BtnSetting" of MainWindow.rvl) with its language list dropped ("MultiLanguage" of
// Dialog_AppSetting.rvl): the list is written, then closed by Escape and the dialog by its "Cancel".
void ShotLanguageList(Gallery& g, HANDLE process) {
  constexpr RECT kSettingsButton{604, 10, 626, 32}, kLanguageCombo{150, 44, 370, 68}, kCancel{240, 262, 340, 288};
  HWND settings = g.Open(g.main, kSettingsButton, process);
  if (!settings) return;
  if (HWND list = g.Open(settings, kLanguageCombo, process)) {
    g.Shot(list, "settings-language-list");
    sim::gui::InjectKeyStroke(VK_ESCAPE);
    WaitForSingleObject(process, kMenuWaitMs);
  }
  ClickIn(settings, kCancel);
  WaitForSingleObject(process, kMenuWaitMs);
}

}  // namespace

void StartGalleryRecord() { sim::gui::drawn::Start(); }

int RunPanelGallery(HANDLE process, const std::string& folder, const std::string& culture) {
  Gallery g;
  g.folder = folder;
  g.englishOf = EnglishOfTexts(culture);
  SetShotSink([&g](HWND window, const RECT& area, const std::string& name) {
    return g.Shot(window, name.substr(0, name.rfind('.')), area);
  });
  for (DWORD waited = 0; !(g.main = FindWindowW(nullptr, u"Orlo Tessary")) && waited < 10000; waited += 10) Sleep(10);
  if (!g.main) {
    std::fprintf(stderr, "rvpc: panel: the main window did not come\n");
    return 1;
  }
  GetWindowThreadProcessId(g.main, &g.panelProcess);
  WaitForSingleObject(process, kStartWaitMs);
  // The welcome message, when the panel shows one at start.
  g.ShotAndCloseNew({}, "start", process);
  g.Shot(g.main, "main");

  int number = 0;
  for (const auto& icon : DeviceIcons(g.main)) {
    const std::string endpoint =
        std::to_string(++number) + "-" + (icon.name.empty() ? std::string("device") : Slug(icon.name));
    HWND menu = OpenJackMenu(g, process, icon.elementBox);
    if (!menu) continue;
    g.Shot(menu, endpoint + "-jack-menu");
    const std::vector<sim::gui::drawn::Drawn> items = MenuItems(menu);
    std::vector<std::string> menuPages;
    for (const auto& item : items) menuPages.push_back(g.NameOf(item.text));
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0 && !(menu = OpenJackMenu(g, process, icon.elementBox))) break;
      const std::vector<sim::gui::drawn::Drawn> now = MenuItems(menu);
      if (i >= now.size()) break;
      std::vector<HWND> before = g.Others();
      before.erase(std::remove(before.begin(), before.end(), menu), before.end());
      ClickIn(menu, now[i].elementBox);
      WaitForSingleObject(process, kPageWaitMs);
      const std::string page = endpoint + "-" + g.NameOf(now[i].text);
      g.ShotAndCloseNew(before, page, process);
      g.Shot(g.main, page);
      ShotSwitched(g, process, page);
      ShotOnceItsBaseIsOn(g, process, icon.elementBox, page, g.NameOf(now[i].text), menuPages);
    }
    ShotSpeakerLayouts(g, process, icon.elementBox, endpoint);
  }
  // The profile strip (the status panel flipped, "PanelSwitchButton" in MainWindow.rvl), then what its
  // "AddProfile" and "DeleteProfile" buttons open, and the status panel back.
  constexpr RECT kFlip{662, 64, 708, 90}, kAddProfile{518, 50, 630, 76}, kDeleteProfile{518, 80, 630, 106};
  ClickIn(g.main, kFlip);
  WaitForSingleObject(process, kFlipWaitMs);
  g.Shot(g.main, "profile-strip");
  // A profile saved under a name typed into the add dialog, then deleted again through the delete
  // dialog and its confirming message box: the machine's profiles end as they were.
  constexpr RECT kNameBox{124, 50, 340, 74}, kDialogYes{160, 156, 240, 182}, kMessageYes{96, 118, 176, 144};
  if (HWND add = g.Open(g.main, kAddProfile, process)) {
    ClickIn(add, kNameBox);
    sim::gui::InjectText(u"Gallery");
    WaitForSingleObject(process, kMenuWaitMs);
    g.Shot(add, "profile-add");
    ClickIn(add, kDialogYes);
    WaitForSingleObject(process, kPageWaitMs);
    ScrollStripToChecked(g, process);
    g.Shot(g.main, "profile-strip-added");
  }
  if (HWND remove = g.Open(g.main, kDeleteProfile, process)) {
    g.Shot(remove, "profile-delete");
    if (HWND confirm = g.Open(remove, kDialogYes, process)) {
      g.Shot(confirm, "profile-delete-message");
      ClickIn(confirm, kMessageYes);
      WaitForSingleObject(process, kPageWaitMs);
    }
  }
  g.ShotAndCloseNew({}, "profile-left-open", process);
  ClickIn(g.main, kFlip);
  WaitForSingleObject(process, kPageWaitMs);

  const std::vector<HWND> before = g.Others();
  WriteDialogShots(g.main);
  ShotLanguageList(g, process);
  WriteTrayShots(process);
  g.ShotAndCloseNew(before, "left-open", process);
  SetShotSink(nullptr);
  PostMessageW(g.main, WM_COMMAND, kPanelExitRequest, 0);
  if (g.findings) std::fprintf(stderr, "rvpc: panel: %d layout findings\n", g.findings);
  return g.failed || g.findings ? 1 : 0;
}

}  // namespace rvpc
