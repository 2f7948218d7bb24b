// The page flip of a 600 x 400 page in a 960 x 640 skinned dialog: set-up, the 12 frames (each rendered,
// read back, put into the back buffer and presented) and release, against its 150 ms budget (12 ms a
// frame); one frame alone at 60 degrees, and a memcpy of the 600 x 400 back-buffer area as the floor
// measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/skin_bench_process.h"
#include "panel/ui/effects/d3d_transition.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"

namespace {

constexpr int kPageWidth = 600;
constexpr int kPageHeight = 400;

// A page that draws one prepared image (straight ARGB pixels of a gradient with text-like stripes).
class ImagePage : public CxSkinCtrl {
 public:
  explicit ImagePage(std::uint32_t tint) {
    std::vector<std::uint32_t> pixels(kPageWidth * kPageHeight);
    for (int y = 0; y < kPageHeight; ++y)
      for (int x = 0; x < kPageWidth; ++x)
        pixels[y * kPageWidth + x] = 0xFF000000u | (tint ^ static_cast<std::uint32_t>((x / 3) << 8 | (y % 7) * 30));
    image_ = std::make_unique<Gdiplus::Bitmap>(kPageWidth, kPageHeight, kPageWidth * 4, Gdiplus::PixelFormat32bppARGB,
                                               reinterpret_cast<BYTE*>(pixels.data()));
  }
  void Paint(HDC dc, const RECT*) override {
    CSkinPaintFrame frame(this, dc);
    frame.Graphics()->DrawImage(image_.get(), 0, 0, kPageWidth, kPageHeight);
  }

 private:
  std::unique_ptr<Gdiplus::Bitmap> image_;
};

class FrameTransition : public CD3DTransition {
 public:
  using CD3DTransition::RenderFrame;
};

struct Scene {
  bench::SkinBenchProcess base;
  std::unique_ptr<panel_testing::SkinTestHost> host;
  ImagePage* status = nullptr;
  ImagePage* profile = nullptr;

  Scene() {
    host = std::make_unique<panel_testing::SkinTestHost>(960, 640);
    const RECT page{180, 120, 180 + kPageWidth, 120 + kPageHeight};
    status = host->Add(new ImagePage(0x00204060), page, nullptr, 1);
    profile = host->Add(new ImagePage(0x00806020), page, nullptr, 2);
    host->Root().Invalidate(TRUE);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_FlipTwelveFrames(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) {
    CD3DTransition transition;
    transition.SetPages(scene.status, scene.profile);
    if (!transition.Init()) {
      state.SkipWithError("the transition did not set up");
      break;
    }
    transition.Play(TRUE);
    transition.Release();
  }
  state.counters["budget_ms"] = 150;
}
BENCHMARK(BM_FlipTwelveFrames)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One frame: render, read back, copy into the back buffer and present.
void BM_FlipOneFrame(benchmark::State& state) {
  Scene& scene = TheScene();
  FrameTransition transition;
  transition.SetPages(scene.status, scene.profile);
  if (!transition.Init()) {
    state.SkipWithError("the transition did not set up");
    return;
  }
  for (auto _ : state) transition.RenderFrame(60);
  transition.Release();
  state.counters["budget_ms"] = 12;
}
BENCHMARK(BM_FlipOneFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PeerBackBufferMemcpy(benchmark::State& state) {
  std::vector<std::uint32_t> from(kPageWidth * kPageHeight, 0x80404040u), to(kPageWidth * kPageHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PeerBackBufferMemcpy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
