/*
 * Fills the information dialog and its detail window, one handler class serving both according to
 * the flag it was built with. The dialog asks the driver instance for its texts and for the
 * features that decide which logos are shown. The detail window reads a module file into a flat
 * list of strings, three to a row, and clones three template controls for the rows after the
 * first. Button clicks open links, scroll that list, open the detail window or end the hosting
 * dialog.
 */
#include "panel/shell/info_handler.h"

#include <algorithm>

#include "panel/shell/driver_instance.h"
#include "panel/shell/sunglade_app.h"
#include "panel/shell/ui_dialog.h"
#include "panel/ui/controls/skin_ctrl.h"
#include "panel/ui/controls/skin_panel.h"
#include "platform/win32/code_pages.h"
#include "platform/win32/files.h"
#include "platform/win32/message_box.h"
#include "platform/win32/shell.h"

namespace {

constexpr size_t kMaxLineChars = 255;
constexpr char kNameMark[] = "<Module Name=\"";
constexpr char kVersionMark[] = "Version=\"";
constexpr char kDateMark[] = "ModifiedDate=\"";
// A driver answer: 255 characters and the terminator.
constexpr int kTextBufferBytes = 512;

struct InfoText {
  const char16_t* element;
  const char16_t* query;
};
constexpr InfoText kInfoTexts[] = {
    {u"AudioCodec", u"GetAudioCodecName"},
    {u"DriverVer", u"GetDriverVer"},
    {u"FirmwareVer", u"GetFirmwareVer"},
    {u"DirectXVer", u"GetDirectXVer"},
};

// Converts in two calls: the first only measures, the second fills a string of exactly that
// length. The length is passed explicitly, so no terminator is counted. Empty input returns early
// because the Windows call treats a length of 0 as an error.
std::u16string FromSystemCodePage(const std::string& text) {
  if (text.empty()) return {};
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(std::max(count, 0)), u'\0');
  if (count > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

// The quoted value behind `mark`, searched from `from`; `next` is set behind its closing quote.
bool TakeQuoted(const std::string& line, const char* mark, size_t from, std::string* value, size_t* next) {
  const size_t start = line.find(mark, from);
  if (start == std::string::npos) return false;
  const size_t begin = start + std::char_traits<char>::length(mark);
  const size_t end = line.find('"', begin);
  if (end == std::string::npos) return false;
  *value = line.substr(begin, end - begin);
  *next = end + 1;
  return true;
}

// The three marks must come in this order, since each search starts behind the closing quote of
// the last value. The first mark that is missing ends the line, and what was taken before it stays
// in the list.
void ParseModuleLine(const std::string& line, std::vector<std::u16string>* list) {
  if (line.size() < std::char_traits<char>::length(kNameMark)) return;
  std::string value;
  size_t next = 0;
  if (!TakeQuoted(line, kNameMark, 0, &value, &next)) return;
  list->push_back(FromSystemCodePage(value));
  if (!TakeQuoted(line, kVersionMark, next, &value, &next)) return;
  list->push_back(FromSystemCodePage(value));
  if (!TakeQuoted(line, kDateMark, next, &value, &next)) return;
  list->push_back(FromSystemCodePage(value));
}

std::string ReadWholeFile(const std::u16string& path, bool* opened) {
  std::string bytes;
  // Sharing is for reading only, so the open fails while another process holds the file open for
  // writing. `opened` lets the caller tell that from an empty file.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  *opened = file != INVALID_HANDLE_VALUE;
  if (!*opened) return bytes;
  char chunk[4096];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

}  // namespace

std::vector<std::u16string> ParseModuleList(const std::string& bytes) {
  std::vector<std::u16string> list;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    // The last line may lack a line feed; it then runs to the end of the bytes, and `pos` moves
    // past the end and stops the loop.
    if (end == std::string::npos) end = bytes.size();
    // Only the start of an overlong line is read; the lines after it still count.
    ParseModuleLine(bytes.substr(pos, std::min(end - pos, kMaxLineChars)), &list);
    pos = end + 1;
  }
  return list;
}

CInfoHandler::CInfoHandler(BOOL bMainDialog)
    : CBaseHandler(bMainDialog ? u"InfoHandler" : u"InfoDetailHandler"), m_bMainDialog(bMainDialog) {}

void CInfoHandler::OnInitialize() {
  if (m_bMainDialog)
    InitializeInfo();
  else
    InitializeDetail();
  if (m_pWindow) m_pWindow->Invalidate(FALSE);
}

void CInfoHandler::ShowLogos() {
  struct Logo {
    CxSkinCtrl* control;
    bool marked;
  };
  std::vector<Logo> logos;
  IDriverInstance* driver = GetDriverInstance();
  for (const InfoLogoRow& row : kInfoLogos) {
    CxSkinCtrl* control = FindControl(row.logo);
    if (!control) continue;
    // Several rows can name one logo. It is hidden and listed at the first of them, and one
    // feature that is on is enough to mark it, so the order of its rows does not matter.
    auto known = std::find_if(logos.begin(), logos.end(), [&](const Logo& l) { return l.control == control; });
    if (known == logos.end()) {
      control->SetVisible(FALSE, FALSE);
      logos.push_back({control, false});
      known = logos.end() - 1;
    }
    if (driver && driver->IsFeatureOnAnyDevice(row.feature)) known->marked = true;
  }
  // The grid's origin comes from front(), which needs at least one logo.
  if (logos.empty()) return;
  // The shown logos fill a grid of three columns from the first logo's place, in table order.
  const RECT origin = logos.front().control->GetRect();
  int cell = 0;
  for (const Logo& logo : logos) {
    if (!logo.marked) continue;
    const RECT r = logo.control->GetRect();
    const int width = r.right - r.left, height = r.bottom - r.top;
    // Hidden logos take no cell. With logos of 100 by 40, the fifth one shown has cell 4, column 1
    // and row 1, so it lies 108 to the right of the origin and 48 below it.
    const int left = origin.left + (cell % 3) * (width + 8);
    const int top = origin.top + (cell / 3) * (height + 8);
    logo.control->SetRect(RECT{left, top, left + width, top + height}, FALSE);
    logo.control->SetVisible(TRUE, FALSE);
    ++cell;
  }
}

void CInfoHandler::InitializeInfo() {
  ShowLogos();
  IDriverInstance* driver = GetDriverInstance();
  for (const InfoText& row : kInfoTexts) {
    std::u16string text;
    if (driver && std::u16string_view(row.query) == u"GetDirectXVer") {
      text = driver->GetDirectXVersionText();
    } else if (driver) {
      char16_t buffer[kTextBufferBytes / sizeof(char16_t)] = {};
      void* value = buffer;
      // On failure `text` stays empty, and the element is still set below, so it never keeps the
      // text from the markup.
      if (driver->GetProperty(row.query, &value, kValueText, kTextBufferBytes, nullptr, 0, 0, 1, 0) == kResultOk) {
        // A longer answer is cut at 255 units.
        buffer[std::size(buffer) - 1] = u'\0';
        text = buffer;
      }
    }
    if (CxSkinCtrl* control = FindControl(row.element)) control->SetText(text);
  }
  if (CxSkinCtrl* version = FindControl(u"CPLVer")) version->SetText(kPanelVersionText);
}

void CInfoHandler::InitializeDetail() {
  ReadModuleList();
  CxSkinCtrl* templates[3] = {FindControl(u"item"), FindControl(u"itemVer"), FindControl(u"itemDate")};
  // Rows need all three templates. If one is absent, the others are hidden and the arrows disabled
  // instead of showing a partial table.
  if (!templates[0] || !templates[1] || !templates[2]) {
    for (CxSkinCtrl* control : templates)
      if (control) control->SetVisible(FALSE, FALSE);
    for (const char16_t* arrow : {u"ArrowUp", u"ArrowDown"})
      if (CxSkinCtrl* control = FindControl(arrow)) control->EnableWindow(FALSE, FALSE);
    return;
  }
  // Integer division leaves out an incomplete last group: seven entries give two rows.
  const int count = static_cast<int>(m_modules.size() / 3);
  int height = 15;
  for (CxSkinCtrl* control : templates) {
    const RECT r = control->GetClientRect();
    height = std::max(height, static_cast<int>(r.bottom - r.top));
  }
  for (int i = 0; i < count; ++i) {
    for (int column = 0; column < 3; ++column) {
      const std::u16string& text = m_modules[static_cast<size_t>(3 * i + column)];
      // The templates themselves serve as row 0; only later rows are clones.
      if (i == 0) {
        templates[column]->SetText(text);
        continue;
      }
      CxSkinCtrl* copy = templates[column]->Clone();
      if (!copy) continue;
      RECT r = templates[column]->GetRect();
      // Rows are one unit apart: with a height of 15, row 2 lies 32 below the template.
      const int shift = i * (height + 1);
      r.top += shift;
      r.bottom += shift;
      copy->SetRect(r, FALSE);
      copy->SetText(text);
    }
  }
  if (auto* list = dynamic_cast<IxSkinPanel*>(FindControl(u"PanelDetailList"))) {
    // The range is set before the position is restored. With a height of 15 and 10 rows it is 16 *
    // 10 - 80 = 80.
    list->SetScrollRange((height + 1) * count - 80, TRUE);
    list->SetScrollPos(m_nScrollPos, TRUE, TRUE);
    EnableControl(u"ArrowUp", TRUE);
    EnableControl(u"ArrowDown", TRUE);
  }
}

void CInfoHandler::ReadModuleList() {
  // Cleared first, so a failed read leaves an empty list and not the previous one.
  m_modules.clear();
  CSungladeApp* app = GetSungladeApp();
  if (!app) return;
  std::u16string folder = app->m_moduleFolder;
  // The folder may end in a backslash; it is dropped because the file name below brings its own.
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  bool opened = false;
  const std::string bytes = ReadWholeFile(folder + u"\\Information.info", &opened);
  if (opened) m_modules = ParseModuleList(bytes);
}

// The arrows follow the scroll position: up is off at 0, down is off once the range is reached.
// Without the list panel everything counts as enabled.
BOOL CInfoHandler::IsControlEnabled(const std::u16string& name) {
  auto* list = dynamic_cast<IxSkinPanel*>(FindControl(u"PanelDetailList"));
  if (!list) return TRUE;
  if (name == u"ArrowUp") return list->GetScrollPos(TRUE) != 0;
  if (name == u"ArrowDown") return list->GetScrollPos(TRUE) < list->GetScrollRange(TRUE);
  return TRUE;
}

void CInfoHandler::ScrollList(BOOL bForward) {
  auto* list = dynamic_cast<IxSkinPanel*>(FindControl(u"PanelDetailList"));
  if (!list) return;
  if (bForward)
    list->ScrollForward(TRUE);
  else
    list->ScrollBack(TRUE);
  // Remembered so that InitializeDetail can return to the same place when it runs again.
  m_nScrollPos = list->GetScrollPos(TRUE);
  EnableControl(u"ArrowDown", TRUE);
  EnableControl(u"ArrowUp", TRUE);
}

BOOL CInfoHandler::OnButtonClick(const std::u16string& name) {
  if (name == u"BtnUrl") {
    if (CxSkinCtrl* button = FindControl(name)) {
      const std::u16string link = button->GetTag();
      if (!link.empty()) ::ShellExecuteW(nullptr, u"open", link.c_str(), nullptr, nullptr, SW_SHOW);
    }
  } else if (name == u"BtnExit" || name == u"DetailWindowExit") {
    CloseCancel();
  } else if (name == u"BtnClose" || name == u"DetailWindowClose") {
    CloseOk();
  } else if (name == u"BtnDetail") {
    ShowDetailWindow();
  } else if (name == u"ArrowUp") {
    ScrollList(FALSE);
  } else if (name == u"ArrowDown") {
    ScrollList(TRUE);
  }
  return TRUE;
}

void CInfoHandler::ShowDetailWindow() {
  CSungladeApp* app = GetSungladeApp();
  if (!app) return;
  CUIDialog detail(kMarkupDialogId, CUIDialog::FromElement(m_pWindow));
  detail.m_strMarkupFile = app->m_skinFolder + u"DialogInfo_DetailWindow" + u".rvl";
  detail.DoModal();
}

// Does nothing when the window is not hosted by a dialog.
void CInfoHandler::EndHostDialog(int result) {
  if (CUIDialog* dialog = CUIDialog::FromElement(m_pWindow)) dialog->EndDialog(result);
}

void CInfoHandler::CloseCancel() { EndHostDialog(IDCANCEL); }

void CInfoHandler::CloseOk() { EndHostDialog(IDOK); }
