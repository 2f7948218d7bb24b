// The input method's result string and keyboard layout requests.
#include <algorithm>
#include <cstring>

#include "platform/gui/window_manager.h"
#include "platform/win32/error.h"

using namespace sim::gui::detail;

namespace {
// All windows share this one context handle, so releasing it only compares the value and frees
// nothing.
const HIMC kContext = reinterpret_cast<HIMC>(static_cast<ULONG_PTR>(0x00030010));
const HKL kUsLayout = reinterpret_cast<HKL>(static_cast<ULONG_PTR>(0x04090409));
}  // namespace

HIMC ImmGetContext(HWND window) { return IsWindow(window) ? kContext : nullptr; }

BOOL ImmReleaseContext(HWND window, HIMC context) { return context == kContext ? TRUE : FALSE; }

LONG ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD bufferBytes) {
  if (context != kContext) return IMM_ERROR_GENERAL;
  std::u16string text;
  if (index == GCS_RESULTSTR) {
    Lock lock(S().lock);
    text = S().imeResult;
  } else if (index != GCS_COMPSTR) {
    return IMM_ERROR_GENERAL;
  }
  const auto bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  // A size query. GCS_COMPSTR leaves the text empty, so it answers 0 bytes here rather than an
  // error.
  if (!buffer || bufferBytes == 0) return static_cast<LONG>(bytes);
  // Clearing the low bit keeps UTF-16 units whole: a 5-byte buffer for a 6-byte string receives 4
  // bytes. No terminator is written, so the caller must use the returned length.
  const DWORD copied = std::min(bytes, bufferBytes & ~1u);
  std::memcpy(buffer, text.data(), copied);
  return static_cast<LONG>(copied);
}

HKL ActivateKeyboardLayout(HKL layout, UINT) {
  Lock lock(S().lock);
  S().layoutRequests.push_back(layout);
  // The answer does not depend on the request, which is only recorded for KeyboardLayoutRequests.
  return kUsLayout;
}

HKL GetKeyboardLayout(DWORD) { return kUsLayout; }

namespace sim::gui {

std::vector<HKL> KeyboardLayoutRequests() {
  Lock lock(S().lock);
  return S().layoutRequests;
}

}  // namespace sim::gui
