// The clipboard's text as the text box tests set and read it. Empty text leaves the clipboard empty.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/gui/clipboard.h"
#include "platform/win32/global_memory.h"

inline void SetClipboardText(const std::u16string& text) {
  // ASSERT_TRUE needs a function that returns void, and its failure leaves only this function: the
  // calling test runs on with the clipboard unchanged.
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  if (!text.empty()) {
    // The extra unit holds the terminator at which ClipboardText stops reading: "ab" takes 3
    // units, 6 bytes.
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
    std::memcpy(::GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(char16_t));
    ::GlobalUnlock(block);
    // After a successful call the system owns the block, so it is freed here only on failure.
    if (!::SetClipboardData(CF_UNICODETEXT, block)) ::GlobalFree(block);
  }
  ::CloseClipboard();
}

inline std::u16string ClipboardText() {
  std::u16string text;
  if (!::OpenClipboard(nullptr)) return text;
  if (auto block = static_cast<HGLOBAL>(::GetClipboardData(CF_UNICODETEXT))) {
    text = static_cast<const char16_t*>(::GlobalLock(block));
    ::GlobalUnlock(block);
  }
  ::CloseClipboard();
  return text;
}
