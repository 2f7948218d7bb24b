#include "platform/gui/gdiplus/drawn_text_cache.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace sim::gdiplus {
namespace {

constexpr size_t kCacheBytes = 32u << 20;
constexpr long long kLargestArea = 1 << 18;  // pixels of an image worth keeping a text of

struct Cache {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<std::uint32_t>>> entries;
  size_t bytes = 0;
};

Cache& TheCache() {
  static auto* cache = new Cache();
  return *cache;
}

bool Keepable(cairo_surface_t* target) {
  return target && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE &&
         cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32 &&
         static_cast<long long>(cairo_image_surface_get_width(target)) * cairo_image_surface_get_height(target) <=
             kLargestArea;
}

std::string FullKey(cairo_surface_t* target, const std::string& key) {
  std::string full = key;
  const int size[] = {cairo_image_surface_get_width(target), cairo_image_surface_get_height(target)};
  full.append(reinterpret_cast<const char*>(size), sizeof size);
  return full;
}

std::uint32_t* RowOf(cairo_surface_t* image, int y) {
  return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image) +
                                          static_cast<size_t>(y) * cairo_image_surface_get_stride(image));
}

}  // namespace

bool IsClearImage(cairo_surface_t* target) {
  if (!Keepable(target)) return false;
  cairo_surface_flush(target);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* row = RowOf(target, y);
    std::uint32_t any = 0;
    for (int x = 0; x < width; ++x) any |= row[x];
    if (any) return false;
  }
  return true;
}

bool ComposeKeptText(cairo_surface_t* target, const std::string& key) {
  if (!Keepable(target)) return false;
  std::shared_ptr<const std::vector<std::uint32_t>> pixels;
  {
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> hold(cache.lock);
    auto it = cache.entries.find(FullKey(target, key));
    if (it == cache.entries.end()) return false;
    pixels = it->second;
  }
  cairo_surface_flush(target);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  for (int y = 0; y < height; ++y)
    std::memcpy(RowOf(target, y), pixels->data() + static_cast<size_t>(y) * width, static_cast<size_t>(width) * 4);
  cairo_surface_mark_dirty(target);
  return true;
}

void KeepText(cairo_surface_t* target, const std::string& key) {
  if (!Keepable(target)) return;
  cairo_surface_flush(target);
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels->data() + static_cast<size_t>(y) * width, RowOf(target, y), static_cast<size_t>(width) * 4);
  const size_t bytes = pixels->size() * 4 + 64;
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  if (cache.bytes + bytes > kCacheBytes) {
    cache.entries.clear();
    cache.bytes = 0;
  }
  if (cache.entries.emplace(FullKey(target, key), std::move(pixels)).second) cache.bytes += bytes;
}

size_t KeptTextEntries() {
  std::lock_guard<std::mutex> hold(TheCache().lock);
  return TheCache().entries.size();
}

void ClearKeptText() {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> hold(cache.lock);
  cache.entries.clear();
  cache.bytes = 0;
}

}  // namespace sim::gdiplus
