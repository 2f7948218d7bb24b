// A skinned 960 x 640 dialog with 60 image elements: a full repaint and present, and a partial one of a
// 300 x 40 rectangle, beside a memcpy of the 2.4 MB back buffer measured in the same run as the floor.
// The same repaints with elements that draw nothing show what the dialog itself costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "panel/ui/draw_helpers.h"
#include "bench/skin_bench_process.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 640;

// A control that draws its image stretched into its box, as the image controls do.
class ImageElement : public CxSkinCtrl {
 public:
  explicit ImageElement(Gdiplus::Bitmap* image) : image_(image) {}
  static inline bool drawing = true;
  void Paint(HDC dc, const RECT*) override {
    if (!drawing) return;
    CSkinPaintFrame frame(this, dc);
    DrawImageStretched(frame.Graphics(), image_, RECT{0, 0, m_layout.width, m_layout.height}, kStretchFill, 0, FALSE);
  }

 private:
  Gdiplus::Bitmap* image_;
};

struct Scene {
  bench::SkinBenchProcess base;
  std::unique_ptr<Gdiplus::Bitmap> image;
  std::unique_ptr<panel_testing::SkinTestHost> host;

  Scene() {
    image = bench::MakeTranslucentTile();
    host = std::make_unique<panel_testing::SkinTestHost>(kWidth, kHeight);
    for (int row = 0; row < 6; ++row)
      for (int column = 0; column < 10; ++column)
        host->Add(new ImageElement(image.get()),
                  RECT{column * 96 + 8, row * 106 + 8, column * 96 + 88, row * 106 + 98});
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// Argument 1: the elements draw their images; 0: they draw nothing.
void BM_FullRepaintAndPresent(benchmark::State& state) {
  Scene& scene = TheScene();
  ImageElement::drawing = state.range(0) != 0;
  for (auto _ : state) scene.host->Root().Invalidate(TRUE);
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
  ImageElement::drawing = true;
}
BENCHMARK(BM_FullRepaintAndPresent)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PartialRepaintAndPresent(benchmark::State& state) {
  Scene& scene = TheScene();
  ImageElement::drawing = state.range(0) != 0;
  for (auto _ : state) scene.host->Root().InvalidateRect(RECT{100, 100, 400, 140}, FALSE);
  ImageElement::drawing = true;
}
BENCHMARK(BM_PartialRepaintAndPresent)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Floor: copying the back buffer's bytes once.
void BM_PeerBackBufferMemcpy(benchmark::State& state) {
  std::vector<std::uint32_t> from(kWidth * kHeight, 0x80404040u), to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_PeerBackBufferMemcpy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
