/*
 * Keeps the whole pixel content of an image after a text was drawn on it, and copies it back when
 * the same draw comes again. IsClearImage belongs before the draw, ComposeKeptText in place of it,
 * and KeepText after it. The order matters because composing overwrites the target instead of
 * blending, so anything already drawn there would be lost.
 */
#include "platform/gui/gdiplus/drawn_text_cache.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gui/gdiplus/kept_draws.h"

namespace sim::gdiplus {
namespace {

constexpr size_t kCacheBytes = 32u << 20;
// For example 512 x 512, which takes 1 MiB, so the budget above holds about 32 texts of the
// largest size.
constexpr long long kLargestArea = 1 << 18;  // pixels of an image worth keeping a text of

using Cache = KeptDraws<std::vector<std::uint32_t>>;

// Allocated once and not deleted, so no destructor runs at exit while other static objects may
// still draw.
Cache& TheCache() {
  static auto* cache = new Cache(kCacheBytes);
  return *cache;
}

bool Keepable(cairo_surface_t* target) {
  return target && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE &&
         cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32 &&
         static_cast<long long>(cairo_image_surface_get_width(target)) * cairo_image_surface_get_height(target) <=
             kLargestArea;
}

// The size goes in as raw bytes of fixed length, so the same draw on 100 x 20 and on 20 x 100 gets
// two entries.
std::string FullKey(cairo_surface_t* target, const std::string& key) {
  std::string full = key;
  const int size[] = {cairo_image_surface_get_width(target), cairo_image_surface_get_height(target)};
  full.append(reinterpret_cast<const char*>(size), sizeof size);
  return full;
}

}  // namespace

bool IsClearImage(cairo_surface_t* target) {
  if (!Keepable(target)) return false;
  // Pending cairo drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(target);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = PixelRow(target, y);
    std::uint32_t any = 0;
    for (int x = 0; x < width; ++x) any |= row[x];
    if (any) return false;
  }
  return true;
}

bool ComposeKeptText(cairo_surface_t* target, const std::string& key) {
  if (!Keepable(target)) return false;
  const std::shared_ptr<const std::vector<std::uint32_t>> pixels = TheCache().Find(FullKey(target, key));
  if (!pixels) return false;
  cairo_surface_flush(target);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  // Copied row by row because a cairo stride may be wider than the row, while the kept pixels are
  // packed.
  for (int y = 0; y < height; ++y)
    std::memcpy(PixelRow(target, y), pixels->data() + static_cast<size_t>(y) * width, static_cast<size_t>(width) * 4);
  // Tells cairo that the memory changed behind its back.
  cairo_surface_mark_dirty(target);
  return true;
}

void KeepText(cairo_surface_t* target, const std::string& key) {
  if (!Keepable(target)) return;
  cairo_surface_flush(target);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels->data() + static_cast<size_t>(y) * width, PixelRow(target, y), static_cast<size_t>(width) * 4);
  // Taken before the move below empties the pointer; a 100 x 20 image counts as 8064 bytes.
  const size_t bytes = pixels->size() * 4 + 64;
  TheCache().Keep(FullKey(target, key), std::move(pixels), bytes);
}

size_t KeptTextEntries() { return TheCache().Entries(); }

void ClearKeptText() { TheCache().Clear(); }

}  // namespace sim::gdiplus
