// "msctls_progress32": a bar filled in proportion to its position within its range.
#include <algorithm>

#include "platform/gui/control_support.h"

namespace sim::gui::detail {
namespace {

// Runs the progress bar window. Each window owns one record of range, position and step, made at
// WM_NCCREATE and freed at WM_NCDESTROY. Messages that move the bar work out the target in 64
// bits, bring it into the range through Clamp and repaint only when the position has changed.
// Painting goes to the installed look, which gets both ends and the position as plain numbers.
struct Progress {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
};

// An empty or inverted range pins the position to the low end; std::clamp needs its bounds in
// order.
int Clamp(const Progress& p, long long value) {
  if (p.high <= p.low) return p.low;
  return static_cast<int>(std::clamp<long long>(value, p.low, p.high));
}

// The previous range as two 16-bit halves, as the 16-bit message answers.
LRESULT PackedRange(const Progress& p) {
  // Each end keeps only its low 16 bits: a low of 70000 set by PBM_SETRANGE32 comes back as 4464.
  return MAKELONG(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
}

void Changed(HWND window) { InvalidateRect(window, nullptr, TRUE); }

}  // namespace

LRESULT ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Progress* p = ControlState<Progress>(window);
  switch (message) {
    case WM_NCCREATE: MakeControlState<Progress>(window); return DefWindowProcW(window, message, wParam, lParam);
    case WM_NCDESTROY: FreeControlState<Progress>(window); return DefWindowProcW(window, message, wParam, lParam);
    default: break;
  }
  if (!p) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      const LRESULT previous = PackedRange(*p);
      if (message == PBM_SETRANGE) {
        p->low = static_cast<int>(LOWORD(static_cast<ULONG_PTR>(lParam)));
        p->high = static_cast<int>(HIWORD(static_cast<ULONG_PTR>(lParam)));
      } else {
        p->low = static_cast<int>(wParam);
        p->high = static_cast<int>(lParam);
      }
      p->pos = Clamp(*p, p->pos);
      Changed(window);
      return previous;
    }
    case PBM_GETRANGE: {
      if (auto* range = reinterpret_cast<PPBRANGE>(lParam)) *range = PBRANGE{p->low, p->high};
      return wParam ? p->low : p->high;
    }
    case PBM_SETPOS:
    case PBM_DELTAPOS: {
      const int previous = p->pos;
      // The cast to int restores the sign, so a PBM_DELTAPOS of -5 moves the bar back.
      const long long target = message == PBM_SETPOS ? static_cast<long long>(static_cast<int>(wParam))
                                                     : static_cast<long long>(p->pos) + static_cast<int>(wParam);
      p->pos = Clamp(*p, target);
      if (p->pos != previous) Changed(window);
      return previous;
    }
    case PBM_SETSTEP: {
      const int previous = p->step;
      p->step = static_cast<int>(wParam);
      return previous;
    }
    case PBM_STEPIT: {
      // Past the end the bar starts over from the low end.
      const int previous = p->pos;
      long long next = static_cast<long long>(p->pos) + p->step;
      const long long span = static_cast<long long>(p->high) - p->low;
      // With a range of 0 to 100, position 95 and step 10, next is 105 and becomes 0 + 5 % 100 =
      // 5; exactly 100 stays, so the bar can be seen full.
      if (span > 0 && next > p->high) next = p->low + (next - p->high) % span;
      // A negative step wraps the other way: from 5 by -10, next is -5 and becomes 100 - 5 % 100 =
      // 95.
      if (span > 0 && next < p->low) next = p->high - (p->low - next) % span;
      p->pos = Clamp(*p, next);
      if (p->pos != previous) Changed(window);
      return previous;
    }
    case PBM_GETPOS: return p->pos;
    case WM_ENABLE: Changed(window); return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_ERASEBKGND: return TRUE;
    case WM_PAINT: PaintControl(window, [&](const ControlLook& look, HDC dc) {
        if (look.progress) look.progress(window, dc, p->low, p->high, p->pos);
      }); return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace sim::gui::detail
