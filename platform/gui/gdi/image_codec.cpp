/*
 * Decodes PNG, BMP and ICO bytes into premultiplied 32-bit ARGB with the top row first, encodes
 * such pixels as PNG, and reads whole files into memory. DecodeImage picks a decoder from the
 * leading bytes, while DecodeIco picks one entry of an icon and hands it to the PNG or the DIB
 * path. BMP files and icon bitmaps share DecodeDib, which is told where the rows start and whether
 * a mask follows them. A failed decode gives an empty result and, if the caller passed a place for
 * it, a reason.
 */
#include "platform/gui/gdi/image_codec.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/device_io.h"
#include "platform/win32/files.h"

namespace sim::gdi {

namespace {

std::optional<DecodedImage> Fail(DecodeError* error, DecodeError why) {
  if (error) *error = why;
  return std::nullopt;
}

// Little-endian reads without a bounds check: the caller must know that the last byte read, at + 1
// here and at + 3 in U32, lies inside the data.
std::uint32_t U16(Bytes d, size_t at) { return d[at] | d[at + 1] << 8; }
std::uint32_t U32(Bytes d, size_t at) {
  // The top byte is made unsigned before its shift, because 0x80 or more shifted by 24 does not
  // fit an int.
  return static_cast<std::uint32_t>(d[at]) | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}
std::int32_t S32(Bytes d, size_t at) { return static_cast<std::int32_t>(U32(d, at)); }

std::uint32_t Premultiply(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  // Adding 127 rounds to the nearest value: 101 at alpha 128 gives 13055 / 255 = 51, where plain
  // division would give 50.
  auto scale = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return a << 24 | scale(r) << 16 | scale(g) << 8 | scale(b);
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool IsPng(Bytes d) { return d.size() >= 8 && std::memcmp(d.data(), kPngSignature, 8) == 0; }

struct PngReader {
  Bytes data;
  size_t at = 0;
};

cairo_status_t ReadPngChunk(void* closure, unsigned char* out, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  // `at` never passes the size, so the subtraction cannot wrap. A request for more than is left
  // copies nothing.
  if (reader->data.size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, reader->data.data() + reader->at, length);
  reader->at += length;
  return CAIRO_STATUS_SUCCESS;
}

// A DIB: BITMAPINFOHEADER (or a later, longer header), palette and rows. `heightScale` is 2 for icon
// entries, whose height counts the AND mask too; `pixels` is where the rows start (0: after the palette).
std::optional<DecodedImage> DecodeDib(Bytes d, size_t pixels, int heightScale, DecodeError* error) {
  if (d.size() < 40) return Fail(error, DecodeError::Truncated);
  const std::uint32_t headerSize = U32(d, 0);
  if (headerSize < 40 || headerSize > d.size()) return Fail(error, headerSize < 40 ? DecodeError::NotAnImage : DecodeError::Truncated);
  const std::int32_t width = S32(d, 4);
  std::int32_t height = S32(d, 8);
  const std::uint32_t bpp = U16(d, 14), compression = U32(d, 16);
  std::uint32_t colors = U32(d, 32);
  const bool topDown = height < 0;
  if (topDown) height = -height;
  // An icon image of 32 rows states a height of 64; the limits and row counts below need the 32.
  height /= heightScale;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return Fail(error, DecodeError::Unsupported);
  if (compression != 0 && !(compression == 3 && (bpp == 32 || bpp == 16)))
    return Fail(error, DecodeError::Unsupported);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return Fail(error, DecodeError::Unsupported);
  size_t paletteAt = headerSize;
  // In the order red, green, blue, alpha. A zero alpha mask means the pixels carry no alpha and
  // count as opaque.
  std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  if (compression == 3) {
    // After a 40-byte header the three colour masks stand on their own and push what follows to
    // byte 52. A longer header holds them at the same offset inside itself, with the alpha mask as
    // the fourth.
    if (headerSize == 40) {
      if (d.size() < 52) return Fail(error, DecodeError::Truncated);
      for (int i = 0; i < 3; ++i) masks[i] = U32(d, 40 + 4 * i);
      paletteAt = 52;
    } else {
      for (int i = 0; i < 4; ++i) masks[i] = U32(d, 40 + 4 * i);
    }
  }
  std::vector<std::uint32_t> palette;
  if (bpp <= 8) {
    // Zero means a full palette, and a larger count is cut to what a pixel can index, such as 16
    // for 4 bits.
    if (colors == 0 || colors > (1u << bpp)) colors = 1u << bpp;
    if (d.size() < paletteAt + colors * 4) return Fail(error, DecodeError::Truncated);
    for (std::uint32_t i = 0; i < colors; ++i) {
      const size_t at = paletteAt + i * 4;
      // Entries are stored blue, green, red; the fourth byte is ignored and the colour made
      // opaque.
      palette.push_back(0xFF000000u | d[at + 2] << 16 | d[at + 1] << 8 | d[at]);
    }
    paletteAt += colors * 4;
  }
  if (pixels == 0) pixels = paletteAt;
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, so (120 + 31) / 32
  // * 4 = 16 bytes.
  const size_t stride = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
  // The pixel loop reads without checks and relies on this one. Dividing the remaining bytes by
  // the stride avoids a product that might overflow.
  if (pixels > d.size() || (d.size() - pixels) / stride < static_cast<size_t>(height))
    return Fail(error, DecodeError::Truncated);

  DecodedImage image{width, height, std::vector<std::uint32_t>(static_cast<size_t>(width) * height)};
  bool anyAlpha = false;
  // Scales a channel of any width to 0..255: under the mask 0x3FF, 512 gives 512 * 255 / 1023 =
  // 127. A zero mask has to return first, since the loop looks for its lowest set bit.
  auto field = [](std::uint32_t value, std::uint32_t mask) -> std::uint32_t {
    if (!mask) return 255;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const std::uint32_t max = mask >> shift;
    return ((value & mask) >> shift) * 255 / max;
  };
  for (int row = 0; row < height; ++row) {
    const size_t at = pixels + static_cast<size_t>(row) * stride;
    // Bottom-up rows are flipped: of 3 rows, the first one stored goes to y = 2.
    const int y = topDown ? row : height - 1 - row;
    std::uint32_t* out = &image.argb[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      switch (bpp) {
        case 1:
        case 4:
        case 8: {
          const size_t bit = static_cast<size_t>(x) * bpp;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8 and
          // takes the upper half of byte 1 (shift 4), and x = 3 the lower half (shift 0).
          const std::uint32_t index = (d[at + bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          // A short palette can leave an index without a colour; such a pixel becomes opaque
          // black.
          out[x] = index < palette.size() ? palette[index] : 0xFF000000u;
          break;
        }
        case 24: out[x] = 0xFF000000u | d[at + x * 3 + 2] << 16 | d[at + x * 3 + 1] << 8 | d[at + x * 3]; break;
        case 32: {
          const std::uint32_t v = U32(d, at + static_cast<size_t>(x) * 4);
          // Without masks the top byte is taken as alpha for now. Whether it means anything is
          // known only when all pixels are read, so premultiplying waits until after the loop.
          const std::uint32_t a = compression == 3 ? (masks[3] ? field(v, masks[3]) : 255) : v >> 24;
          if (a) anyAlpha = true;
          out[x] = a << 24 | field(v, masks[0]) << 16 | field(v, masks[1]) << 8 | field(v, masks[2]);
          break;
        }
      }
    }
  }
  if (bpp == 32) {
    // A 32-bit image with no alpha at all is opaque; otherwise its alpha is straight and premultiplied here.
    for (auto& p : image.argb)
      p = anyAlpha ? Premultiply(p >> 24, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) : p | 0xFF000000u;
  }
  // A 32-bit image with real alpha already says what is transparent, so its mask is skipped. The
  // others are opaque up to here, and the mask cuts them out.
  if (heightScale == 2 && !(bpp == 32 && anyAlpha)) {
    // The AND mask after the colour rows: set bits are transparent.
    const size_t maskAt = pixels + static_cast<size_t>(height) * stride;
    const size_t maskStride = (static_cast<size_t>(width) + 31) / 32 * 4;
    // A missing or short mask is not an error: the image stays as decoded.
    if (maskAt <= d.size() && (d.size() - maskAt) / maskStride >= static_cast<size_t>(height)) {
      for (int row = 0; row < height; ++row) {
        const int y = topDown ? row : height - 1 - row;
        for (int x = 0; x < width; ++x)
          if ((d[maskAt + row * maskStride + x / 8] >> (7 - x % 8)) & 1) image.argb[static_cast<size_t>(y) * width + x] = 0;
      }
    }
  }
  if (error) *error = DecodeError::None;
  return image;
}

}  // namespace

std::optional<DecodedImage> DecodePng(Bytes data, DecodeError* error) {
  if (data.empty()) return Fail(error, DecodeError::Empty);
  if (!IsPng(data)) return Fail(error, DecodeError::NotAnImage);
  PngReader reader{data};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadPngChunk, &reader);
  // Cairo answers a surface object even on failure, with the error in its status, so that one is
  // destroyed too. Any failure past the signature is reported as Truncated.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return Fail(error, DecodeError::Truncated);
  }
  cairo_surface_flush(surface);
  DecodedImage image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  image.argb.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    // Copied row by row because Cairo's stride may be wider than the pixels. ARGB32 is already
    // premultiplied and needs no conversion; RGB24 leaves the top byte undefined, so it is set to
    // opaque below.
    std::memcpy(&image.argb[static_cast<size_t>(y) * image.width], pixels + static_cast<size_t>(y) * stride,
                static_cast<size_t>(image.width) * 4);
    if (format == CAIRO_FORMAT_RGB24)
      for (int x = 0; x < image.width; ++x) image.argb[static_cast<size_t>(y) * image.width + x] |= 0xFF000000u;
  }
  cairo_surface_destroy(surface);
  if (error) *error = DecodeError::None;
  return image;
}

bool EncodePng(int width, int height, const std::uint32_t* argb, std::vector<std::uint8_t>* png) {
  png->clear();
  if (width <= 0 || height <= 0 || !argb) return false;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = writer ? png_create_info_struct(writer) : nullptr;
  if (!info) {
    png_destroy_write_struct(&writer, nullptr);
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(width) * 4);
  // libpng reports an error by jumping back here. `row` is made before this point, so the return
  // still destroys it, and the bytes written so far are dropped.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    png->clear();
    return false;
  }
  const auto append = [](png_structp from, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(from));
    out->insert(out->end(), data, data + length);
  };
  const size_t count = static_cast<size_t>(width) * height;
  // An opaque image is written without its alpha channel, a quarter smaller.
  const bool opaque = std::all_of(argb, argb + count, [](std::uint32_t p) { return p >> 24 == 0xFF; });
  const size_t channels = opaque ? 3 : 4;
  png_set_write_fn(writer, png, append, nullptr);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Level 1 is zlib's fastest, and a fixed filter spares libpng from trying several on each row.
  // Both affect only size and speed, not the pixels.
  png_set_compression_level(writer, 1);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(writer, info);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* pixels = argb + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[x], a = p >> 24;
      png_byte* out = &row[static_cast<size_t>(x) * channels];
      // Straight alpha, rounded as the reader premultiplies it back.
      const auto straight = [a](std::uint32_t c) {
        // Half the alpha is added to round: 51 at alpha 128 gives (13005 + 64) / 128 = 102, which
        // Premultiply turns back into 51. Alpha 0 is split off to avoid dividing by it.
        return static_cast<png_byte>(a == 0xFF ? c : a ? (c * 255 + a / 2) / a : 0);
      };
      out[0] = straight(p >> 16 & 0xFF);
      out[1] = straight(p >> 8 & 0xFF);
      out[2] = straight(p & 0xFF);
      if (!opaque) out[3] = static_cast<png_byte>(a);
    }
    png_write_row(writer, row.data());
  }
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return true;
}

