/*
 * Keeps an image's pixels in one premultiplied 32-bit Cairo surface and converts to and from it
 * for files, GDI bitmaps, single pixels and locked areas. Constructors reach the surface through
 * Allocate, which checks the library state and the size, and Adopt, which takes ownership. A
 * failure leaves the surface null and a status behind, so an object can exist without pixels and
 * the methods test for that. Code that touches pixel memory directly flushes the surface before
 * reading drawn content and marks it dirty after writing. The colour matrix holder at the end is
 * independent of all this.
 */
#include "platform/gui/gdiplus/gdiplus_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/gdiplus/gdiplus_graphics.h"
#include "platform/gui/gdi/image_codec.h"
#include "platform/gui/gdiplus/kept_draws.h"

namespace Gdiplus {
namespace {

using sim::gdiplus::PixelRow;

}  // namespace

// ---- Image -----------------------------------------------------------------------------------------------

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

// Takes over the caller's reference and releases the surface held before. Cairo reports failure
// through an error surface rather than null, so the status is checked too; a bad surface is
// dropped and surface_ becomes null.
void Image::Adopt(cairo_surface_t* surface, PixelFormat format) {
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = surface;
  format_ = format;
  if (!surface_ || cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = nullptr;
    lastStatus_ = OutOfMemory;
  }
}

Image* Image::FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement) {
  // The result is non-null even when loading fails; the caller checks its status and deletes it.
  return new Bitmap(filename, useEmbeddedColorManagement);
}

Image* Image::Clone() const {
  // A failed image has size 0 by 0, which Allocate rejects, so its clone is a failed bitmap rather
  // than null. A lock in progress is not carried over.
  auto* copy = new Bitmap(static_cast<INT>(GetWidth()), static_cast<INT>(GetHeight()), format_);
  if (surface_ && copy->surface_) {
    cairo_t* cr = cairo_create(copy->surface_);
    cairo_set_source_surface(cr, surface_, 0, 0);
    // The source operator copies colour and alpha as they are instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copy->surface_);
  }
  return copy;
}

UINT Image::GetWidth() const { return surface_ ? static_cast<UINT>(cairo_image_surface_get_width(surface_)) : 0; }
UINT Image::GetHeight() const { return surface_ ? static_cast<UINT>(cairo_image_surface_get_height(surface_)) : 0; }

Status Image::GetLastStatus() const {
  const Status s = lastStatus_;
  // Reading clears the error, so a second call returns Ok.
  lastStatus_ = Ok;
  return s;
}

// ---- Bitmap ----------------------------------------------------------------------------------------------

void Bitmap::Allocate(INT width, INT height, PixelFormat format) {
  // Tested before the size, so a bad size without a running startup still reports
  // GdiplusNotInitialized.
  if (sim::gdiplus::ActiveStartups() == 0) {
    lastStatus_ = GdiplusNotInitialized;
    return;
  }
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    lastStatus_ = InvalidParameter;
    return;
  }
  // The surface is ARGB32 whatever format was asked for; the format is just recorded. Cairo clears
  // new image surfaces, so the bitmap starts fully transparent.
  Adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), format);
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) { Allocate(width, height, format); }

Bitmap::Bitmap(INT width, INT height, Graphics*) { Allocate(width, height, PixelFormat32bppPARGB); }

Bitmap::Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0) {
  Allocate(width, height, format);
  // Without source rows the bitmap stays transparent and its status stays Ok.
  if (!surface_ || !scan0) return;
  // Straight or premultiplied 32-bit rows; other formats are taken as opaque 32-bit rows.
  for (INT y = 0; y < height; ++y) {
    // The stride is in bytes and is multiplied at pointer width, so a negative stride walks
    // upwards through memory. The pixels are copied, and the caller's buffer is not needed
    // afterwards.
    const auto* in = reinterpret_cast<const uint32_t*>(scan0 + static_cast<ptrdiff_t>(y) * stride);
    uint32_t* out = PixelRow(surface_, y);
    for (INT x = 0; x < width; ++x) {
      uint32_t p = in[x];
      if (format == PixelFormat32bppARGB) {
        const uint32_t a = p >> 24;
        // Premultiplies with rounding. Channel 200 at alpha 128 gives (200 * 128 + 127) / 255 =
        // 100.
        auto mul = [&](int shift) { return ((((p >> shift) & 0xFF) * a + 127) / 255) << shift; };
        p = (a << 24) | mul(16) | mul(8) | mul(0);
      } else if (format != PixelFormat32bppPARGB) {
        p |= 0xFF000000;
      }
      out[x] = p;
    }
  }
  cairo_surface_mark_dirty(surface_);
}

