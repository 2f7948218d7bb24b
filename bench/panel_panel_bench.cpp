// A 600 x 400 panel with a background image and 30 image children on a skinned dialog: its 20-frame
// fade, its 7-frame zoom and a 20-step smooth scroll, each run back to back as the user waits for it.
// Each reports its share of its budget (fade 320 ms, zoom 112 ms, scroll 160 ms): below 1 is in time.
// The same runs with children that draw nothing show the panel's own composition and presents.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "panel/ui/draw_helpers.h"
#include "panel/ui/controls/skin_panel.h"
#include "bench/skin_bench_process.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"

namespace {

class ImageElement : public CxSkinCtrl {
 public:
  explicit ImageElement(Gdiplus::Bitmap* image) : image_(image) {}
  static inline bool drawing = true;
  void Paint(HDC dc, const RECT*) override {
    if (!drawing) return;
    Gdiplus::Graphics graphics(dc);
    ApplyTransform(&graphics);
    DrawImageStretched(&graphics, image_, RECT{0, 0, m_layout.width, m_layout.height}, kStretchFill, 0, FALSE);
  }

 private:
  Gdiplus::Bitmap* image_;
};

struct Scene {
  bench::SkinBenchProcess base;
  std::unique_ptr<Gdiplus::Bitmap> image;
  std::unique_ptr<panel_testing::SkinTestHost> host;
  CxSkinPanel* panel = nullptr;

  Scene() {
    image = bench::MakeTranslucentTile();
    host = std::make_unique<panel_testing::SkinTestHost>(800, 600);
    panel = host->Add(new CxSkinPanel, RECT{100, 100, 700, 500});
    auto* background = new Gdiplus::Bitmap(600, 400, Gdiplus::PixelFormat32bppARGB);
    {
      Gdiplus::Graphics graphics(background);
      graphics.Clear(Gdiplus::Color(0xFF283038));
    }
    panel->SetBackgroundImage(background);
    for (int row = 0; row < 5; ++row)
      for (int column = 0; column < 6; ++column)
        host->Add(new ImageElement(image.get()),
                  RECT{column * 100 + 10, row * 90 + 10, column * 100 + 90, row * 90 + 80}, panel);
    panel->SetScrollRange(1000, TRUE);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// Argument 1: the children draw their images; 0: they draw nothing, which leaves the panel's own cost.
template <typename Run>
void Measure(benchmark::State& state, double budgetSeconds, Run run) {
  ImageElement::drawing = state.range(0) != 0;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    TheScene().host->Pump();
    state.ResumeTiming();
  }
  state.counters["share_of_budget"] = total / static_cast<double>(state.iterations()) / budgetSeconds;
  ImageElement::drawing = true;
}

void BM_PanelFade20Frames(benchmark::State& state) {
  Scene& scene = TheScene();
  Measure(state, 0.320, [&] { scene.panel->Animate(TRUE); });
}
BENCHMARK(BM_PanelFade20Frames)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanelZoom7Frames(benchmark::State& state) {
  Scene& scene = TheScene();
  Measure(state, 0.112, [&] {
    scene.panel->SetAnimationStyle(1);
    scene.panel->Animate(FALSE);
    scene.panel->SetVisible(TRUE, FALSE);
  });
}
BENCHMARK(BM_PanelZoom7Frames)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanelSmoothScroll20Steps(benchmark::State& state) {
  Scene& scene = TheScene();
  bool down = true;
  Measure(state, 0.160, [&] {
    scene.panel->SetScrollPos(down ? 45 : 0, TRUE, TRUE);
    down = !down;
  });
}
BENCHMARK(BM_PanelSmoothScroll20Steps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
