// A panel page's texts drawn as the panel draws them (DrawLine at fractional pen positions on whole-pixel
// baselines), beside the same texts filled as glyph outlines: drawn again, and drawn for the first time.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/median.h"
#include "bench/thread_cpu_time.h"
#include "platform/gui/text/text_engine.h"

namespace {

using sim::text::FontSpec;
using sim::text::Layout;
using sim::text::LayoutOptions;

struct Label {
  std::unique_ptr<Layout> layout;
  double x, baseline;
};

// Titles, group names, setting names and values of a typical page, centred or right-aligned in their boxes
// (so that their pens start between pixels), in the panel's sizes.
std::vector<Label> PageLabels(double sizeOffset = 0) {
  const char16_t* texts[] = {u"Speaker settings", u"Headphones", u"Equalizer", u"Bass management",
                             u"Master volume",    u"Balance",    u"Mute",      u"Front left",
                             u"Front right",      u"Centre",     u"Subwoofer", u"Surround left",
                             u"Surround right",   u"Crossover frequency", u"80 Hz", u"-12.5 dB",
                             u"Apply",            u"Cancel",     u"Restore defaults", u"Profile: Movie night"};
  std::vector<Label> labels;
  int row = 0;
  for (const char16_t* text : texts) {
    FontSpec font{u"Tahoma", (row % 5 == 0 ? 9.0 * 96 / 72 : 8.0 * 96 / 72) + sizeOffset};
    font.bold = row % 7 == 0;
    LayoutOptions options;
    options.width = 150;
    options.align = row % 2 ? sim::text::Align::Center : sim::text::Align::Far;
    auto layout = std::make_unique<Layout>(font, text, options);
    const double x = 10 + (row % 2) * 180 + layout->LineAt(0).left;
    labels.push_back({std::move(layout), x, 16.0 + 14 * (row / 2)});
    ++row;
  }
  return labels;
}

// Draws `drawn` as the panel does and fills `filled` as outlines, on one surface, and reports the medians.
class Comparison {
 public:
  Comparison() : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 360, 170)), cr_(cairo_create(surface_)) {
    cairo_set_source_rgb(cr_, 0.9, 0.9, 0.8);
  }
  ~Comparison() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  void Time(const std::vector<Label>& drawn, const std::vector<Label>& filled) {
    const double t0 = bench::CpuMicroseconds();
    for (const Label& label : drawn) label.layout->DrawLine(cr_, 0, label.x, label.baseline);
    const double t1 = bench::CpuMicroseconds();
    for (const Label& label : filled) {
      cairo_new_path(cr_);
      const Layout::Line line = label.layout->LineAt(0);
      label.layout->AppendPath(cr_, label.x - line.left, label.baseline - line.baseline);
      cairo_fill(cr_);
    }
    const double t2 = bench::CpuMicroseconds();
    drawnMs_.push_back((t1 - t0) / 1000.0);
    filledMs_.push_back((t2 - t1) / 1000.0);
  }
  void Report(benchmark::State& state) const {
    const double median = bench::Median(drawnMs_), outlines = bench::Median(filledMs_);
    state.counters["median_ms"] = median;
    state.counters["outline_fill_ms"] = outlines;
    state.counters["to_outline_fill"] = outlines > 0 ? median / outlines : 0.0;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::vector<double> drawnMs_, filledMs_;
};

// The page drawn again, as on every repaint.
void BM_PanelTextDraw(benchmark::State& state) {
  const std::vector<Label> labels = PageLabels();
  Comparison comparison;
  for (auto _ : state) comparison.Time(labels, labels);
  comparison.Report(state);
}
BENCHMARK(BM_PanelTextDraw)->Unit(benchmark::kMillisecond);

// The page drawn for the first time, as at the panel's start: each round at sizes not drawn before (the
// outlines at sizes a hundredth of a pixel apart, so that neither finds the other's glyphs loaded).
void BM_PanelTextFirstDraw(benchmark::State& state) {
  Comparison comparison;
  double offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    offset += 0.02;
    const std::vector<Label> drawn = PageLabels(offset), filled = PageLabels(offset + 0.01);
    state.ResumeTiming();
    comparison.Time(drawn, filled);
  }
  comparison.Report(state);
}
BENCHMARK(BM_PanelTextFirstDraw)->Unit(benchmark::kMillisecond)->Iterations(150);

}  // namespace
