// GDI+ drawing of a skin page: 60 alpha images of 100 x 40 into a 960 x 640 surface (plain and dimmed
// through a colour matrix) and 20 short labels, beside a memcpy of the 2.4 MB surface as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gdiplus/gdiplus.h"

namespace {

using namespace Gdiplus;

constexpr int kWidth = 960;
constexpr int kHeight = 640;

struct Started {
  // GDI+ must be started before any of its objects is built, so the drawing benchmarks call
  // Start() first.
  Started() {
    GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
  }
  ULONG_PTR token = 0;
};

// The function-local static runs the startup once, on the first call, however many benchmarks or
// reruns follow.
void Start() { static Started started; }

// Alpha climbs from 0 at x = 0 to 255 at x = 99 (x = 50 gives 12750 / 99 = 128), so each image
// mixes transparent, partial and opaque pixels. Red peaks at 59 * 4 = 236 and blue at 39 * 6 =
// 234, so neither cast to BYTE wraps.
std::vector<std::unique_ptr<Bitmap>> AlphaImages() {
  std::vector<std::unique_ptr<Bitmap>> images;
  for (int i = 0; i < 60; ++i) {
    auto image = std::make_unique<Bitmap>(100, 40);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 100; ++x)
        image->SetPixel(x, y, Color(static_cast<BYTE>((x * 255) / 99), static_cast<BYTE>(i * 4), 120,
                                    static_cast<BYTE>(y * 6)));
    images.push_back(std::move(image));
  }
  return images;
}

void BM_SurfaceMemcpy(benchmark::State& state) {
  std::vector<std::uint32_t> from(kWidth * kHeight, 0x80808080), to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    // Exposing the pointer and clobbering memory keeps the compiler from dropping a copy whose
    // result is never read.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SurfaceMemcpy);

// Images, target and attributes are built before the loop, so only drawing is timed. The target is
// not cleared between iterations; each pass blends over the last.
void DrawImages(benchmark::State& state, bool dimmed) {
  Start();
  const auto images = AlphaImages();
  Bitmap target(kWidth, kHeight);
  Graphics g(&target);
  g.SetInterpolationMode(InterpolationModeHighQualityBicubic);
  ImageAttributes attributes;
  ColorMatrix fade{};
  for (int i = 0; i < 5; ++i) fade.m[i][i] = 1;
  // The matrix is the identity except for the alpha scale: 255 becomes 102, colours stay.
  fade.m[3][3] = 0.4f;
  attributes.SetColorMatrix(&fade);
  for (auto _ : state) {
    for (int i = 0; i < 60; ++i) {
      // Eight columns, 118 x 80 apart: image 59 lands at (354, 560) and ends at y = 600, so
      // nothing overlaps or is clipped.
      const Rect dest((i % 8) * 118, (i / 8) * 80, 100, 40);
      if (dimmed) g.DrawImage(images[i].get(), dest, 0, 0, 100, 40, UnitPixel, &attributes);
      else g.DrawImage(images[i].get(), dest.X, dest.Y);
    }
  }
}

void BM_DrawAlphaImages(benchmark::State& state) { DrawImages(state, false); }
BENCHMARK(BM_DrawAlphaImages);

void BM_DrawAlphaImagesDimmed(benchmark::State& state) { DrawImages(state, true); }
BENCHMARK(BM_DrawAlphaImagesDimmed);

void BM_DrawShortLabels(benchmark::State& state) {
  Start();
  Bitmap target(kWidth, kHeight);
  Graphics g(&target);
  g.SetTextRenderingHint(TextRenderingHintAntiAlias);
  const Font font(u"Tahoma", 9);
  SolidBrush brush(Color(0xFF202020));
  StringFormat format;
  format.SetAlignment(StringAlignmentCenter);
  format.SetLineAlignment(StringAlignmentCenter);
  const char16_t* labels[] = {u"Hz250", u"Volume", u"Mute", u"Bass", u"Treble"};
  for (auto _ : state) {
    // Five columns by four rows, each column repeating one label; the length -1 means
    // null-terminated text.
    for (int i = 0; i < 20; ++i)
      g.DrawString(labels[i % 5], -1, &font, RectF(static_cast<REAL>((i % 5) * 180), static_cast<REAL>((i / 5) * 60), 160, 24),
                   &format, &brush);
  }
}
BENCHMARK(BM_DrawShortLabels);

}  // namespace
