// UTF-16 strings.
#include <algorithm>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/mfc/afx.h"

// Implements a UTF-16 string class over std::u16string, with int positions and -1 for "not found".
// Comparisons read a null argument as an empty string, and Compare reduces its result to -1, 0 or
// 1. Left, Right and Mid clamp their arguments instead of failing. GetBuffer and
// GetBufferSetLength open the storage for direct writing, and ReleaseBuffer then sets the final
// length.
int CString::Compare(LPCWSTR other) const {
  const std::u16string_view b = other ? std::u16string_view(other) : std::u16string_view();
  const int c = std::u16string_view(text_).compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CString::CompareNoCase(LPCWSTR other) const {
  return sim::CompareWideNoCase(text_, other ? std::u16string_view(other) : std::u16string_view());
}

void CString::Format(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(LPCWSTR format, va_list args) { text_ = sim::FormatWide(format, args); }

CString& CString::MakeUpper() {
  for (WCHAR& c : text_) c = sim::UpcaseWide(c);
  return *this;
}

CString& CString::MakeLower() {
  for (WCHAR& c : text_)
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<WCHAR>(c + 0x20);
  return *this;
}

int CString::Find(WCHAR c, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  const size_t at = text_.find(c, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCWSTR sub, int start) const {
  // A start equal to the length is allowed: an empty sub is found there, anything else is not.
  if (!sub || start < 0 || start > GetLength()) return -1;
  const size_t at = text_.find(sub, static_cast<size_t>(start));
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(WCHAR c) const {
  const size_t at = text_.rfind(c);
  return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
  return CString(text_.substr(0, static_cast<size_t>(std::clamp(count, 0, GetLength()))));
}

CString CString::Right(int count) const {
  const int n = std::clamp(count, 0, GetLength());
  return CString(text_.substr(static_cast<size_t>(GetLength() - n)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  const int from = std::clamp(first, 0, GetLength());
  // The count is clamped to what remains after from: on "abcdef", Mid(4, 10) takes 2 characters
  // and gives "ef".
  const int n = std::clamp(count, 0, GetLength() - from);
  return CString(text_.substr(static_cast<size_t>(from), static_cast<size_t>(n)));
}

CString& CString::Trim() {
  const auto blank = [](WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!text_.empty() && blank(text_.back())) text_.pop_back();
  size_t lead = 0;
  while (lead < text_.size() && blank(text_[lead])) ++lead;
  text_.erase(0, lead);
  return *this;
}

int CString::Replace(LPCWSTR old, LPCWSTR replacement) {
  // An empty search text would match at each position without end.
  if (!old || !*old) return 0;
  const std::u16string_view from(old);
  const std::u16string_view to = replacement ? std::u16string_view(replacement) : std::u16string_view();
  int count = 0;
  // The search goes on behind the inserted text, so replacing "a" with "aa" in "aaa" ends after 3
  // steps with six letters. Neither argument may point into this string, whose storage changes
  // during the loop.
  for (size_t at = text_.find(from); at != std::u16string::npos; at = text_.find(from, at + to.size())) {
    text_.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

LPWSTR CString::GetBuffer(int minLength) {
  // Only grows the string; the NUL padding counts as length until ReleaseBuffer is called.
  if (minLength > GetLength()) text_.resize(static_cast<size_t>(minLength), u'\0');
  return text_.data();
}

LPWSTR CString::GetBufferSetLength(int length) {
  text_.resize(static_cast<size_t>(std::max(0, length)), u'\0');
  return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    // A negative length means the text ends at the first NUL.
    const size_t end = text_.find(u'\0');
    if (end != std::u16string::npos) text_.resize(end);
  } else {
    text_.resize(std::min(static_cast<size_t>(newLength), text_.size()));
  }
}
