// Bitmaps and DIB sections.
#include <cstring>

#include "platform/gui/gdi/gdi_state.h"
#include "platform/win32/error.h"

namespace sim::gdi {

// Holds 32-bit pixels for Cairo to draw on, always as a top-down image. A plain bitmap or a
// bottom-up section draws on the object's own buffer, a top-down section directly on the
// caller-visible bits. For the bottom-up kind Surface copies the visible rows in, flipped, before
// drawing, and Changed copies them back afterwards, so drawing that is not followed by Changed
// does not reach those bits.
BitmapObject::BitmapObject(int width, int height) : width_(width), height_(height) {
  own_.assign(static_cast<size_t>(width) * height, 0);
  surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(own_.data()), CAIRO_FORMAT_ARGB32,
                                                 width, height, width * 4);
}

// The bits are only borrowed here; DibBitmap below is what holds their memory.
BitmapObject::BitmapObject(int width, int height, void* bits, bool bottomUp) : width_(width), height_(height) {
  if (bottomUp) {
    own_.assign(static_cast<size_t>(width) * height, 0);
    dibBits_ = bits;
  }
  unsigned char* data = bottomUp ? reinterpret_cast<unsigned char*>(own_.data()) : static_cast<unsigned char*>(bits);
  surface_ = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, width * 4);
}

BitmapObject::~BitmapObject() { cairo_surface_destroy(surface_); }

// A null out asks for the size needed; a buffer smaller than BITMAP gets 0 and is not written.
// bmBits is set only for sections, since a plain bitmap has no caller-visible memory.
int BitmapObject::Describe(int size, void* out) const {
  BITMAP info{0, width_, height_, width_ * 4, 1, 32, nullptr};
  if (dibBits_)
    info.bmBits = dibBits_;
  else if (!own_.empty() || !surface_)
    info.bmBits = nullptr;
  else
    info.bmBits = cairo_image_surface_get_data(surface_);
  if (!out) return sizeof info;
  if (size < static_cast<int>(sizeof info)) return 0;
  std::memcpy(out, &info, sizeof info);
  return sizeof info;
}

cairo_surface_t* BitmapObject::Surface() {
  if (dibBits_) {
    const auto* rows = static_cast<const std::uint32_t*>(dibBits_);
    for (int y = 0; y < height_; ++y)
      std::memcpy(&own_[static_cast<size_t>(y) * width_], rows + static_cast<size_t>(height_ - 1 - y) * width_,
                  static_cast<size_t>(width_) * 4);
    cairo_surface_mark_dirty(surface_);
  } else if (own_.empty()) {
    // Caller-visible top-down bits may have been written directly.
    cairo_surface_mark_dirty(surface_);
  }
  return surface_;
}

void BitmapObject::Changed() {
  // Cairo may hold drawing back; the flush brings it into the pixel memory before the rows are
  // read.
  cairo_surface_flush(surface_);
  if (!dibBits_) return;
  auto* rows = static_cast<std::uint32_t*>(dibBits_);
  for (int y = 0; y < height_; ++y)
    std::memcpy(rows + static_cast<size_t>(height_ - 1 - y) * width_, &own_[static_cast<size_t>(y) * width_],
                static_cast<size_t>(width_) * 4);
}

// Points into the top-down image, so y counts from the top for both section kinds. With a width of
// 10, row 2 starts at byte 80.
std::uint32_t* BitmapObject::Row(int y) {
  return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface_) + static_cast<size_t>(y) * width_ * 4);
}

}  // namespace sim::gdi

using namespace sim::gdi;

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // The upper limit also keeps the stride in int range: 32767 * 4 = 131068.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HBITMAP>(AddObject(std::make_unique<BitmapObject>(width, height)));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so each failure below leaves the caller with null and not a stale pointer.
  if (bits) *bits = nullptr;
  if (!info || info->bmiHeader.biSize != sizeof(BITMAPINFOHEADER) || info->bmiHeader.biBitCount != 32 ||
      info->bmiHeader.biCompression != BI_RGB || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const LONG width = info->bmiHeader.biWidth;
  // The sign carries only the row order: -200 means 200 rows stored top-down, 200 the same number
  // stored bottom-up.
  const LONG height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The bits belong to the bitmap: they are freed with it.
  struct DibBitmap : BitmapObject {
    // The base is initialized before the member, so memory.get() still yields the pointer when it
    // is passed on; the move comes after.
    DibBitmap(int w, int h, std::unique_ptr<std::uint32_t[]> memory, bool bottomUp)
        : BitmapObject(w, h, memory.get(), bottomUp), memory(std::move(memory)) {}
    std::unique_ptr<std::uint32_t[]> memory;
  };
  auto memory = std::make_unique<std::uint32_t[]>(static_cast<size_t>(width) * height);
  // Taken now because the move in the next statement empties the local pointer.
  void* visible = memory.get();
  auto bitmap = std::make_unique<DibBitmap>(width, height, std::move(memory), info->bmiHeader.biHeight > 0);
  if (bits) *bits = visible;
  return reinterpret_cast<HBITMAP>(AddObject(std::move(bitmap)));
}
