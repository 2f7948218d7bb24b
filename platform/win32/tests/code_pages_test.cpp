// Code-page conversions: UTF-8 with replacement of ill-formed bytes, Latin-1 for CP_ACP, sizes and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/code_pages.h"
#include "platform/win32/error.h"

namespace {

// Converts in the usual two calls: one without a buffer for the size, one that fills a buffer of
// exactly that size. Both must report the same count. The source length is passed explicitly, so
// no terminator is included.
std::u16string ToWide(UINT codePage, const std::string& bytes) {
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(needed), u'\0');
  const int written =
      MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), needed);
  EXPECT_EQ(written, needed);
  return out;
}

// The same two steps in the other direction, with no default character and no used flag, as
// CP_UTF8 refuses both.
std::string ToBytes(UINT codePage, const std::u16string& text) {
  const int needed =
      WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(needed), '\0');
  const int written = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                          needed, nullptr, nullptr);
  EXPECT_EQ(written, needed);
  return out;
}

TEST(CodePagesTest, ConversionsOfEachCodePage) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::u16string wide;
  };
  // The replacement count is what matters for ill-formed bytes: a cut sequence gives one, while
  // the overlong form and the encoded surrogate give one for each byte. The split literal keeps
  // the b out of the hex escape.
  const std::vector<Case> toWide = {
      {CP_UTF8, "Tab\xC3\xA9", u"Tab\u00E9"},
      {CP_UTF8, "\xF0\x9D\x84\x9E", u"\U0001D11E"},
      {CP_UTF8, "a\xFF" "b", u"a\uFFFDb"},
      {CP_UTF8, "\xE2\x82", u"\uFFFD"},                      // cut sequence: one replacement
      {CP_UTF8, "\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong: each byte
      {CP_UTF8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},      // encoded surrogate
      {CP_ACP, "caf\xE9", u"caf\u00E9"},
  };
  for (const Case& c : toWide) EXPECT_EQ(ToWide(c.codePage, c.bytes), c.wide) << c.bytes;

  // A lone surrogate turns into the bytes of U+FFFD. For CP_ACP the character beyond the BMP is
  // two UTF-16 units and so gives two question marks, the euro sign one. The backslash in the
  // expected text avoids a trigraph.
  const std::vector<Case> toBytes = {
      {CP_UTF8, "\xF0\x9D\x84\x9E", u"\U0001D11E"},
      {CP_UTF8, "x\xEF\xBF\xBDy", u"x\xD800y"},
      {CP_ACP, "caf\xE9", u"caf\u00E9"},
      {CP_ACP, "?\?-?", u"\U0001D11E-\u20AC"},
  };
  for (const Case& c : toBytes) EXPECT_EQ(ToBytes(c.codePage, c.wide), c.bytes) << c.bytes;
}

// A length of -1 reads up to and including the terminator: "ab" counts 3, and the two-byte
// character plus its zero also 3.
TEST(CodePagesTest, TerminatedSourceCountsItsTerminator) {
  WCHAR out[8] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, out, 8), 3);
  EXPECT_EQ(std::u16string(out), u"ab");
  char bytes[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, bytes, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(bytes), "\xC3\xA9");
}

TEST(CodePagesTest, RefusalsSetTheirError) {
  WCHAR out[2] = {};
  char bytes[2] = {};
  BOOL used = FALSE;
  struct Case {
    int result;
    DWORD error;
  };
  // Clears the last error before the call and reads it right after, so the recorded code comes
  // from this call and not from the one before.
  auto run = [](auto call) {
    SetLastError(0);
    const int result = call();
    return Case{result, GetLastError()};
  };
  // Each call breaks one rule: output too small, unknown code page, bad flag, zero length, null
  // source, and for UTF-8 a default character or a used flag.
  const std::vector<std::pair<Case, DWORD>> cases = {
      {run([&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, out, 2); }), ERROR_INSUFFICIENT_BUFFER},
      {run([&] { return MultiByteToWideChar(1252, 0, "abc", 3, out, 2); }), ERROR_INVALID_PARAMETER},
      {run([&] { return MultiByteToWideChar(CP_UTF8, 8, "abc", 3, out, 2); }), ERROR_INVALID_FLAGS},
      {run([&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 2); }), ERROR_INVALID_PARAMETER},
      {run([&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, out, 2); }), ERROR_INVALID_PARAMETER},
      {run([&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, bytes, 2, nullptr, nullptr); }),
       ERROR_INSUFFICIENT_BUFFER},
      {run([&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, bytes, 2, "?", nullptr); }),
       ERROR_INVALID_PARAMETER},
      {run([&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, bytes, 2, nullptr, &used); }),
       ERROR_INVALID_PARAMETER},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.result, 0) << i;
    EXPECT_EQ(cases[i].first.error, cases[i].second) << i;
  }
}

TEST(CodePagesTest, AnsiDefaultCharacterIsReported) {
  char bytes[4] = {};
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u20AC", 2, bytes, 4, "#", &used), 2);
  EXPECT_EQ(std::string(bytes, 2), "a#");
  EXPECT_TRUE(used);
  // `used` is still TRUE from the call before, so this shows that a conversion without replacement
  // clears it.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", 2, bytes, 4, nullptr, &used), 2);
  EXPECT_FALSE(used);
}

}  // namespace
