#include "platform/win32/debug_output.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/debug.h"

namespace {

constexpr size_t kPiece = 500;  // characters per debug print, below its 511

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  char piece[kPiece + 1];
  for (size_t length = std::strlen(text); length > 0;) {
    size_t count = std::min(length, kPiece);
    std::memcpy(piece, text, count);
    piece[count] = '\0';
    DbgPrint("%s", piece);
    text += count;
    length -= count;
  }
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  WCHAR piece[kPiece + 1];
  for (size_t length = std::char_traits<WCHAR>::length(text); length > 0;) {
    size_t count = std::min(length, kPiece);
    std::copy(text, text + count, piece);
    piece[count] = u'\0';
    DbgPrint("%ws", piece);
    text += count;
    length -= count;
  }
}
