// Module resource tables, strings, cursors and icons.
#include "platform/gui/resources.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/base/wstring.h"
#include "platform/gui/icon_pictures.h"
#include "platform/gui/input.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

namespace {

// Loads strings, cursors and icons of modules whose resources are defined in code. DefineResources
// files a table under the module's upper-cased file name, and the Load functions turn an instance
// handle back into that name to find it. Shared images are built once per key and stay, while
// those given to AdoptIcon last until DestroyIcon. One mutex that is not recursive guards all
// three maps, so a helper that takes it must not be called with it held. The current cursor lives
// apart, under the window manager's lock.
constexpr UINT kFirstSystemCursor = 32512;
constexpr UINT kLastSystemCursor = 32651;
constexpr UINT kFirstSystemIcon = 32512;
constexpr UINT kLastSystemIcon = 32518;

// A handle is the address of its HICON__, so an image is known exactly while `images` or `owned`
// holds it.
struct Tables {
  std::mutex lock;
  std::map<std::u16string, std::unique_ptr<sim::gui::ResourceTable>> byModule;  // upper-cased file name
  std::map<std::u16string, std::unique_ptr<HICON__>> images;                     // kind, module, name
  std::map<HICON__*, std::unique_ptr<HICON__>> owned;                            // made at run time
};

Tables& TheTables() {
  // Built on first use, so static ResourceRegistration objects can register before main, and not
  // destroyed, so handles still resolve during exit.
  static Tables* tables = new Tables();
  return *tables;
}

std::u16string Upper(std::u16string_view text) {
  std::u16string out(text);
  for (WCHAR& c : out) c = sim::UpcaseWide(c);
  return out;
}

std::u16string ModuleFileName(HINSTANCE module) {
  WCHAR path[520];
  DWORD length = GetModuleFileNameW(module, path, 520);
  std::u16string full(path, length);
  size_t slash = full.find_last_of(u"\\/");
  return slash == std::u16string::npos ? full : full.substr(slash + 1);
}

// Runs `make` only for a new key, with the tables' lock held, so `make` may just fill in the
// object; callers find the resource beforehand. An image already built is not refreshed when its
// module's table is defined again.
HICON__* SharedImage(const std::u16string& key, const std::function<void(HICON__&)>& make) {
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> guard(tables.lock);
  auto& slot = tables.images[key];
  if (!slot) {
    slot = std::make_unique<HICON__>();
    make(*slot);
  }
  return slot.get();
}

// Compares addresses without reading through them, so a handle already destroyed can be asked
// about.
bool IsKnownImage(HICON image) {
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> guard(tables.lock);
  return tables.owned.count(image) ||
         std::any_of(tables.images.begin(), tables.images.end(),
                     [&](const auto& entry) { return entry.second.get() == image; });
}

}  // namespace

