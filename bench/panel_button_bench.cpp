// A hover sweep over a page of 20 push buttons on a skinned dialog: 200 pointer moves, each crossing
// into or out of a button, with the repaints and presents they cause. Reported as the median CPU time of
// a sweep and its share of the 80 ms budget (below 1 is in time).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/iteration_times.h"
#include "panel/ui/controls/skin_button.h"
#include "bench/skin_bench_process.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"

namespace {

// A button with faces made in memory.
class SweepButton : public CxSkinButton {
 public:
  SweepButton() {
    m_pNormal = Face(0xFF2F5F9F);
    m_pOver = Face(0xFF5A8FD0);
    SetText(u"Button");
    SetTextColor(0xFFFFFFFF);
  }

 private:
  static Gdiplus::Bitmap* Face(Gdiplus::ARGB colour) {
    auto* face = new Gdiplus::Bitmap(80, 24, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(face);
    graphics.Clear(Gdiplus::Color(colour));
    return face;
  }
};

struct Scene {
  bench::SkinBenchProcess base;
  std::unique_ptr<panel_testing::SkinTestHost> host;

  Scene() {
    host = std::make_unique<panel_testing::SkinTestHost>(500, 200);
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 5; ++column)
        host->Add(new SweepButton, RECT{column * 100 + 10, row * 45 + 10, column * 100 + 90, row * 45 + 34});
  }
};

void BM_ButtonHoverSweep200Moves(benchmark::State& state) {
  Scene scene;
  bench::IterationTimes times;
  for (auto _ : state) {
    times.Start();
    // Ten passes over the 20 buttons, alternating between a button's middle and the gap beside it.
    for (int move = 0; move < 200; ++move) {
      const int button = (move / 2) % 20;
      const int x = (button % 5) * 100 + (move % 2 ? 95 : 50);
      const int y = (button / 5) * 45 + 22;
      scene.host->Move(x, y);
    }
    times.Stop();
  }
  times.Report(state, 80.0);
}
BENCHMARK(BM_ButtonHoverSweep200Moves)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
