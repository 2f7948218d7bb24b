// The popup menu's glow inputs: DrawImageSupersampled of a 100 x 100 image and DrawTextGlow of a 220 x 24
// box, each beside a plain DrawImage of the same size as its peer. The menu's highlight timer ticks every
// 50 ms and applies the glow up to 10 times a tick, so one glow has a budget of 5 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "panel/ui/draw_helpers.h"
#include "bench/median.h"

namespace {

using namespace Gdiplus;

constexpr double kGlowBudgetMs = 50.0 / 10.0;

void Start() {
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&t, &input, nullptr);
    return t;
  }();
  (void)token;
}

using bench::Median;

// Times `subject` and `peer` alternately and reports the subject's median, its ratio to the peer's median
// and its share of the budget.
template <typename Subject, typename Peer>
void Measure(benchmark::State& state, Subject subject, Peer peer) {
  std::vector<double> subjectMs, peerMs;
  for (auto _ : state) {
    double t0 = bench::CpuMicroseconds();
    subject();
    double t1 = bench::CpuMicroseconds();
    peer();
    double t2 = bench::CpuMicroseconds();
    subjectMs.push_back((t1 - t0) / 1000.0);
    peerMs.push_back((t2 - t1) / 1000.0);
  }
  const double median = Median(subjectMs), peerMedian = Median(peerMs);
  state.counters["median_ms"] = median;
  state.counters["to_plain_draw"] = peerMedian > 0 ? median / peerMedian : 0.0;
  state.counters["of_budget"] = median / kGlowBudgetMs;
}

Bitmap* Icon() {
  auto* image = new Bitmap(100, 100, PixelFormat32bppARGB);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool inside = (x - 50) * (x - 50) + (y - 50) * (y - 50) < 45 * 45;
      image->SetPixel(x, y, Color(inside ? 255 : 0, static_cast<BYTE>(x * 2), static_cast<BYTE>(y * 2), 200));
    }
  return image;
}

void BM_DrawImageSupersampled(benchmark::State& state) {
  Start();
  Bitmap* image = Icon();
  Bitmap target(220, 120, PixelFormat32bppPARGB);
  Graphics g(&target);
  GraphicsPath clip;
  clip.AddEllipse(RectF(0, 0, 100, 100));
  Measure(
      state, [&] { DrawImageSupersampled(&g, image, RECT{10, 10, 110, 110}, kStretchFill, 0, FALSE, &clip); },
      [&] { g.DrawImage(image, Rect(110, 10, 100, 100), 0, 0, 100, 100, UnitPixel); });
  delete image;
}
BENCHMARK(BM_DrawImageSupersampled)->Unit(benchmark::kMillisecond);

void BM_DrawTextGlow(benchmark::State& state) {
  Start();
  Bitmap target(240, 60, PixelFormat32bppPARGB);
  Bitmap label(220, 24, PixelFormat32bppARGB);
  Graphics g(&target);
  Measure(
      state, [&] { DrawTextGlow(&g, Rect(10, 10, 220, 24), u"Speaker settings", u"DejaVu Sans", 9, 0xFFFFE080, 2); },
      [&] { g.DrawImage(&label, Rect(10, 34, 220, 24), 0, 0, 220, 24, UnitPixel); });
}
BENCHMARK(BM_DrawTextGlow)->Unit(benchmark::kMillisecond);

}  // namespace
