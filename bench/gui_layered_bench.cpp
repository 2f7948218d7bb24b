// A layered window's present and the desktop composition that shows it, for a 960 x 640 window on a
// desktop of the same size, beside a memcpy of the same 2.4 MB measured in the same run as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/gui/gdi/device_context.h"
#include "platform/gui/gdi/display.h"
#include "platform/gui/sim_gui.h"
#include "platform/gui/user.h"

namespace {

constexpr int kWidth = 960;
constexpr int kHeight = 640;

void BM_UpdateLayeredWindowAndCompose(benchmark::State& state) {
  sim::gui::SetMonitors({{{0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}}});
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.lpfnWndProc = DefWindowProcW;
  c.lpszClassName = u"BenchLayered";
  RegisterClassExW(&c);
  HWND window = CreateWindowExW(WS_EX_LAYERED, u"BenchLayered", u"", WS_POPUP | WS_VISIBLE, 0, 0, kWidth, kHeight,
                                nullptr, nullptr, nullptr, nullptr);
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, so bits[0] is the top left pixel.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB};
  std::uint32_t* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
  // AC_SRC_ALPHA expects premultiplied colour, so no channel may exceed its alpha: 0x40 under 0x80
  // is mid grey at half cover, alternating with opaque grey.
  for (int i = 0; i < kWidth * kHeight; ++i) bits[i] = (i & 1) ? 0x80404040u : 0xFF808080u;
  HDC source = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(source, bitmap);
  HDC screen = GetDC(nullptr);
  POINT at{0, 0}, origin{0, 0};
  SIZE size{kWidth, kHeight};
  // The constant alpha 200 multiplies the per-pixel alpha: 255 becomes 200, and 128 about 100.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 200, AC_SRC_ALPHA};
  for (auto _ : state) {
    UpdateLayeredWindow(window, screen, &at, &size, source, &origin, 0, &blend, ULW_ALPHA);
    // The snapshot is taken inside the loop so that composition is timed together with the
    // present.
    sim::gui::Image desktop = sim::gui::DesktopSnapshot();
    benchmark::DoNotOptimize(desktop.argb.data());
  }
  // Counts the window's 2,457,600 bytes once per iteration, as the memcpy floor does, so the two
  // throughput figures compare directly.
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
  ReleaseDC(nullptr, screen);
  // The old bitmap goes back first, because a bitmap still selected into a device context cannot
  // be deleted.
  SelectObject(source, old);
  DeleteDC(source);
  DeleteObject(bitmap);
  DestroyWindow(window);
}
// Five repetitions are run and only their aggregates, such as mean and median, are printed.
BENCHMARK(BM_UpdateLayeredWindowAndCompose)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Floor: copying the window's bytes once.
void BM_PeerMemcpy(benchmark::State& state) {
  // Both buffers are filled before timing, so first-touch page faults stay out of the loop.
  std::vector<std::uint32_t> from(kWidth * kHeight, 0x80404040u), to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_PeerMemcpy)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
