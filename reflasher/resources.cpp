/*
 * Builds a dialog template and an icon as plain data and registers both in the caller's resource
 * table, under the numeric ids that the dialog's header declares. The template is filled as a
 * local value, two of its rows coming from a shared helper, and goes into the table once complete;
 * the icon is painted pixel by pixel into an ARGB array. The helper numbers its edit boxes by
 * counting up from a first id, so the layout relies on the header giving each row four consecutive
 * ids.
 */
#include "reflasher/resources.h"

#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "platform/gui/window.h"
#include "reflasher/reflasher_dlg.h"

namespace {

constexpr DWORD kEdit = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;
constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT;

// One row of four labelled boxes: vendor, device, subsystem and revision id.
void AddIdentityRow(std::vector<sim::gui::DialogItemTemplate>& items, short y, WORD firstId) {
  // The label order must match the id order in the header: with firstId 1007, DID is i = 1 and
  // gets 1008, which is IDC_EDIT_HW_DID.
  static const char16_t* const kLabels[] = {u"VID", u"DID", u"SSID", u"RevID"};
  for (int i = 0; i < 4; ++i) {
    // Columns start at 16, 84, 152 and 220; the last edit box ends at 220 + 22 + 40 = 282, inside
    // the group box's right edge at 285.
    const short x = static_cast<short>(16 + i * 68);
    items.push_back({u"Static", kLabels[i], static_cast<WORD>(0xFFFF), kLabel, 0, x, static_cast<short>(y + 2), 22, 8});
    items.push_back({u"Edit", u"", static_cast<WORD>(firstId + i), kEdit, 0, static_cast<short>(x + 22), y, 40, 12});
  }
}

// A chip seen from above: a dark body with a notch and silver pins down both sides.
sim::gui::IconResource ChipIcon() {
  sim::gui::IconResource icon;
  icon.argb.assign(32 * 32, 0x00000000u);
  auto set = [&](int x, int y, std::uint32_t color) { icon.argb[static_cast<size_t>(y * 32 + x)] = color; };
  for (int y = 4; y < 28; ++y)
    for (int x = 8; x < 24; ++x) set(x, y, 0xFF303438u);
  for (int y = 5; y < 8; ++y)
    for (int x = 14; x < 18; ++x) set(x, y, 0xFF101214u);
  for (int pin = 0; pin < 6; ++pin) {
    // Pins start at rows 6, 10 and so on to 26 and are two pixels high, so the lowest ends on the
    // body's last row, 27; 31 - x mirrors columns 3 to 7 onto 28 to 24.
    const int y = 6 + pin * 4;
    for (int x = 3; x < 8; ++x) {
      set(x, y, 0xFFC0C4C8u);
      set(x, y + 1, 0xFFC0C4C8u);
      set(31 - x, y, 0xFFC0C4C8u);
      set(31 - x, y + 1, 0xFFC0C4C8u);
    }
  }
  return icon;
}

}  // namespace

void FillReflasherResources(sim::gui::ResourceTable& table) {
  sim::gui::DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  dialog.exStyle = WS_EX_APPWINDOW;
  dialog.caption = u"Reflasher";
  dialog.fontName = u"MS Shell Dlg";
  dialog.pointSize = 8;
  dialog.x = 0;
  dialog.y = 0;
  dialog.cx = 292;
  dialog.cy = 207;
  std::vector<sim::gui::DialogItemTemplate>& items = dialog.items;
  items.push_back({u"Button", u"Firmware Info from File", 0xFFFF, WS_VISIBLE | BS_GROUPBOX, 0, 7, 7, 278, 40});
  AddIdentityRow(items, 24, IDC_EDIT_FILE_VID);
  items.push_back({u"Button", u"Firmware Info from Hardware", 0xFFFF, WS_VISIBLE | BS_GROUPBOX, 0, 7, 53, 278, 40});
  AddIdentityRow(items, 70, IDC_EDIT_HW_VID);
  items.push_back({u"msctls_progress32", u"", IDC_PROGRESS, WS_VISIBLE | WS_BORDER, 0, 7, 102, 278, 14});
  items.push_back({u"Button", u"Read Firmware", IDC_BUTTON_READ_FIRMWARE, kButton | WS_GROUP, 0, 7, 126, 64, 16});
  items.push_back({u"Button", u"Write", IDC_BUTTON_WRITE, kButton, 0, 78, 126, 64, 16});
  items.push_back({u"Button", u"Verify", IDC_BUTTON_VERIFY, kButton, 0, 149, 126, 64, 16});
  items.push_back({u"Button", u"Force Write", IDC_BUTTON_FORCE_WRITE, kButton, 0, 220, 126, 64, 16});
  items.push_back({u"Static",
                   u"Warring: Use \"Force Write\" function with unproper firmware version \n"
                   u" may lead to unpredictable hardware fail!",
                   0xFFFF, kLabel, 0, 7, 154, 278, 20});
  table.AddDialog(MAKEINTRESOURCEW(IDD_REFLASHER_DIALOG), dialog);
  table.AddIcon(MAKEINTRESOURCEW(IDR_MAINFRAME), ChipIcon());
}
