// Image files: BMP depths, PNG with alpha, ICO entries, and the bad files that must fail cleanly.
#include <gtest/gtest.h>

#include <cairo.h>

#include <string>
#include <vector>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/gdi/image_codec.h"
#include "platform/gui/resources.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error.h"
#include "platform/win32/tests/user_machine_test.h"

namespace {

using namespace sim::gdi;
using Bytes8 = std::vector<std::uint8_t>;

// Writes the low byte first whatever the host's byte order, as BMP and ICO files need: 0x1234
// becomes 34 12. Bits above the low 16 are dropped.
void Put16(Bytes8& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void Put32(Bytes8& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A BMP file of `bpp` bits, bottom-up, from rows of palette indices (or BGRA values for 24 and 32 bits).
Bytes8 MakeBmp(int width, int height, int bpp, const std::vector<std::uint32_t>& palette,
               const std::vector<std::uint32_t>& pixels) {
  // Rows are rounded up to a multiple of 4 bytes: 2 pixels at 24 bits take 48 bits, so (48 + 31) /
  // 32 * 4 = 8 bytes, the last two being padding.
  const size_t stride = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
  // The zero fill matters twice: it supplies the padding, and the packed depths below only OR
  // their bits in.
  Bytes8 rows(stride * height, 0);
  for (int y = 0; y < height; ++y) {
    // Flips the order, as the file holds the bottom row first: with height 3, row 0 of the input
    // goes to row 2 of the file.
    std::uint8_t* row = &rows[(height - 1 - y) * stride];
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = pixels[y * width + x];
      if (bpp <= 8) {
        const int bit = x * bpp;
        // Pixels are packed from the high end of each byte. At 4 bits, x = 0 shifts by 4 and x = 1
        // by 0. An index must fit in bpp bits, or it would spill into its neighbour.
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bpp - bit % 8));
      } else {
        // The low byte goes first, so 0x112233 is stored as 33 22 11, which is blue, green, red.
        for (int i = 0; i < bpp / 8; ++i) row[x * (bpp / 8) + i] = (v >> (8 * i)) & 0xFF;
      }
    }
  }
  Bytes8 file{'B', 'M'};
  // Pixel data follows the two headers and the palette at 4 bytes a colour, so a four-colour file
  // starts its rows at 14 + 40 + 16 = 70.
  const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size()) * 4;
  Put32(file, offset + static_cast<std::uint32_t>(rows.size()));
  Put32(file, 0);
  Put32(file, offset);
  for (std::uint32_t v : {40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}) Put32(file, v);
  Put16(file, 1);
  Put16(file, bpp);
  for (std::uint32_t v : {0u, static_cast<std::uint32_t>(rows.size()), 2835u, 2835u,
                          static_cast<std::uint32_t>(palette.size()), 0u})
    Put32(file, v);
  for (std::uint32_t c : palette) Put32(file, c);
  file.insert(file.end(), rows.begin(), rows.end());
  return file;
}

// Cairo may deliver the PNG in several pieces, so each one is added at the end. The closure must
// be the Bytes8 that was handed to the write call.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<Bytes8*>(closure)->insert(static_cast<Bytes8*>(closure)->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A 2 x 1 PNG: opaque red, then half-transparent green (straight 0x8000FF00).
Bytes8 MakePng() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 1);
  auto* p = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  p[0] = 0xFFFF0000;
  p[1] = 0x80008000;  // premultiplied
  // The pixels were written behind cairo's back, so it has to be told before it reads the surface
  // for the PNG.
  cairo_surface_mark_dirty(s);
  Bytes8 bytes;
  cairo_surface_write_to_png_stream(s, Append, &bytes);
  cairo_surface_destroy(s);
  return bytes;
}

