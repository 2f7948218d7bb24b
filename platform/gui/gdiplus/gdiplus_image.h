// GDI+ images: Image, Bitmap (premultiplied ARGB32 on a Cairo image surface) and ImageAttributes.
#pragma once

#include <cairo.h>

#include "platform/gui/gdiplus/gdiplus_types.h"

struct HPALETTE__;
using HPALETTE = HPALETTE__*;

namespace Gdiplus {

class Graphics;

class Image {
 public:
  virtual ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  Image* Clone() const;
  UINT GetWidth() const;
  UINT GetHeight() const;
  PixelFormat GetPixelFormat() const { return format_; }
  ImageType GetType() const { return surface_ ? ImageTypeBitmap : ImageTypeUnknown; }
  // Reading the status resets it to Ok.
  Status GetLastStatus() const;

  // The layer's own: the pixels (null when the image failed).
  cairo_surface_t* Surface() const { return surface_; }

 protected:
  Image() = default;
  void Adopt(cairo_surface_t* surface, PixelFormat format);
  Status SetStatus(Status s) const { return lastStatus_ = s; }

  cairo_surface_t* surface_ = nullptr;
  PixelFormat format_ = PixelFormat32bppARGB;
  mutable Status lastStatus_ = Ok;
};

class Bitmap : public Image {
 public:
  // PNG (with alpha) or BMP from a machine path; a missing or unreadable file gives a failed bitmap.
  explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  Bitmap(INT width, INT height, Graphics* target);
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);

  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  // Keeps the alpha of a 32-bit bitmap.
  static Bitmap* FromHBITMAP(HBITMAP bitmap, HPALETTE palette);
  // A 32-bit DIB section of the pixels; an opaque background is composed under them, a transparent one
  // keeps their alpha.
  Status GetHBITMAP(const Color& background, HBITMAP* bitmap);
  // Not premultiplied.
  Status GetPixel(INT x, INT y, Color* color) const;
  Status SetPixel(INT x, INT y, const Color& color);

 private:
  Bitmap() = default;
  void Allocate(INT width, INT height, PixelFormat format);
};

struct ColorMatrix {
  REAL m[5][5];
};

class ImageAttributes {
 public:
  ImageAttributes() = default;
  ImageAttributes* Clone() const { return new ImageAttributes(*this); }
  // Rows are the input R, G, B, A and 1, columns the output R, G, B, A (and an ignored fifth).
  Status SetColorMatrix(const ColorMatrix* matrix, ColorMatrixFlags flags = ColorMatrixFlagsDefault,
                        ColorAdjustType type = ColorAdjustTypeDefault);
  Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
  Status Reset(ColorAdjustType type = ColorAdjustTypeDefault) { return ClearColorMatrix(type); }
  Status GetLastStatus() const;

  // The layer's own.
  const ColorMatrix* Matrix() const { return hasMatrix_ ? &matrix_ : nullptr; }

 private:
  ColorMatrix matrix_{};
  bool hasMatrix_ = false;
  mutable Status lastStatus_ = Ok;
};

}  // namespace Gdiplus
