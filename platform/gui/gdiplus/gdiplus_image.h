// GDI+ images: Image, Bitmap (premultiplied ARGB32 on a Cairo image surface) and ImageAttributes.
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/gui/gdiplus/gdiplus_types.h"

struct HPALETTE__;
using HPALETTE = HPALETTE__*;

namespace Gdiplus {

class Graphics;

enum ImageLockMode : UINT { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

struct BitmapData {
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;
  ::Gdiplus::PixelFormat PixelFormat = 0;
  void* Scan0 = nullptr;
  UINT_PTR Reserved = 0;
};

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
  // Rows of the rect (the whole bitmap when null) in a 32-bit format, straight (ARGB) or premultiplied
  // (PARGB); with ImageLockModeWrite they replace the pixels at UnlockBits. One lock at a time.
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);

 private:
  Bitmap() = default;
  void Allocate(INT width, INT height, PixelFormat format);

  std::vector<uint32_t> lockBuffer_;
  Rect lockRect_;
  UINT lockFlags_ = 0;
  PixelFormat lockFormat_ = 0;
  bool locked_ = false;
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