TEST(ImageCodec, BmpOfEveryDepthDecodesToItsColours) {
  // A palette entry is stored blue, green, red, zero, so 0x000000FF is blue. The zero byte is not
  // alpha: each expected colour is the same value made opaque.
  const std::vector<std::uint32_t> palette{0x000000FF, 0x0000FF00, 0x00FF0000, 0x00FFFFFF};
  const std::vector<std::uint32_t> indices{0, 1, 2, 3, 3, 2, 1, 0, 1};
  const std::uint32_t expected[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  for (int bpp : {1, 4, 8}) {
    std::vector<std::uint32_t> pal = palette, pix = indices;
    // One bit can name only two colours, so the palette is cut to two and the indices are masked,
    // 2 becoming 0 and 3 becoming 1. The masked values also pick the expected colours.
    if (bpp == 1) {
      pal.resize(2);
      for (auto& i : pix) i &= 1;
    }
    DecodeError error;
    auto image = DecodeBmp(MakeBmp(3, 3, bpp, pal, pix), &error);
    ASSERT_TRUE(image) << bpp;
    EXPECT_EQ(image->width, 3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(image->argb[i], expected[pix[i]]) << bpp << " at " << i;
  }
  auto rgb = DecodeBmp(MakeBmp(2, 2, 24, {}, {0x112233, 0x445566, 0x778899, 0xAABBCC}));
  ASSERT_TRUE(rgb);
  // Two 24-bit pixels fill 6 of the row's 8 bytes, so a decoder that ignored the padding would get
  // one of the two rows wrong.
  EXPECT_EQ(rgb->argb[0], 0xFF112233u);
  EXPECT_EQ(rgb->argb[3], 0xFFAABBCCu);
  // 32 bits: straight alpha is premultiplied; no alpha at all is opaque.
  auto argb = DecodeBmp(MakeBmp(2, 1, 32, {}, {0x80FF0000, 0x00000000}));
  ASSERT_TRUE(argb);
  // Red is scaled by alpha: 0xFF * 0x80 / 0xFF = 0x80.
  EXPECT_EQ(argb->argb[0], 0x80800000u);
  // Whether alpha counts is decided for the whole image. This zero pixel stays transparent because
  // its neighbour has alpha, while the single pixel below, with none anywhere, becomes opaque.
  EXPECT_EQ(argb->argb[1], 0u);
  auto opaque = DecodeBmp(MakeBmp(1, 1, 32, {}, {0x00123456}));
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->argb[0], 0xFF123456u);
}

TEST(ImageCodec, PngKeepsItsAlphaAndBadFilesFail) {
  auto png = DecodeImage(MakePng());
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 2);
  EXPECT_EQ(png->argb[0], 0xFFFF0000u);
  // The file holds straight green 0xFF at alpha 0x80, and decoding multiplies it back to the 0x80
  // that MakePng started from.
  EXPECT_EQ(png->argb[1], 0x80008000u);

  Bytes8 truncated = MakePng();
  truncated.resize(truncated.size() / 2);
  Bytes8 bmp = MakeBmp(4, 4, 24, {}, std::vector<std::uint32_t>(16, 0));
  // A row is 4 * 3 = 12 bytes with no padding, so losing 10 leaves the last stored row incomplete
  // while the header still promises it.
  Bytes8 shortBmp(bmp.begin(), bmp.end() - 10);
  const std::string text = "not an image at all";
  struct Case {
    const char* name;
    Bytes8 bytes;
    DecodeError error;
  };
  const Case cases[] = {{"empty", {}, DecodeError::Empty},
                        {"truncated png", truncated, DecodeError::Truncated},
                        {"text", Bytes8(text.begin(), text.end()), DecodeError::NotAnImage},
                        {"short bmp rows", shortBmp, DecodeError::Truncated},
                        {"bmp header only", Bytes8(bmp.begin(), bmp.begin() + 20), DecodeError::Truncated}};
  for (const Case& c : cases) {
    // No case expects None, so a decoder that fails without setting the error is caught too.
    DecodeError error = DecodeError::None;
    EXPECT_FALSE(DecodeImage(c.bytes, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// What is written reads back as it was: opaque images without an alpha channel, others with straight alpha
// that premultiplies back to the same pixels.
TEST(ImageCodec, AnEncodedPngReadsBackPixelForPixel) {
  // The pixels are premultiplied, so no colour exceeds its alpha. 0x40 at alpha 0x80 is 127.5 when
  // made straight; rounded either way, it scales back to 64, which is 0x40. At alpha 1, a colour
  // of 1 goes to 255 and back.
  const struct {
    const char* name;
    std::vector<std::uint32_t> argb;
  } cases[] = {
      {"opaque", {0xFF102030u, 0xFFFFFFFFu, 0xFF000000u, 0xFF80FF01u}},
      {"partly transparent", {0xFF102030u, 0x80400000u, 0x00000000u, 0x01010101u}},
  };
  for (const auto& c : cases) {
    Bytes8 png;
    ASSERT_TRUE(EncodePng(2, 2, c.argb.data(), &png)) << c.name;
    const auto image = DecodePng(png);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, 2) << c.name;
    EXPECT_EQ(image->argb, c.argb) << c.name;
  }
  Bytes8 png;
  EXPECT_FALSE(EncodePng(0, 2, nullptr, &png));
}

class ImageFiles : public sim::testing::UserMachineTest {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it, so the test would go on
  // without the file. An existing file of that name is replaced.
  static void Write(const std::u16string& path, const Bytes8& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }
  // The handle must name a live bitmap, since the lookup result is used unchecked. The value is
  // the stored pixel with its alpha, premultiplied, which GetPixel could not show.
  static std::uint32_t PixelOf(HBITMAP bitmap, int x, int y) {
    auto* object = FindObjectOf<BitmapObject>(bitmap, ObjectKind::Bitmap);
    object->Surface();
    return object->Row(y)[x];
  }
};

// An ICO file with one entry.
Bytes8 MakeIco(int width, int height, const Bytes8& entry) {
  // The entry is either a whole PNG or a DIB without its file header; it is copied in as it is.
  // Sizes are one byte each, so 256 would be stored as 0, which is how the format writes that
  // size.
  Bytes8 ico;
  Put16(ico, 0);
  Put16(ico, 1);
  Put16(ico, 1);
  ico.push_back(static_cast<std::uint8_t>(width));
  ico.push_back(static_cast<std::uint8_t>(height));
  ico.push_back(0);
  ico.push_back(0);
  Put16(ico, 1);
  Put16(ico, 32);
  Put32(ico, static_cast<std::uint32_t>(entry.size()));
  // The image starts right after the 6-byte header and the single 16-byte directory entry.
  Put32(ico, 22);
  ico.insert(ico.end(), entry.begin(), entry.end());
  return ico;
}

TEST_F(ImageFiles, BitmapsAndIconsLoadFromFilesAndResources) {
  Write(u"C:\\grid.bmp", MakeBmp(2, 2, 8, {0x00FF0000, 0x000000FF}, {0, 1, 1, 0}));
  // Everything loaded below must be gone again by the last check against this count, which also
  // covers the failed load and whatever the icons keep inside.
  const size_t objects = LiveObjectCount();
  auto bitmap = static_cast<HBITMAP>(LoadImageW(nullptr, u"C:\\grid.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(PixelOf(bitmap, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelOf(bitmap, 1, 0), 0xFF0000FFu);
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 2);
  EXPECT_EQ(LiveObjectCount(), objects + 1);
  DeleteObject(bitmap);
  EXPECT_EQ(LoadImageW(nullptr, u"C:\\missing.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);

  // An 8-bit paletted BMP as a resource of the program.
  sim::gui::DefineResources(u"test.exe", [](sim::gui::ResourceTable& table) {
    sim::gui::BitmapResource resource;
    resource.bmp = MakeBmp(3, 1, 8, {0x00102030, 0x00405060, 0x00708090}, {2, 1, 0});
    table.AddBitmap(MAKEINTRESOURCEW(7), resource);
  });
  // The lookup goes through the running program's module, so the table has to be defined before
  // this call and under that program's name.
  HBITMAP resource = LoadBitmapW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(7));
  ASSERT_NE(resource, nullptr);
  // The indices run 2, 1, 0, so the leftmost pixel shows the third palette colour and the
  // rightmost the first.
  EXPECT_EQ(PixelOf(resource, 0, 0), 0xFF708090u);
  EXPECT_EQ(PixelOf(resource, 2, 0), 0xFF102030u);
  DeleteObject(resource);

  // Icons holding a PNG and a 32-bit DIB (height doubled for the mask).
  Write(u"C:\\png.ico", MakeIco(2, 1, MakePng()));
  Bytes8 dib = MakeBmp(1, 1, 32, {}, {0xFF00FF00});
  // An icon stores its DIB without the 14-byte file header. This has to come before the height is
  // changed, because byte 8 is the height's low byte only once that header is gone.
  dib.erase(dib.begin(), dib.begin() + 14);
  dib[8] = 2;                                    // height 2: colour rows and mask
  // One mask bit is padded to a 4-byte row, and a zero bit means that the pixel is drawn.
  dib.insert(dib.end(), {0, 0, 0, 0});           // the AND mask row
  Write(u"C:\\dib.ico", MakeIco(1, 1, dib));
  HBITMAP canvasBitmap = CreateCompatibleBitmap(nullptr, 4, 4);
  HDC canvas = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(canvas, canvasBitmap);
  auto png = static_cast<HICON>(LoadImageW(nullptr, u"C:\\png.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  auto green = static_cast<HICON>(LoadImageW(nullptr, u"C:\\dib.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
  ASSERT_NE(png, nullptr);
  ASSERT_NE(green, nullptr);
  EXPECT_TRUE(DrawIcon(canvas, 0, 0, png));
  EXPECT_TRUE(DrawIcon(canvas, 3, 3, green));
  EXPECT_EQ(PixelOf(canvasBitmap, 0, 0), 0xFFFF0000u);
  // Blending onto an empty pixel adds nothing, so the half-transparent green arrives just as it
  // was stored, alpha included.
  EXPECT_EQ(PixelOf(canvasBitmap, 1, 0), 0x80008000u);
  EXPECT_EQ(PixelOf(canvasBitmap, 3, 3), 0xFF00FF00u);
  EXPECT_TRUE(DestroyIcon(png));
  EXPECT_TRUE(DestroyIcon(green));
  // The first call ended the handle, so a second one must fail and not free anything again.
  EXPECT_FALSE(DestroyIcon(png));
  SelectObject(canvas, old);
  DeleteDC(canvas);
  DeleteObject(canvasBitmap);
  // Both icons and both bitmaps are freed by now, so a higher count would mean that loading or
  // drawing left an object behind.
  EXPECT_EQ(LiveObjectCount(), objects);
}

}  // namespace
