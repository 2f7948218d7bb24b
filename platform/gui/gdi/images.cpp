// Bitmaps and icons from resources and files, and drawing icons.
#include <cstring>

#include "platform/gui/gdi/gdi_state.h"
#include "platform/gui/gdi/image_codec.h"
#include "platform/gui/resources.h"
#include "platform/win32/error.h"

using namespace sim::gdi;


namespace {

// Turns packed pixels, top row first, into a bitmap object and hands its ownership to AddObject.
// Returns null, without setting an error, unless both sides are positive and the array holds
// exactly width * height pixels; the row copies rely on that check.
HBITMAP BitmapFrom(int width, int height, const std::vector<std::uint32_t>& argb) {
  if (width <= 0 || height <= 0 || argb.size() != static_cast<size_t>(width) * height) return nullptr;
  auto bitmap = std::make_unique<BitmapObject>(width, height);
  bitmap->Surface();
  // Copied row by row, since Row gives each row's address and the bitmap's rows need not be packed
  // like argb: at width 3, row 2 starts at argb[6] and takes 12 bytes.
  for (int y = 0; y < height; ++y) std::memcpy(bitmap->Row(y), &argb[static_cast<size_t>(y) * width], static_cast<size_t>(width) * 4);
  bitmap->Changed();
  // Cairo must be told of pixels written behind its back, or it may go on using what it cached.
  cairo_surface_mark_dirty(bitmap->Surface());
  return reinterpret_cast<HBITMAP>(AddObject(std::move(bitmap)));
}

HBITMAP LoadBitmapResource(HINSTANCE instance, LPCWSTR name) {
  const sim::gui::ResourceTable* table = sim::gui::ResourcesOf(instance);
  const sim::gui::BitmapResource* resource = table ? table->Bitmap(name) : nullptr;
  if (!resource) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // A resource carries either the bytes of a BMP file, decoded anew on each load, or ready pixels;
  // the bytes win if both are there.
  if (!resource->bmp.empty()) {
    std::optional<DecodedImage> image = DecodeBmp(resource->bmp);
    if (!image) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    return BitmapFrom(image->width, image->height, image->argb);
  }
  return BitmapFrom(resource->width, resource->height, resource->argb);
}

// Reads and decodes a whole file; size matters only for icons. An empty result leaves a last error
// set for the caller to pass on.
std::optional<DecodedImage> LoadFile(LPCWSTR path, bool icon, int size) {
  std::optional<std::vector<std::uint8_t>> bytes = ReadMachineFile(path);
  if (!bytes) {
    // An error code already set is kept; the general one only fills in when there is none.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<DecodedImage> image = icon ? DecodeIco(*bytes, size) : DecodeBmp(*bytes);
  if (!image) SetLastError(ERROR_INVALID_DATA);
  return image;
}

}  // namespace

// Width only chooses which entry of an icon file is decoded (0 takes the largest); the result
// keeps the decoded image's own size.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height, UINT flags) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  switch (type) {
    case IMAGE_BITMAP: {
      if (!(flags & LR_LOADFROMFILE)) return LoadBitmapResource(instance, name);
      std::optional<DecodedImage> image = LoadFile(name, false, 0);
      return image ? BitmapFrom(image->width, image->height, image->argb) : nullptr;
    }
    case IMAGE_ICON: {
      if (!(flags & LR_LOADFROMFILE)) return LoadIconW(instance, name);
      std::optional<DecodedImage> image = LoadFile(name, true, width);
      if (!image) return nullptr;
      auto icon = std::make_unique<HICON__>();
      icon->width = image->width;
      icon->height = image->height;
      icon->argb = std::move(image->argb);
      return sim::gui::AdoptIcon(std::move(icon));
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) { return LoadBitmapResource(instance, name); }

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT) {
  if (!icon) return FALSE;
  auto lock = GdiLock();
  cairo_t* cr = BeginDrawing(dc);
  // A known DC that gives no drawing context counts as success with nothing drawn; only an unknown
  // DC fails.
  if (!cr) return FindDC(dc) ? TRUE : FALSE;
  if (!icon->argb.empty() && icon->argb.size() == static_cast<size_t>(icon->width) * icon->height) {
    std::vector<std::uint32_t> pixels = icon->argb;
    cairo_surface_t* image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()),
                                                                 CAIRO_FORMAT_ARGB32, icon->width, icon->height, icon->width * 4);
    // Zero or negative means the icon's own size, which DrawIcon relies on.
    if (width <= 0) width = icon->width;
    if (height <= 0) height = icon->height;
    // Translating before scaling keeps x and y unscaled: a 32-pixel icon drawn 16 wide at x = 10
    // scales by 0.5 and ends at 26.
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(width) / icon->width, static_cast<double>(height) / icon->height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(image);
  }
  EndDrawing(dc, cr);
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, 0); }
