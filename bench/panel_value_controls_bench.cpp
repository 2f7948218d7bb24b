// The slider and the text box in a 960 x 640 skinned dialog: a drag of 500 pointer moves (each a thumb
// repaint, a present and a listener call) against its 250 ms budget, and text-box paints with one hit
// test at 100 and 1,000 code units and a 65,533-unit text set and painted once (budgets 2, 20 and
// 200 ms), each painted into the back buffer from a fresh edit so that no measurement is left over from
// the last iteration. A present of an empty box and a memcpy of the back buffer are the floors measured in
// the same run.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "panel/ui/controls/skin_slider.h"
#include "panel/ui/controls/skin_textbox.h"
#include "bench/skin_bench_process.h"
#include "panel/ui/testing/skin_test_host.h"
#include "platform/gui/gdiplus/gdiplus.h"
#include "platform/gui/sim_gui.h"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 640;

struct Scene {
  bench::SkinBenchProcess base;
  std::unique_ptr<panel_testing::SkinTestHost> host;
  CxSkinSlider* slider = nullptr;
  CxSkinTextBox* box = nullptr;

  // An opaque PNG of one colour on the machine's drive.
  std::u16string Image(const char* name, int width, int height, std::uint32_t colour) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0, (colour & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::filesystem::create_directories(base.Machine().Root() / "C");
    cairo_surface_write_to_png(image, (base.Machine().Root() / "C" / name).c_str());
    cairo_surface_destroy(image);
    std::u16string path = u"C:\\";
    for (const char* c = name; *c; ++c) path += static_cast<char16_t>(*c);
    return path;
  }

  Scene() {
    host = std::make_unique<panel_testing::SkinTestHost>(kWidth, kHeight);
    slider = new CxSkinSlider();
    slider->SetName(u"Vol");
    static_cast<IxSkinSlider*>(slider)->SetBarSkin(Image("Bar.png", 511, 6, 0xFF2040C0));
    static_cast<IxSkinSlider*>(slider)->SetBarColorSkin(Image("Fill.png", 511, 4, 0xFFE0E040));
    static_cast<IxSkinSlider*>(slider)->SetThumbSkin(Image("Thumb.png", 11, 15, 0xFFC02020));
    static_cast<IxSkinSlider*>(slider)->SetMax(500);
    host->Add(slider, RECT{40, 40, 551, 55});
    box = new CxSkinTextBox();
    box->SetName(u"Edit");
    box->SetTextHAlign(0);
    static_cast<IxSkinTextBox*>(box)->SetMaxLength(65535);
    host->Add(box, RECT{40, 100, 440, 124});
    host->Root().Invalidate(TRUE);
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

// Press on the thumb, 500 moves of one pixel (each a new value), release.
void BM_SliderDrag500Moves(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) {
    static_cast<IxSkinSlider*>(scene.slider)->SetPos(0, TRUE);
    scene.host->Move(45, 47);
    scene.host->Press();
    for (int x = 1; x <= 500; ++x) scene.host->Move(45 + x, 47);
    scene.host->Release();
    scene.host->Lines().clear();
  }
  state.counters["budget_ms"] = 250;
}
BENCHMARK(BM_SliderDrag500Moves)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Argument: code units. Each iteration sets the text (measurements dropped), paints the box into the
// dialog's back buffer (the present is the window's, measured apart below) and hit-tests a point at its
// right edge.
void BM_TextBoxPaintAndHitTest(benchmark::State& state) {
  Scene& scene = TheScene();
  const std::u16string text(static_cast<size_t>(state.range(0)), u'a');
  for (auto _ : state) {
    static_cast<IxSkinTextBox*>(scene.box)->SetText(text, FALSE);
    scene.box->PaintAtHostOrigin(scene.host->Root().GetMemoryDC());
    scene.box->OnMouseMessage(WM_LBUTTONDOWN, CPoint(395, 12));
    scene.box->OnMouseMessage(WM_LBUTTONUP, CPoint(395, 12));
    benchmark::DoNotOptimize(scene.box->GetCaret());
  }
  state.counters["budget_ms"] = state.range(0) <= 100 ? 2 : 20;
}
BENCHMARK(BM_TextBoxPaintAndHitTest)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TextBoxSetLongTextAndPaint(benchmark::State& state) {
  Scene& scene = TheScene();
  const std::u16string text(65533, u'a');
  for (auto _ : state) {
    static_cast<IxSkinTextBox*>(scene.box)->SetText(text, FALSE);
    scene.box->PaintAtHostOrigin(scene.host->Root().GetMemoryDC());
    benchmark::DoNotOptimize(scene.box->GetCaret());
  }
  state.counters["budget_ms"] = 200;
}
BENCHMARK(BM_TextBoxSetLongTextAndPaint)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Floors: an empty box painted and presented (the present of the whole window that every repaint pays),
// and one memcpy of the back buffer.
void BM_PeerEmptyBoxPresent(benchmark::State& state) {
  Scene& scene = TheScene();
  static_cast<IxSkinTextBox*>(scene.box)->SetText(u"", FALSE);
  for (auto _ : state) scene.box->Redraw(FALSE);
}
BENCHMARK(BM_PeerEmptyBoxPresent)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PeerBackBufferMemcpy(benchmark::State& state) {
  std::vector<std::uint32_t> from(kWidth * kHeight, 0x80404040u), to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PeerBackBufferMemcpy)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
