// The standard controls' classic look.
#include "platform/gui/control_look.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "platform/gui/control_support.h"
#include "platform/base/wstring.h"
#include "platform/gui/gdi/drawn_layout.h"
#include "platform/gui/gdi/gdi.h"
#include "platform/gui/resources.h"
#include "platform/gui/text/gdi_text.h"

namespace sim::gui {
namespace {

using detail::ComboBox;
using detail::StaticPicture;

// Paints the controls in system colours with plain filled rectangles, GDI text and blended
// pictures. InstallControlLook puts the drawing functions into a ControlLook table, through which
// the window procedures call them with a window, a DC and the control's state. Most painters fill
// the background, add edges built from Edge, then select a font with ControlFont and write through
// Caption, which also records the text when drawings are being recorded. Some geometry, such as
// the combo list's rows and scroll bar, has to agree with the hit testing in the window
// procedures.
void Fill(HDC dc, const RECT& r, int colorIndex) { FillRect(dc, &r, GetSysColorBrush(colorIndex)); }

// A 1-pixel edge: `topLeft` on the top and left side, `bottomRight` on the others.
void Edge(HDC dc, RECT r, int topLeft, int bottomRight) {
  // Insetting a very small rectangle can turn it inside out; nothing is drawn then.
  if (r.right <= r.left || r.bottom <= r.top) return;
  Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, topLeft);
  Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, topLeft);
  // Drawn after the top and left lines, so the top-right and bottom-left corner pixels take the
  // `bottomRight` colour.
  Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
  Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

HFONT MakeFont(const char16_t* face, int pixelHeight) {
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading, which is how point
  // sizes are converted.
  lf.lfHeight = -pixelHeight;
  lf.lfWeight = FW_NORMAL;
  // Copies at most LF_FACESIZE - 1 units; the zeroed structure supplies the terminator.
  for (size_t i = 0; face[i] && i + 1 < LF_FACESIZE; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

// The control's font (WM_SETFONT), else the dialog face at 8 points, selected into the DC for the
// object's life.
class ControlFont {
 public:
  ControlFont(HDC dc, HWND window) : dc_(dc) {
    HFONT given = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    // 8 points at 96 dpi are 10.67 pixels, hence 11. Only a font made here goes into owned_; one
    // from WM_GETFONT is left for its owner to delete.
    if (!given) given = owned_ = MakeFont(u"MS Shell Dlg", 11);
    old_ = SelectObject(dc_, given);
    SetBkMode(dc_, TRANSPARENT);
  }
  ~ControlFont() {
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // DC.
    SelectObject(dc_, old_);
    if (owned_) DeleteObject(owned_);
  }
  // A copy would restore the DC and delete the owned font a second time.
  ControlFont(const ControlFont&) = delete;
  ControlFont& operator=(const ControlFont&) = delete;

 private:
  HDC dc_;
  HFONT owned_ = nullptr;
  HGDIOBJ old_;
};

// The base units are the font's average letter width and its height, measured as the dialog manager does.
detail::DialogFont TemplateFont(const std::u16string& face, int pointSize) {
  detail::DialogFont out;
  // Converts points to pixels at 96 dpi, with 36 added for rounding: 8 points give 804 / 72 = 11.
  // A size of zero or less counts as 8.
  HFONT font = MakeFont(face.c_str(), ((pointSize > 0 ? pointSize : 8) * 96 + 36) / 72);
  HDC dc = CreateCompatibleDC(nullptr);
  if (!font || !dc) {
    if (dc) DeleteDC(dc);
    if (font) DeleteObject(font);
    // On failure the result keeps its default values, and whatever was created has been released.
    return out;
  }
  HGDIOBJ old = SelectObject(dc, font);
  const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size{};
  TEXTMETRICW metrics{};
  const bool measured = GetTextExtentPoint32W(dc, letters, 52, &size) && GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (!measured) {
    DeleteObject(font);
    return out;
  }
  // The font now belongs to the caller, who releases it through the table's deleteFont entry.
  out.font = font;
  // The 52 letters' width over 26 is twice the average, and adding 1 before halving rounds it: 340
  // pixels give 13, then 7.
  out.baseUnitX = static_cast<int>((size.cx / 26 + 1) / 2);
  out.baseUnitY = static_cast<int>(metrics.tmHeight);
  return out;
}

void DeleteTemplateFont(void* font) { DeleteObject(static_cast<HGDIOBJ>(font)); }

std::u16string TextOf(HWND window) {
  WCHAR text[512];
  // Text longer than 511 units is cut to fit the buffer with its terminator.
  const int length = GetWindowTextW(window, text, 512);
  return std::u16string(text, static_cast<size_t>(std::max(0, length)));
}

// While drawings are recorded, the caption's extent against its room, in the top-level window's
// coordinates, so that the layout check sees a text its control cuts.
void NoteCaption(HDC dc, HWND window, const std::u16string& text, const RECT& r, UINT format, COLORREF colour) {
  HWND root = GetAncestor(window, GA_ROOT);
  RECT frame{};
  if (!root || !GetWindowRect(root, &frame)) return;
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // The origin is taken from the root's outer frame, so positions include its title bar and
  // borders.
  origin = POINT{origin.x - frame.left, origin.y - frame.top};
  RECT extent = r;
  // DT_CALCRECT measures without drawing, in the font currently selected into the DC.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, format | DT_CALCRECT);
  const LONG width = extent.right - extent.left, height = extent.bottom - extent.top;
  // The measured size is placed again by the alignment flags. A centred text 140 wide in a room
  // from 0 to 100 starts at -20, so the overflow shows on both sides.
  const LONG left = (format & DT_CENTER) ? (r.left + r.right - width) / 2 : (format & DT_RIGHT) ? r.right - width : r.left;
  // DrawText centres vertically only for single-line text, so the same pair of flags is tested
  // here.
  const LONG top = (format & DT_VCENTER) && (format & DT_SINGLELINE) ? (r.top + r.bottom - height) / 2 : r.top;
  RECT client{};
  GetClientRect(window, &client);
  drawn::Painting painting;
  painting.element = window;
  painting.window = root;
  painting.name = u"control " + sim::Utf8ToUtf16(std::to_string(GetDlgCtrlID(window)));
  painting.box = painting.shown = drawn::Offset(client, origin);
  // When no painting is begun there is none to end, so this returns before Add and EndPainting.
  if (!drawn::BeginPainting(std::move(painting))) return;
  drawn::Drawn d;
  d.kind = drawn::Kind::Text;
  d.text = text;
  d.room = drawn::Offset(r, origin);
  d.box = drawn::Offset(RECT{left, top, left + width, top + height}, origin);
  // A COLORREF keeps red in its low byte, while the record wants opaque ARGB: RGB(200, 0, 0)
  // becomes 0xFFC80000.
  d.colour = 0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
  drawn::Add(std::move(d));
  drawn::EndPainting();
}

// Text in `r` with the window's state colour: greyed when disabled.
void Caption(HDC dc, HWND window, const std::u16string& text, RECT r, UINT format, int colorIndex = COLOR_BTNTEXT) {
  // The caller's ControlFont must already be alive, since both the measuring and the drawing use
  // the DC's current font.
  if (text.empty()) return;
  const COLORREF colour = GetSysColor(IsWindowEnabled(window) ? colorIndex : COLOR_GRAYTEXT);
  SetTextColor(dc, colour);
  if (drawn::Recording()) NoteCaption(dc, window, text, r, format, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

RECT Inset(RECT r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

void Raised(HDC dc, const RECT& r) {
  // Light comes from the top left, in two rings of one pixel each, so content starts 2 pixels in.
  // Sunken swaps the light and dark sides.
  Edge(dc, r, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
  Edge(dc, Inset(r, 1), COLOR_3DLIGHT, COLOR_BTNSHADOW);
}

void Sunken(HDC dc, const RECT& r) {
  Edge(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
  Edge(dc, Inset(r, 1), COLOR_3DDKSHADOW, COLOR_3DLIGHT);
}

RECT Client(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return r;
}

DWORD Style(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }
DWORD ExStyle(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)); }

// A small triangle pointing down, centred in `r`.
void DownArrow(HDC dc, const RECT& r, int colorIndex) {
  const int cx = (r.left + r.right) / 2;
  const int cy = (r.top + r.bottom) / 2;
  // The rows are 7, 5, 3 and 1 pixels wide; UpArrow runs the same widths in reverse.
  for (int row = 0; row < 4; ++row) Fill(dc, RECT{cx - 3 + row, cy - 2 + row, cx + 4 - row, cy - 1 + row}, colorIndex);
}

void UpArrow(HDC dc, const RECT& r, int colorIndex) {
  const int cx = (r.left + r.right) / 2;
  const int cy = (r.top + r.bottom) / 2;
  for (int row = 0; row < 4; ++row) Fill(dc, RECT{cx - row, cy - 2 + row, cx + 1 + row, cy - 1 + row}, colorIndex);
}

// A system icon has no pixels: a plain sign in its colour stands for it.
void SystemIcon(HDC dc, UINT id, int x, int y) {
  const COLORREF color = id == 32513 ? RGB(200, 0, 0) : id == 32515 ? RGB(230, 180, 0) : RGB(0, 80, 200);
  HBRUSH brush = CreateSolidBrush(color);
  // The sign is 28 pixels square, 2 in from a 32-pixel icon's edges, and the bar drawn last is
  // centred on it at 16, 16.
  const RECT sign{x + 2, y + 2, x + 30, y + 30};
  FillRect(dc, &sign, brush);
  // The solid brush was created here and must be deleted; brushes from GetSysColorBrush belong to
  // the system and are not.
  DeleteObject(brush);
  FrameRect(dc, &sign, GetSysColorBrush(COLOR_3DDKSHADOW));
  Fill(dc, RECT{x + 14, y + 7, x + 18, y + 25}, COLOR_WINDOW);
}

// Premultiplied pixels at (x, y), blended over what is there as an icon draws: a copy would paint the
// transparent corners black.
void Picture(HDC dc, const StaticPicture& picture, int x, int y) {
  if (!picture.loaded || picture.width <= 0 || picture.height <= 0) return;
  if (picture.argb.empty() && picture.systemIcon) {
    SystemIcon(dc, picture.systemIcon, x, y);
    return;
  }
  // The pixel buffer must match the stated size exactly, 256 entries for 16 by 16, or drawing
  // would read rows wrongly.
  if (picture.argb.size() != static_cast<size_t>(picture.width) * picture.height) return;
  auto pixels = std::make_unique<HICON__>();
  pixels->width = picture.width;
  pixels->height = picture.height;
  pixels->argb = picture.argb;
  // AdoptIcon takes over the pixel object; the icon lives for this one draw and is destroyed right
  // after it.
  HICON icon = AdoptIcon(std::move(pixels));
  if (!icon) return;
  DrawIcon(dc, x, y, icon);
  DestroyIcon(icon);
}

void PushButton(HWND window, HDC dc, bool pushed, bool focused) {
  RECT r = Client(window);
  Fill(dc, r, COLOR_BTNFACE);
  const bool isDefault = (Style(window) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  if (isDefault) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    // The default button's dark frame takes one pixel, and everything after it is laid out inside
    // that.
    r = Inset(r, 1);
  }
  if (pushed) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  } else {
    Raised(dc, r);
  }
  ControlFont font(dc, window);
  RECT text = Inset(r, 2);
  // The caption moves one pixel right and down while pushed, which with the flat frame makes the
  // button look pressed.
  if (pushed) text = RECT{text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
  Caption(dc, window, TextOf(window), text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  if (focused) {
    const RECT f = Inset(r, 3);
    FrameRect(dc, &f, GetSysColorBrush(COLOR_BTNSHADOW));
  }
}

void GroupBox(HWND window, HDC dc) {
  const RECT r = Client(window);
  Fill(dc, r, COLOR_BTNFACE);
  // The frame runs through the middle of the caption's line.
  const RECT frame{r.left, r.top + 6, r.right, r.bottom};
  Edge(dc, frame, COLOR_BTNSHADOW, COLOR_BTNSHADOW);
  // A light inner line beside the dark outer one at the top and left makes the frame look
  // engraved.
  Edge(dc, Inset(frame, 1), COLOR_BTNHIGHLIGHT, COLOR_BTNFACE);
  const std::u16string text = TextOf(window);
  if (text.empty()) return;
  ControlFont font(dc, window);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // The caption interrupts the frame's top line.
  const RECT label{r.left + 8, r.top, std::min<LONG>(r.right - 2, r.left + 12 + size.cx), r.top + 13};
  // Must follow the frame, since it erases the part behind the caption. A text 50 wide clears from
  // 8 to 62 and is written from 10, and the gap stops 2 pixels short of the right edge.
  Fill(dc, label, COLOR_BTNFACE);
  Caption(dc, window, text, RECT{label.left + 2, label.top, label.right, label.bottom}, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
}

void Static(HWND window, HDC dc, const StaticPicture& picture) {
  const RECT r = Client(window);
  Fill(dc, r, COLOR_BTNFACE);
  const DWORD style = Style(window);
  if ((style & SS_SUNKEN) || (ExStyle(window) & WS_EX_STATICEDGE)) Edge(dc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
  // The low style bits form a number, not separate flags, so they are masked and compared as a
  // whole.
  const DWORD kind = style & SS_TYPEMASK;
  if (kind == SS_ICON || kind == SS_BITMAP) {
    int x = 0, y = 0;
    if (style & SS_CENTERIMAGE) {
      x = (r.right - picture.width) / 2;
      y = (r.bottom - picture.height) / 2;
    }
    Picture(dc, picture, x, y);
    return;
  }
  ControlFont font(dc, window);
  UINT format = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  // SS_CENTERIMAGE on a text control means one line centred vertically; otherwise the text wraps
  // at words.
  format |= (style & SS_CENTERIMAGE) ? (DT_SINGLELINE | DT_VCENTER) : DT_WORDBREAK;
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  Caption(dc, window, TextOf(window), r, format);
}

void Edit(HWND window, HDC dc, size_t caret, bool focused) {
  RECT r = Client(window);
  // A disabled field is treated like a read-only one: grey background and no caret.
  const bool readOnly = (Style(window) & ES_READONLY) || !IsWindowEnabled(window);
  Fill(dc, r, readOnly ? COLOR_BTNFACE : COLOR_WINDOW);
  const int inset = (ExStyle(window) & WS_EX_CLIENTEDGE) ? 2 : 0;
  if (inset) Sunken(dc, r);
  ControlFont font(dc, window);
  const std::u16string text = TextOf(window);
  const RECT box{r.left + inset + 1, r.top + inset, r.right - inset - 1, r.bottom - inset};
  Caption(dc, window, text, box, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, COLOR_WINDOWTEXT);
  if (focused && !readOnly) {
    SIZE before{};
    // TextOf may return less than the window's full text, so the caret is limited to what was
    // read.
    const int count = static_cast<int>(std::min(caret, text.size()));
    if (count) GetTextExtentPoint32W(dc, text.c_str(), count, &before);
    // A caret beyond the visible text is held at the box's last pixel column: with the box from 3
    // to 90, a prefix 40 wide puts it at 43 and one 200 wide at 89.
    const LONG x = std::min<LONG>(box.left + before.cx, box.right - 1);
    Fill(dc, RECT{x, box.top + 1, x + 1, box.bottom - 1}, COLOR_WINDOWTEXT);
  }
}

void ComboField(HWND window, HDC dc, const ComboBox& combo, bool focused) {
  const RECT r = Client(window);
  const bool enabled = IsWindowEnabled(window) != FALSE;
  Fill(dc, r, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
  Sunken(dc, r);
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  const RECT button{r.right - 2 - bar, r.top + 2, r.right - 2, r.bottom - 2};
  Fill(dc, button, COLOR_BTNFACE);
  Raised(dc, button);
  DownArrow(dc, button, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  const RECT f{r.left + 3, r.top + 3, button.left - 1, r.bottom - 3};
  // The focus highlight is drawn before the selection test, so a focused field with nothing
  // selected still shows it.
  if (focused) FillRect(dc, &f, GetSysColorBrush(COLOR_HIGHLIGHT));
  if (combo.selected < 0 || combo.selected >= static_cast<int>(combo.items.size())) return;
  ControlFont font(dc, window);
  Caption(dc, window, combo.items[static_cast<size_t>(combo.selected)], RECT{f.left + 1, f.top, f.right, f.bottom},
          DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
}

void ComboList(HWND window, HDC dc, const ComboBox& combo) {
  const RECT r = Client(window);
  Fill(dc, r, COLOR_WINDOW);
  const bool scrolls = (Style(window) & WS_VSCROLL) != 0;
  const int bar = scrolls ? GetSystemMetrics(SM_CXVSCROLL) : 0;
  // Must give the same number as VisibleRows in the combo box code, which limits `top` by it; the
  // row height likewise has to match ListPress.
  const int rows = std::max(1, combo.listHeight / detail::kComboItemHeight);
  for (int row = 0; row < rows; ++row) {
    const int index = combo.top + row;
    if (index >= static_cast<int>(combo.items.size())) break;
    const RECT item{r.left, r.top + row * detail::kComboItemHeight, r.right - bar,
                    r.top + (row + 1) * detail::kComboItemHeight};
    if (index == combo.selected) Fill(dc, item, COLOR_HIGHLIGHT);
    // The font is asked of the field, whose WM_SETFONT sets it, so the list's text matches the
    // field's.
    ControlFont font(dc, combo.self);
    Caption(dc, window, combo.items[static_cast<size_t>(index)], RECT{item.left + 3, item.top, item.right, item.bottom},
            DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
            index == combo.selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  }
  if (!scrolls) return;
  const RECT track{r.right - bar, r.top, r.right, r.bottom};
  Fill(dc, track, COLOR_3DLIGHT);
  // The arrow squares are as high as the bar is wide, the same areas that ListPress treats as
  // single steps.
  const RECT up{track.left, track.top, track.right, track.top + bar};
  const RECT down{track.left, track.bottom - bar, track.right, track.bottom};
  Fill(dc, up, COLOR_BTNFACE);
  Raised(dc, up);
  UpArrow(dc, up, COLOR_BTNTEXT);
  Fill(dc, down, COLOR_BTNFACE);
  Raised(dc, down);
  DownArrow(dc, down, COLOR_BTNTEXT);
  // The thumb: as tall as the share of items shown, where the first shown item lies.
  const int count = static_cast<int>(combo.items.size());
  const int span = std::max(0, down.top - up.bottom);
  // With a span of 100, 8 rows of 20 items give a thumb of 40, leaving room for 60; top 6 of a
  // last top of 12 puts it 30 below the up arrow. The minimum of 8 keeps it visible in long lists.
  const int thumbHeight = std::max(8, span * rows / std::max(1, count));
  const int room = std::max(0, span - thumbHeight);
  const int last = std::max(1, count - rows);
  const int top = up.bottom + room * combo.top / last;
  const RECT thumb{track.left, top, track.right, top + thumbHeight};
  Fill(dc, thumb, COLOR_BTNFACE);
  Raised(dc, thumb);
}

void Progress(HWND window, HDC dc, int low, int high, int pos) {
  const RECT r = Client(window);
  Fill(dc, r, COLOR_BTNFACE);
  // An empty or reversed range shows just the background and avoids dividing by zero.
  if (high <= low) return;
  const long long width = r.right - r.left;
  // Computed in 64 bits so that wide ranges do not overflow: a width of 200 with range 0 to 50 and
  // position 10 fills 40 pixels.
  const auto filled = static_cast<LONG>(width * (static_cast<long long>(pos) - low) / (static_cast<long long>(high) - low));
  Fill(dc, RECT{r.left, r.top, r.left + filled, r.bottom}, IsWindowEnabled(window) ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW);
}

void TaskbarArea(HWND window, HDC dc, const std::vector<std::pair<RECT, StaticPicture>>& pictures) {
  RECT client;
  GetClientRect(window, &client);
  Fill(dc, client, COLOR_3DFACE);
  // Each picture is centred in its own rectangle: 16 pixels in a width of 24 start 4 in.
  for (const auto& [r, picture] : pictures)
    Picture(dc, picture, r.left + (r.right - r.left - picture.width) / 2, r.top + (r.bottom - r.top - picture.height) / 2);
}

}  // namespace

bool InstallControlLook() {
  // The static initializer runs once, even with several threads calling, so later calls neither
  // rebuild the table nor replace a look set since.
  static const bool installed = [] {
    detail::ControlLook look;
    look.pushButton = PushButton;
    look.groupBox = GroupBox;
    look.staticControl = Static;
    look.edit = Edit;
    look.comboField = ComboField;
    look.comboList = ComboList;
    look.progress = Progress;
    look.taskbarArea = TaskbarArea;
    look.dialogFont = TemplateFont;
    look.deleteFont = DeleteTemplateFont;
    detail::SetControlLook(look);
    return true;
  }();
  return installed;
}

}  // namespace sim::gui