namespace sim::gui {

std::u16string ResourceTable::Key(LPCWSTR name) {
  // An integer name is a number stored in the pointer and must not be read as text:
  // MAKEINTRESOURCEW(101) becomes "#101".
  if (IS_INTRESOURCE(name)) return u"#" + sim::Utf8ToUtf16(std::to_string(reinterpret_cast<ULONG_PTR>(name)));
  return Upper(name);
}

void DefineResources(std::u16string_view moduleFileName, const std::function<void(ResourceTable&)>& fill) {
  auto table = std::make_unique<ResourceTable>();
  // Filled before the lock is taken, so the callback may call functions that lock the tables, and
  // no reader sees a half-filled table.
  fill(*table);
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> guard(tables.lock);
  tables.byModule[Upper(moduleFileName)] = std::move(table);
}

const ResourceTable* ResourcesOf(HINSTANCE module) {
  const std::u16string file = Upper(ModuleFileName(module));
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> guard(tables.lock);
  auto it = tables.byModule.find(file);
  return it == tables.byModule.end() ? nullptr : it->second.get();
}

UINT CursorId(HCURSOR cursor) {
  if (!cursor || !IsKnownImage(cursor)) return 0;
  if (cursor->systemId) return cursor->systemId;
  // An integer-named resource has its id in the key: "#101" gives 101. A key of letters falls
  // through to 0.
  if (cursor->name.size() > 1 && cursor->name[0] == u'#')
    return static_cast<UINT>(std::stoul(sim::Utf16ToUtf8(cursor->name.substr(1))));
  return 0;
}

HICON AdoptIcon(std::unique_ptr<HICON__> icon) {
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> guard(tables.lock);
  HICON handle = icon.get();
  tables.owned[handle] = std::move(icon);
  return handle;
}

bool CopyIconPicture(HICON icon, IconResource* picture) {
  Tables& tables = TheTables();
  std::lock_guard<std::mutex> guard(tables.lock);
  // Repeats the test of IsKnownImage, which would lock the mutex again. Test and copy share one
  // lock so that DestroyIcon on another thread cannot free the icon between them.
  if (!icon || (!tables.owned.count(icon) && std::none_of(tables.images.begin(), tables.images.end(),
                                                          [&](const auto& entry) { return entry.second.get() == icon; })))
    return false;
  picture->width = icon->width;
  picture->height = icon->height;
  picture->argb = icon->argb;
  return true;
}

HCURSOR Cursor() {
  detail::Lock lock(detail::S().lock);
  return detail::S().cursor;
}

}  // namespace sim::gui

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount) {
  const sim::gui::ResourceTable* table = sim::gui::ResourcesOf(instance);
  const std::u16string* text = table ? table->String(id) : nullptr;
  if (!text) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (buffer && maxCount > 0) buffer[0] = u'\0';
    return 0;
  }
  if (!buffer) return 0;
  // Here `buffer` is really the address of a pointer. It receives the table's own characters,
  // which last until the module's table is replaced.
  if (maxCount == 0) {
    *reinterpret_cast<LPCWSTR*>(buffer) = text->c_str();
    return static_cast<int>(text->size());
  }
  return static_cast<int>(sim::WideCopy(buffer, static_cast<size_t>(maxCount), *text));
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  if (!instance) {
    const auto id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    if (!IS_INTRESOURCE(name) || id < kFirstSystemCursor || id > kLastSystemCursor) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // The prefix keeps cursors and icons apart, since both have an id 32512: "C#32512" against
    // "I#32512".
    return SharedImage(u"C#" + sim::gui::ResourceTable::Key(name), [&](HICON__& c) {
      c.isCursor = true;
      c.systemId = id;
    });
  }
  const sim::gui::ResourceTable* table = sim::gui::ResourcesOf(instance);
  const sim::gui::CursorResource* resource = table ? table->Cursor(name) : nullptr;
  if (!resource) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const std::u16string module = Upper(ModuleFileName(instance));
  const std::u16string key = sim::gui::ResourceTable::Key(name);
  // The module is part of the key, so equal ids in two modules get separate images: id 101 of
  // Asiolink.dll is "CASIOLINK.DLL|#101".
  return SharedImage(u"C" + module + u"|" + key, [&](HICON__& c) {
    c.isCursor = true;
    c.module = module;
    c.name = key;
    c.width = resource->width;
    c.height = resource->height;
    c.hotSpot = resource->hotSpot;
    c.argb = resource->argb;
  });
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (!instance) {
    const auto id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    if (!IS_INTRESOURCE(name) || id < kFirstSystemIcon || id > kLastSystemIcon) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return SharedImage(u"I" + sim::gui::ResourceTable::Key(name), [&](HICON__& c) { c.systemId = id; });
  }
  const sim::gui::ResourceTable* table = sim::gui::ResourcesOf(instance);
  const sim::gui::IconResource* resource = table ? table->Icon(name) : nullptr;
  if (!resource) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const std::u16string module = Upper(ModuleFileName(instance));
  const std::u16string key = sim::gui::ResourceTable::Key(name);
  return SharedImage(u"I" + module + u"|" + key, [&](HICON__& c) {
    c.module = module;
    c.name = key;
    c.width = resource->width;
    c.height = resource->height;
    c.argb = resource->argb;
  });
}

// Shared cursors and icons stay; destroying one only checks the handle. Icons made at run time go.
BOOL DestroyIcon(HICON icon) {
  {
    Tables& tables = TheTables();
    // Declared before the guard and so destroyed after it: the icon's memory is freed once the
    // mutex is released.
    std::unique_ptr<HICON__> freed;
    std::lock_guard<std::mutex> guard(tables.lock);
    auto it = tables.owned.find(icon);
    if (it != tables.owned.end()) {
      freed = std::move(it->second);
      tables.owned.erase(it);
      return TRUE;
    }
  }
  // The block above has to end first, since IsKnownImage locks the same mutex.
  if (!IsKnownImage(icon)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DestroyCursor(HCURSOR cursor) { return DestroyIcon(cursor); }

// Answers the cursor it replaces, so a caller can put it back later.
HCURSOR SetCursor(HCURSOR cursor) {
  using namespace sim::gui::detail;
  Lock lock(S().lock);
  HCURSOR previous = S().cursor;
  S().cursor = cursor;
  return previous;
}

HCURSOR GetCursor() { return sim::gui::Cursor(); }