std::optional<DecodedImage> DecodeBmp(Bytes data, DecodeError* error) {
  if (data.empty()) return Fail(error, DecodeError::Empty);
  if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') return Fail(error, DecodeError::NotAnImage);
  if (data.size() < 14 + 40) return Fail(error, DecodeError::Truncated);
  const std::uint32_t offset = U32(data, 10);
  if (offset < 14 + 40 || offset > data.size()) return Fail(error, DecodeError::Truncated);
  // The file counts the offset from its start, DecodeDib from the header 14 bytes later, so 54
  // becomes 40. The lower limit above also keeps it from being 0, which would mean "after the
  // palette".
  return DecodeDib(data.subspan(14), offset - 14, 1, error);
}

// Icons are not recognised here and answer NotAnImage; they need DecodeIco, which also takes the
// wanted size.
std::optional<DecodedImage> DecodeImage(Bytes data, DecodeError* error) {
  if (data.empty()) return Fail(error, DecodeError::Empty);
  if (IsPng(data)) return DecodePng(data, error);
  if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, error);
  return Fail(error, DecodeError::NotAnImage);
}

std::optional<DecodedImage> DecodeIco(Bytes data, int size, DecodeError* error) {
  if (data.empty()) return Fail(error, DecodeError::Empty);
  if (data.size() < 6) return Fail(error, DecodeError::Truncated);
  if (U16(data, 0) != 0 || U16(data, 2) != 1) return Fail(error, DecodeError::NotAnImage);
  const std::uint32_t count = U16(data, 4);
  if (count == 0) return Fail(error, DecodeError::NotAnImage);
  if (data.size() < 6 + count * 16) return Fail(error, DecodeError::Truncated);
  int best = -1, bestWidth = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The width is a single byte, in which 0 stands for 256.
    const int width = data[6 + i * 16] ? data[6 + i * 16] : 256;
    // With a size, the nearest width wins; without one, the widest. Ties keep the earlier entry:
    // for size 32, a 16 listed before a 48 stays, both being 16 away.
    const bool better = best < 0 || (size > 0 ? std::abs(width - size) < std::abs(bestWidth - size) : width > bestWidth);
    if (better) {
      best = static_cast<int>(i);
      bestWidth = width;
    }
  }
  const size_t entry = 6 + static_cast<size_t>(best) * 16;
  const std::uint32_t length = U32(data, entry + 8), offset = U32(data, entry + 12);
  if (offset > data.size() || data.size() - offset < length) return Fail(error, DecodeError::Truncated);
  Bytes image = data.subspan(offset, length);
  if (IsPng(image)) return DecodePng(image, error);
  // An icon's bitmap has no file header to say where its rows start, so 0 puts them after the
  // palette.
  return DecodeDib(image, 0, 2, error);
}

// An empty file gives an empty vector, not a failure; the decoders then report Empty. If a read
// fails midway, the part already read is discarded.
std::optional<std::vector<std::uint8_t>> ReadMachineFile(LPCWSTR path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    // A successful read of 0 bytes marks the end of the file; a short read does not, and the loop
    // goes on.
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  CloseHandle(file);
  return bytes;
}

}  // namespace sim::gdi
