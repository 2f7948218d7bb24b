// What the control classes share: their per-window record, notifications to the parent and the classic
// drawing helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/controls.h"
#include "platform/gui/user.h"

namespace sim::gui::detail {

// A control keeps its record behind the first pointer of its window data.
inline constexpr int kControlExtraBytes = static_cast<int>(sizeof(LONG_PTR));

template <typename T>
T* ControlState(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, 0));
}
template <typename T>
T* MakeControlState(HWND window) {
  auto* state = new T();
  SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(state));
  return state;
}
template <typename T>
void FreeControlState(HWND window) {
  delete ControlState<T>(window);
  SetWindowLongPtrW(window, 0, 0);
}

// WM_COMMAND to the parent with the control's id and `code`.
void NotifyParent(HWND control, WORD code);
std::u16string WindowText(HWND window);
DWORD StyleOf(HWND window);

// A drop-down list's record: the field's items and selection and the open list (a popup of its own).
inline constexpr int kComboItemHeight = 16;
inline constexpr int kComboFieldHeight = 21;
struct ComboBox {
  HWND self = nullptr;
  std::vector<std::u16string> items;
  int selected = -1;
  int top = 0;          // first item the open list shows
  int listHeight = 0;   // pixels the open list may take
  HWND list = nullptr;  // while open
};

// The picture of an SS_ICON or SS_BITMAP static.
struct StaticPicture {
  bool loaded = false;
  UINT systemIcon = 0;  // a system icon's id (it has no pixels of its own)
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

// A font made for a dialog template, with the dialog base units its characters give.
struct DialogFont {
  void* font = nullptr;
  int baseUnitX = 0;
  int baseUnitY = 0;
};

// WM_SETFONT and WM_GETFONT of a standard control: the font it draws its text with.
LRESULT ControlFontMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The drawing of each control into its client area, which the drawing side installs; without it the
// controls only validate what needs painting.
struct ControlLook {
  void (*pushButton)(HWND window, HDC dc, bool pushed, bool focused) = nullptr;
  void (*groupBox)(HWND window, HDC dc) = nullptr;
  void (*staticControl)(HWND window, HDC dc, const StaticPicture& picture) = nullptr;
  void (*edit)(HWND window, HDC dc, size_t caret, bool focused) = nullptr;
  void (*comboField)(HWND window, HDC dc, const ComboBox& combo, bool focused) = nullptr;
  void (*comboList)(HWND window, HDC dc, const ComboBox& combo) = nullptr;
  void (*progress)(HWND window, HDC dc, int low, int high, int pos) = nullptr;
  // A window of the taskbar: the face colour, and each picture centred in its client rectangle.
  // The template's face at `pointSize` points, and the font's release.
  DialogFont (*dialogFont)(const std::u16string& face, int pointSize) = nullptr;
  void (*deleteFont)(void* font) = nullptr;
  void (*taskbarArea)(HWND window, HDC dc, const std::vector<std::pair<RECT, StaticPicture>>& pictures) = nullptr;
};
void SetControlLook(const ControlLook& look);
ControlLook Look();

// The open-file dialog as a window: the user's path, or nullopt for a cancel.
using FilePresenter = std::optional<std::u16string> (*)(HWND owner, const std::u16string& title,
                                                         const std::u16string& initialPath);
void SetFilePresenter(FilePresenter presenter);

// Window procedures of the classes.
LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ComboListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT MessageBoxWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Painting: validates the update region and hands `draw` the DC (null without a drawing layer).
template <typename Draw>
void PaintControl(HWND window, Draw draw) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (dc) draw(Look(), dc);
  EndPaint(window, &paint);
}

}  // namespace sim::gui::detail
