// A kept draw holds the image pixels it sampled and the device pixels it gave. The device pixels are
// rendered into a scratch image the size of the target, with the target's clip and transformation, so
// that the sampling is computed exactly as it is on the target itself: the operator is then applied from
// the kept pixels, which gives the same result as applying it to the sampled source.
#include "platform/gui/gdiplus/drawn_image_cache.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gui/gdiplus/kept_draws.h"

namespace sim::gdiplus {
namespace {

constexpr size_t kCacheBytes = 64u << 20;
// 4,194,304 pixels. The device pixels of such a draw take 16 MiB, a quarter of kCacheBytes, before
// its source pixels are added.
constexpr long long kLargestArea = 4 << 20;  // pixels of a draw worth keeping

struct Entry {
  SampledArea sampled;
  std::vector<std::uint32_t> source;  // the sampled pixels, row after row
  int left = 0, top = 0, width = 0, height = 0;  // on the target
  std::vector<std::uint32_t> pixels;
  // Both pixel copies at 4 bytes each plus a flat 128 for the rest: 10 x 10 sampled and 20 x 20
  // drawn count as 500 * 4 + 128 = 2128.
  size_t Bytes() const { return (source.size() + pixels.size()) * 4 + 128; }
};

struct Cache {
  std::atomic<bool> enabled{true};
  KeptDraws<Entry> draws{kCacheBytes};
};

// Never destroyed, so it can still be used while other static objects are being torn down.
Cache& TheCache() {
  static auto* cache = new Cache();
  return *cache;
}

// 12.0 passes and 12.5 doesn't. The limit of 2^24 keeps the later casts to int in range, and NaN
// and infinity fail as well.
bool Whole(double v) { return std::floor(v) == v && std::fabs(v) < (1 << 24); }

// The key names the image by address and size but not by content, so a hit counts only if the
// sampled pixels are still the same. The area is compared first: only when it is equal is
// entry.source known to hold as many rows and columns as the loop reads.
bool SameSource(const Entry& entry, cairo_surface_t* image, const SampledArea& sampled) {
  if (std::memcmp(&entry.sampled, &sampled, sizeof sampled) != 0) return false;
  const size_t row = static_cast<size_t>(sampled.width);
  for (int y = 0; y < sampled.height; ++y)
    if (std::memcmp(entry.source.data() + y * row, PixelRow(image, sampled.y + y) + sampled.x, row * 4) != 0) return false;
  return true;
}

// The scratch target of this thread, the size of the last target.
cairo_surface_t* Scratch(int width, int height) {
  // Frees the surface when its thread ends. With one surface per thread, rendering into it needs
  // no lock.
  struct Holder {
    ~Holder() {
      if (image) cairo_surface_destroy(image);
    }
    cairo_surface_t* image = nullptr;
  };
  thread_local Holder holder;
  if (holder.image && (cairo_image_surface_get_width(holder.image) != width ||
                       cairo_image_surface_get_height(holder.image) != height)) {
    cairo_surface_destroy(holder.image);
    holder.image = nullptr;
  }
  if (!holder.image) holder.image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  return holder.image;
}

// Adds the raw bytes of the value, so keys match only on bit-identical values. Suitable only for
// plain types without pointers to further data that matters.
template <typename T>
void Append(std::string& key, const T& value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// Returns false with nothing painted on `cr` whenever the draw doesn't qualify, and the caller
// then has to draw it itself. `drawKey` must tell apart draws whose `setSource` gives different
// results, because nothing else in the key reflects that function.
bool FillFromDrawnImageCache(cairo_t* cr, const std::string& drawKey, cairo_surface_t* image, const SampledArea& sampled,
                             double x, double y, double width, double height,
                             const std::function<void(cairo_t*)>& setSource) {
  if (!TheCache().enabled.load(std::memory_order_relaxed)) return false;
  cairo_surface_t* target = cairo_get_target(cr);
  // Pixels are read and placed directly, so both surfaces must be ARGB32 images, and drawing must
  // not be redirected into a pushed group.
  if (cairo_get_group_target(cr) != target || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 || !image ||
      cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32)
    return false;
  double offsetX = 0, offsetY = 0;
  cairo_surface_get_device_offset(target, &offsetX, &offsetY);
  if (offsetX != 0 || offsetY != 0) return false;
  // Keeps the row copies and comparisons inside the image.
  if (sampled.x < 0 || sampled.y < 0 || sampled.width <= 0 || sampled.height <= 0 ||
      sampled.x + sampled.width > cairo_image_surface_get_width(image) ||
      sampled.y + sampled.height > cairo_image_surface_get_height(image))
    return false;
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  // With scaling and shifting only, the rectangle stays upright on the device, so two corners
  // describe it.
  if (user.xy != 0 || user.yx != 0) return false;
  double x0 = x, y0 = y, x1 = x + width, y1 = y + height;
  cairo_user_to_device(cr, &x0, &y0);
  cairo_user_to_device(cr, &x1, &y1);
  // Whole edges mean that no pixel is partly covered. At a scale of 1.5, x = 10 becomes 15 and
  // passes, while x = 5 becomes 7.5 and is refused.
  if (!Whole(x0) || !Whole(y0) || !Whole(x1) || !Whole(y1)) return false;
  const int targetWidth = cairo_image_surface_get_width(target), targetHeight = cairo_image_surface_get_height(target);
  // A negative scale swaps the corners, hence min and max. The result is cut to the target: -10 to
  // 50 on a target 40 wide becomes 0 to 40.
  const int left = std::max(0, static_cast<int>(std::min(x0, x1))), top = std::max(0, static_cast<int>(std::min(y0, y1)));
  const int right = std::min(targetWidth, static_cast<int>(std::max(x0, x1)));
  const int bottom = std::min(targetHeight, static_cast<int>(std::max(y0, y1)));
  if (right <= left || bottom <= top) return false;
  if (static_cast<long long>(right - left) * (bottom - top) > kLargestArea) return false;

  cairo_save(cr);
  // Cairo gives clip rectangles in user space, so the identity matrix is set to get them in device
  // pixels.
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  cairo_restore(cr);
  // The status is an error when the clip can't be expressed as rectangles. Fractional edges are
  // refused too, since their partial coverage would be applied once on the scratch image and again
  // on the target.
  bool wholeClip = clip->status == CAIRO_STATUS_SUCCESS;
  for (int i = 0; wholeClip && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    wholeClip = Whole(r.x) && Whole(r.y) && Whole(r.width) && Whole(r.height);
  }
  if (!wholeClip) {
    cairo_rectangle_list_destroy(clip);
    return false;
  }

  std::string key = drawKey;
  Append(key, image);
  Append(key, cairo_image_surface_get_width(image));
  Append(key, cairo_image_surface_get_height(image));
  Append(key, targetWidth);
  Append(key, targetHeight);
  Append(key, user);
  for (double v : {x, y, width, height}) Append(key, v);
  for (int i = 0; i < clip->num_rectangles; ++i) Append(key, clip->rectangles[i]);

  // Pending drawing has to reach the image's memory before its pixels are read directly.
  cairo_surface_flush(image);
  KeptDraws<Entry>& draws = TheCache().draws;
  std::shared_ptr<const Entry> entry = draws.Find(key);
  if (entry && !SameSource(*entry, image, sampled)) {
    draws.Drop(key);
    entry = nullptr;
  }
  if (!entry) {
    cairo_surface_t* scratch = Scratch(targetWidth, targetHeight);
    cairo_t* s = cairo_create(scratch);
    // These rectangles are in device pixels, so the clip is set before the user matrix.
    for (int i = 0; i < clip->num_rectangles; ++i) {
      const cairo_rectangle_t& r = clip->rectangles[i];
      cairo_rectangle(s, r.x, r.y, r.width, r.height);
    }
    cairo_clip(s);
    cairo_set_matrix(s, &user);
    // The scratch image still holds an earlier draw, and SOURCE replaces those pixels instead of
    // blending with them. Outside the clip old pixels may remain, but the final fill goes through
    // the same clip, which is part of the key.
    cairo_set_operator(s, CAIRO_OPERATOR_SOURCE);
    // Called after the matrix is set, because cairo ties a source to the user space in force at
    // that moment.
    setSource(s);
    cairo_rectangle(s, x, y, width, height);
    cairo_set_antialias(s, CAIRO_ANTIALIAS_DEFAULT);
    cairo_fill(s);
    const bool drawn = cairo_status(s) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(s);
    if (!drawn) {
      cairo_rectangle_list_destroy(clip);
      return false;
    }
    cairo_surface_flush(scratch);
    auto made = std::make_shared<Entry>();
    made->sampled = sampled;
    made->source.resize(static_cast<size_t>(sampled.width) * sampled.height);
    for (int row = 0; row < sampled.height; ++row)
      std::memcpy(made->source.data() + static_cast<size_t>(row) * sampled.width, PixelRow(image, sampled.y + row) + sampled.x,
                  static_cast<size_t>(sampled.width) * 4);
    made->left = left, made->top = top, made->width = right - left, made->height = bottom - top;
    // Only the part that falls on the target is kept, packed without the scratch image's stride.
    made->pixels.resize(static_cast<size_t>(made->width) * made->height);
    for (int row = 0; row < made->height; ++row)
      std::memcpy(made->pixels.data() + static_cast<size_t>(row) * made->width, PixelRow(scratch, top + row) + left,
                  static_cast<size_t>(made->width) * 4);
    entry = made;
    // `entry` holds its own reference, so the fill below works whether or not the cache still has
    // the draw by then.
    draws.Keep(key, made, made->Bytes());
  }
  cairo_rectangle_list_destroy(clip);

  // Wraps the kept pixels without copying them. The const_cast is acceptable because the surface
  // serves only as a source.
  cairo_surface_t* kept = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(entry->pixels.data())), CAIRO_FORMAT_ARGB32,
      entry->width, entry->height, entry->width * 4);
  cairo_save(cr);
  cairo_identity_matrix(cr);
  // Kept pixels land one to one on device pixels, so nothing is sampled again, and the fill uses
  // the operator and clip already set on `cr`.
  cairo_set_source_surface(cr, kept, entry->left, entry->top);
  cairo_rectangle(cr, entry->left, entry->top, entry->width, entry->height);
  cairo_fill(cr);
  cairo_restore(cr);
  // Ends cairo's use of the pixels, which belong to `entry` and may be freed once this function
  // returns.
  cairo_surface_finish(kept);
  cairo_surface_destroy(kept);
  return true;
}

size_t DrawnImageCacheEntries() { return TheCache().draws.Entries(); }

void ClearDrawnImageCache() { TheCache().draws.Clear(); }

// Turning it off leaves the kept draws in place; after it is turned on again they are still
// checked against the image before use.
void SetDrawnImageCacheEnabled(bool enabled) { TheCache().enabled = enabled; }

}  // namespace sim::gdiplus