Bitmap::Bitmap(const WCHAR* filename, BOOL) {
  if (sim::gdiplus::ActiveStartups() == 0) {
    lastStatus_ = GdiplusNotInitialized;
    return;
  }
  if (!filename) {
    lastStatus_ = InvalidParameter;
    return;
  }
  const std::optional<std::vector<std::uint8_t>> bytes = sim::gdi::ReadMachineFile(filename);
  if (!bytes) {
    lastStatus_ = FileNotFound;
    return;
  }
  sim::gdi::DecodeError error = sim::gdi::DecodeError::None;
  std::optional<sim::gdi::DecodedImage> image = sim::gdi::DecodeImage(*bytes, &error);
  if (!image) {
    // Truncated data reports InvalidParameter, other decoding errors UnknownImageFormat.
    lastStatus_ = error == sim::gdi::DecodeError::Truncated ? InvalidParameter : UnknownImageFormat;
    return;
  }
  Allocate(image->width, image->height, PixelFormat32bppARGB);
  if (!surface_) return;
  // Copied row by row because the decoded rows are packed while the surface has its own stride.
  // The values go in unchanged, with no premultiplying here.
  for (int y = 0; y < image->height; ++y)
    std::memcpy(PixelRow(surface_, y), image->argb.data() + static_cast<size_t>(y) * image->width,
                static_cast<size_t>(image->width) * 4);
  cairo_surface_mark_dirty(surface_);
}

Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement) {
  return new Bitmap(filename, useEmbeddedColorManagement);
}

Bitmap* Bitmap::FromHBITMAP(HBITMAP bitmap, HPALETTE) {
  auto* out = new Bitmap();
  if (sim::gdiplus::ActiveStartups() == 0) {
    out->lastStatus_ = GdiplusNotInitialized;
    return out;
  }
  // Held until return, so the object found below stays valid while its rows are read.
  auto lock = sim::gdi::GdiLock();
  auto* object = sim::gdi::FindObjectOf<sim::gdi::BitmapObject>(bitmap, sim::gdi::ObjectKind::Bitmap);
  if (!object) {
    out->lastStatus_ = InvalidParameter;
    return out;
  }
  cairo_surface_t* source = object->Surface();
  out->Allocate(object->Width(), object->Height(), PixelFormat32bppARGB);
  if (!out->surface_) return out;
  // Finishes pending Cairo drawing so that the memory read below is current.
  cairo_surface_flush(source);
  for (int y = 0; y < object->Height(); ++y)
    std::memcpy(PixelRow(out->surface_, y), PixelRow(source, y), static_cast<size_t>(object->Width()) * 4);
  cairo_surface_mark_dirty(out->surface_);
  return out;
}

Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* bitmap) {
  if (!bitmap) return SetStatus(InvalidParameter);
  *bitmap = nullptr;
  if (!surface_) return SetStatus(InvalidParameter);
  const int w = static_cast<int>(GetWidth()), h = static_cast<int>(GetHeight());
  auto lock = sim::gdi::GdiLock();
  auto object = std::make_unique<sim::gdi::BitmapObject>(w, h);
  cairo_surface_t* target = object->Surface();
  cairo_t* cr = cairo_create(target);
  // A background with alpha 0 is skipped and the pixels are copied with their alpha. Otherwise
  // they are blended over it: black at alpha 128 on opaque white gives a grey of about 127.
  if (background.GetA() != 0) {
    cairo_set_source_rgba(cr, background.GetR() / 255.0, background.GetG() / 255.0, background.GetB() / 255.0,
                          background.GetA() / 255.0);
    cairo_paint(cr);
  }
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_set_operator(cr, background.GetA() != 0 ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  object->Changed();
  *bitmap = static_cast<HBITMAP>(sim::gdi::AddObject(std::move(object)));
  return Ok;
}

Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
  if (!color) return SetStatus(InvalidParameter);
  if (!surface_ || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) || y >= static_cast<INT>(GetHeight()))
    return SetStatus(InvalidParameter);
  cairo_surface_flush(surface_);
  const uint32_t p = PixelRow(surface_, y)[x];
  const uint32_t a = p >> 24;
  // Avoids dividing by zero; a fully transparent pixel has no colour left to recover.
  if (a == 0) {
    *color = Color(0);
    return Ok;
  }
  // Undoes the premultiplying, with rounding and a cap at 255. It is not exact: 200 at alpha 128
  // is stored as 100 and comes back as (100 * 255 + 64) / 128 = 199.
  auto straight = [&](int shift) { return static_cast<BYTE>(std::min<uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a)); };
  *color = Color(static_cast<BYTE>(a), straight(16), straight(8), straight(0));
  return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
  if (!surface_ || x < 0 || y < 0 || x >= static_cast<INT>(GetWidth()) || y >= static_cast<INT>(GetHeight()))
    return SetStatus(InvalidParameter);
  cairo_surface_flush(surface_);
  const uint32_t a = color.GetA();
  auto mul = [&](BYTE c) { return (static_cast<uint32_t>(c) * a + 127) / 255; };
  // Replaces the pixel without blending. At alpha 0 the stored value is 0 and the colour is lost.
  PixelRow(surface_, y)[x] = (a << 24) | (mul(color.GetR()) << 16) | (mul(color.GetG()) << 8) | mul(color.GetB());
  cairo_surface_mark_dirty(surface_);
  return Ok;
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
  if (!data || locked_ || !surface_) return SetStatus(InvalidParameter);
  if (format != PixelFormat32bppARGB && format != PixelFormat32bppPARGB) return SetStatus(NotImplemented);
  const INT width = static_cast<INT>(GetWidth()), height = static_cast<INT>(GetHeight());
  const Rect area = rect ? *rect : Rect(0, 0, width, height);
  // The area must be non-empty and lie inside the bitmap, and the flags must ask for reading or
  // writing.
  if (area.X < 0 || area.Y < 0 || area.Width <= 0 || area.Height <= 0 || area.GetRight() > width ||
      area.GetBottom() > height || !(flags & (ImageLockModeRead | ImageLockModeWrite)))
    return SetStatus(InvalidParameter);
  cairo_surface_flush(surface_);
  // The caller works on this packed copy, not on the surface. In a write-only lock it starts as
  // zeros, so pixels left unwritten turn transparent at UnlockBits.
  lockBuffer_.assign(static_cast<size_t>(area.Width) * area.Height, 0);
  if (flags & ImageLockModeRead) {
    for (INT y = 0; y < area.Height; ++y) {
      const uint32_t* in = PixelRow(surface_, area.Y + y) + area.X;
      uint32_t* out = lockBuffer_.data() + static_cast<size_t>(y) * area.Width;
      for (INT x = 0; x < area.Width; ++x) {
        uint32_t p = in[x];
        const uint32_t a = p >> 24;
        // Opaque pixels are the same in both forms and skip the conversion.
        if (format == PixelFormat32bppARGB && a != 0xFF) {
          auto straight = [&](int shift) { return a ? std::min<uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift : 0; };
          p = (a << 24) | straight(16) | straight(8) | straight(0);
        }
        out[x] = p;
      }
    }
  }
  lockRect_ = area;
  lockFlags_ = flags;
  lockFormat_ = format;
  locked_ = true;
  *data = BitmapData{static_cast<UINT>(area.Width), static_cast<UINT>(area.Height), area.Width * 4, format,
                     lockBuffer_.data(), 0};
  return Ok;
}

