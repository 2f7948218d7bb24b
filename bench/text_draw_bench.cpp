// A panel page's texts drawn as the panel draws them (DrawLine at fractional pen positions on whole-pixel
// baselines), beside the same texts filled as glyph outlines, the way that also keeps fractional positions.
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
std::vector<Label> PageLabels() {
  const char16_t* texts[] = {u"Speaker settings", u"Headphones", u"Equalizer", u"Bass management",
                             u"Master volume",    u"Balance",    u"Mute",      u"Front left",
                             u"Front right",      u"Centre",     u"Subwoofer", u"Surround left",
                             u"Surround right",   u"Crossover frequency", u"80 Hz", u"-12.5 dB",
                             u"Apply",            u"Cancel",     u"Restore defaults", u"Profile: Movie night"};
  std::vector<Label> labels;
  int row = 0;
  for (const char16_t* text : texts) {
    FontSpec font{u"Tahoma", row % 5 == 0 ? 9.0 * 96 / 72 : 8.0 * 96 / 72};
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

void BM_PanelTextDraw(benchmark::State& state) {
  const std::vector<Label> labels = PageLabels();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 360, 170);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.9, 0.9, 0.8);
  std::vector<double> drawn, filled;
  for (auto _ : state) {
    const double t0 = bench::CpuMicroseconds();
    for (const Label& label : labels) label.layout->DrawLine(cr, 0, label.x, label.baseline);
    const double t1 = bench::CpuMicroseconds();
    for (const Label& label : labels) {
      cairo_new_path(cr);
      const Layout::Line line = label.layout->LineAt(0);
      label.layout->AppendPath(cr, label.x - line.left, label.baseline - line.baseline);
      cairo_fill(cr);
    }
    const double t2 = bench::CpuMicroseconds();
    drawn.push_back((t1 - t0) / 1000.0);
    filled.push_back((t2 - t1) / 1000.0);
  }
  const double median = bench::Median(drawn), outlines = bench::Median(filled);
  state.counters["median_ms"] = median;
  state.counters["outline_fill_ms"] = outlines;
  state.counters["to_outline_fill"] = outlines > 0 ? median / outlines : 0.0;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_PanelTextDraw)->Unit(benchmark::kMillisecond);

}  // namespace
