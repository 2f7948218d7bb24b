// Resources of modules. Each module (the program included) fills its resource table from code when it
// loads: dialog templates, cursors, icons, bitmaps and strings. A table is known by the module's file name
// ("Tessary.exe" for the program of process "Tessary", "Asiolink.dll"), so a module's handle in any process
// finds it. Names are integer ids (MAKEINTRESOURCEW) or strings, compared without regard to case.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/user_types.h"

namespace sim::gui {

// Positions and sizes in dialog units.
struct DialogItemTemplate {
  std::u16string className;
  std::u16string text;
  WORD id = 0;
  DWORD style = 0;  // WS_CHILD is implied
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  std::u16string caption;
  std::u16string fontName;
  WORD pointSize = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::vector<DialogItemTemplate> items;
};

struct CursorResource {
  int width = 32;
  int height = 32;
  POINT hotSpot{0, 0};
  std::vector<std::uint32_t> argb;  // premultiplied, top row first; may be empty (transparent)
};

struct IconResource {
  int width = 32;
  int height = 32;
  std::vector<std::uint32_t> argb;
};

struct BitmapResource {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, top row first
  std::vector<std::uint8_t> bmp;    // or a BMP file's bytes, decoded when loaded
};

class ResourceTable {
 public:
  void AddDialog(LPCWSTR name, DialogTemplate dialog) { dialogs_[Key(name)] = std::move(dialog); }
  void AddCursor(LPCWSTR name, CursorResource cursor) { cursors_[Key(name)] = std::move(cursor); }
  void AddIcon(LPCWSTR name, IconResource icon) { icons_[Key(name)] = std::move(icon); }
  void AddBitmap(LPCWSTR name, BitmapResource bitmap) { bitmaps_[Key(name)] = std::move(bitmap); }
  void AddString(UINT id, std::u16string text) { strings_[id] = std::move(text); }

  const DialogTemplate* Dialog(LPCWSTR name) const { return Find(dialogs_, name); }
  const CursorResource* Cursor(LPCWSTR name) const { return Find(cursors_, name); }
  const IconResource* Icon(LPCWSTR name) const { return Find(icons_, name); }
  const BitmapResource* Bitmap(LPCWSTR name) const { return Find(bitmaps_, name); }
  const std::u16string* String(UINT id) const {
    auto it = strings_.find(id);
    return it == strings_.end() ? nullptr : &it->second;
  }

  // "#<id>" for an integer name, else the name upper-cased.
  static std::u16string Key(LPCWSTR name);

 private:
  template <typename T>
  static const T* Find(const std::map<std::u16string, T>& map, LPCWSTR name) {
    auto it = map.find(Key(name));
    return it == map.end() ? nullptr : &it->second;
  }

  std::map<std::u16string, DialogTemplate> dialogs_;
  std::map<std::u16string, CursorResource> cursors_;
  std::map<std::u16string, IconResource> icons_;
  std::map<std::u16string, BitmapResource> bitmaps_;
  std::map<UINT, std::u16string> strings_;
};

// Fills the table of the module with this file name (what was there before is replaced).
void DefineResources(std::u16string_view moduleFileName, const std::function<void(ResourceTable&)>& fill);

// A module's static registration: `static sim::gui::ResourceRegistration r(u"X.dll", Fill);`
struct ResourceRegistration {
  ResourceRegistration(std::u16string_view moduleFileName, void (*fill)(ResourceTable&)) {
    DefineResources(moduleFileName, fill);
  }
};

// The table of a module of the calling process (null: the program); null when it has none. The pointer
// stays valid until the table is defined again.
const ResourceTable* ResourcesOf(HINSTANCE module);

}  // namespace sim::gui

struct HICON__;
namespace sim::gui {
// An icon made at run time (from a file): its own handle, freed by DestroyIcon.
HICON AdoptIcon(std::unique_ptr<HICON__> icon);
}  // namespace sim::gui

// A cursor or icon: one object per system id or per resource, for the life of the run.
struct HICON__ {
  bool isCursor = false;
  UINT systemId = 0;      // 32512 ... for the system's, else 0
  std::u16string module;  // file name of a resource's module
  std::u16string name;    // a resource's key
  int width = 32;
  int height = 32;
  POINT hotSpot{0, 0};
  std::vector<std::uint32_t> argb;
};

// Strings: copies at most maxCount - 1 characters and answers how many; maxCount 0 stores a pointer to the
// read-only string in `buffer` and answers its length. 0 when there is no such string.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount);
// Icons: the system's (module null, ids 32512 on) or resources; one handle per icon.
inline LPCWSTR IDI_APPLICATION = MAKEINTRESOURCEW(32512);
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