Status Bitmap::UnlockBits(BitmapData* data) {
  // Scan0 must be the buffer handed out by LockBits. Area, flags and format come from the saved
  // lock, so edits to the other fields of data have no effect.
  if (!data || !locked_ || data->Scan0 != lockBuffer_.data()) return SetStatus(InvalidParameter);
  // After a read-only lock, changes made in the buffer are dropped.
  if (lockFlags_ & ImageLockModeWrite) {
    for (INT y = 0; y < lockRect_.Height; ++y) {
      const uint32_t* in = lockBuffer_.data() + static_cast<size_t>(y) * lockRect_.Width;
      uint32_t* out = PixelRow(surface_, lockRect_.Y + y) + lockRect_.X;
      for (INT x = 0; x < lockRect_.Width; ++x) {
        uint32_t p = in[x];
        const uint32_t a = p >> 24;
        // Premultiplied rows are stored as given, so the caller has to keep channels no larger
        // than alpha.
        if (lockFormat_ == PixelFormat32bppARGB && a != 0xFF) {
          auto mul = [&](int shift) { return ((((p >> shift) & 0xFF) * a + 127) / 255) << shift; };
          p = (a << 24) | mul(16) | mul(8) | mul(0);
        }
        out[x] = p;
      }
    }
    cairo_surface_mark_dirty(surface_);
  }
  locked_ = false;
  return Ok;
}

// ---- ImageAttributes -------------------------------------------------------------------------------------

Status ImageAttributes::SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags, ColorAdjustType type) {
  // A null matrix gives InvalidParameter and other flags give NotImplemented; both leave an
  // earlier matrix in place.
  if (!matrix || flags != ColorMatrixFlagsDefault) return lastStatus_ = matrix ? NotImplemented : InvalidParameter;
  if (type != ColorAdjustTypeDefault && type != ColorAdjustTypeBitmap) return Ok;  // only bitmaps are drawn with it
  matrix_ = *matrix;
  hasMatrix_ = true;
  return Ok;
}

Status ImageAttributes::ClearColorMatrix(ColorAdjustType) {
  // Whatever type is passed, Matrix() returns null from here on until a new matrix is set.
  hasMatrix_ = false;
  return Ok;
}

Status ImageAttributes::GetLastStatus() const {
  const Status s = lastStatus_;
  lastStatus_ = Ok;
  return s;
}

}  // namespace Gdiplus
