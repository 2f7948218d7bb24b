// What the drawing layer keeps of earlier draws: results by key up to a byte budget, all dropped at once
// when a new one would pass it (the next repaints keep what they draw again).
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace sim::gdiplus {

// Row `y` of an image surface's pixels.
inline std::uint32_t* PixelRow(cairo_surface_t* image, int y) {
  return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image) +
                                          static_cast<std::size_t>(y) * cairo_image_surface_get_stride(image));
}

template <typename Value>
class KeptDraws {
 public:
  explicit KeptDraws(std::size_t budget) : budget_(budget) {}

  std::shared_ptr<const Value> Find(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.first;
  }
  // Keeps `value` (taking `bytes`) under `key` unless the key is kept already.
  void Keep(const std::string& key, std::shared_ptr<const Value> value, std::size_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (bytes_ + bytes > budget_) ClearLocked();
    if (entries_.emplace(key, std::make_pair(std::move(value), bytes)).second) bytes_ += bytes;
  }
  void Drop(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    bytes_ -= it->second.second;
    entries_.erase(it);
  }
  std::size_t Entries() {
    std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    ClearLocked();
  }

 private:
  void ClearLocked() {
    entries_.clear();
    bytes_ = 0;
  }

  const std::size_t budget_;
  std::mutex lock_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<const Value>, std::size_t>> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace sim::gdiplus
