/*
 * Exercises the counted-string, memory, narrow-compare and bounded-string routines by calling them
 * on small buffers and checking status, contents and lengths. Source strings mostly come from
 * Counted, which pairs a literal with a character count, and results are read back through View,
 * so both go by Length and not by a terminator. Several buffers are pre-filled with '#', which
 * shows afterwards whether a call wrote where it should not. Strings that a conversion allocates
 * are released with the matching free routine before their test ends.
 */
#include "platform/kernel/rtl_string.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "platform/base/wstring.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/testing/fault_capture.h"

namespace {

// Length is in bytes, so it is halved to get code units; the view never looks for a terminator.
std::u16string_view View(const UNICODE_STRING& s) { return {s.Buffer, s.Length / sizeof(WCHAR)}; }
std::string_view View(const ANSI_STRING& s) { return {s.Buffer, s.Length}; }

// MaximumLength equals Length, so the string claims no room for a terminator. The const_cast means
// a string built on a literal may only be a source; as a destination it needs a writable array
// behind it.
UNICODE_STRING Counted(const WCHAR* text, USHORT chars) {
  const USHORT bytes = static_cast<USHORT>(chars * sizeof(WCHAR));
  return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text)};
}

TEST(RtlUnicodeString, InitCountsBytes) {
  UNICODE_STRING s;
  // Three characters of two bytes give Length 6; MaximumLength adds the terminator and gives 8.
  RtlInitUnicodeString(&s, u"abc");
  EXPECT_EQ(s.Length, 6);
  EXPECT_EQ(s.MaximumLength, 8);
  RtlInitUnicodeString(&s, nullptr);
  EXPECT_EQ(s.Length, 0);
  EXPECT_EQ(s.MaximumLength, 0);
  EXPECT_EQ(s.Buffer, nullptr);

  ANSI_STRING a;
  RtlInitAnsiString(&a, "abcd");
  EXPECT_EQ(a.Length, 4);
  EXPECT_EQ(a.MaximumLength, 5);
}

// The first two cases differ only in the flag: 'R' (0x52) sorts before 'r' (0x72) unless both are
// upcased. The third takes 3 characters of "abcdef", so its tail must not influence the result.
TEST(RtlUnicodeString, CompareUsesTheCountedLengthAndOptionalUpcasing) {
  struct Case {
    UNICODE_STRING a, b;
    BOOLEAN caseInsensitive;
    int sign;
  } cases[] = {
      {Counted(u"\\RVASIOPrivateInterface", 23), Counted(u"\\rvasioprivateinterface", 23), TRUE, 0},
      {Counted(u"\\RVASIOPrivateInterface", 23), Counted(u"\\rvasioprivateinterface", 23), FALSE, -1},
      {Counted(u"abcdef", 3), Counted(u"abc", 3), FALSE, 0},  // only Length counts
      {Counted(u"abc", 3), Counted(u"abcd", 4), FALSE, -1},
      {Counted(u"b", 1), Counted(u"A", 1), TRUE, 1},
      {Counted(u"\u00E9t\u00E9", 3), Counted(u"\u00C9T\u00C9", 3), TRUE, 0},
      {Counted(u"\u97F3", 1), Counted(u"a", 1), FALSE, 1},  // code units compare unsigned
  };
  for (const Case& c : cases) {
    const LONG order = RtlCompareUnicodeString(&c.a, &c.b, c.caseInsensitive);
    // Only the sign of the result is checked, so it is reduced to -1, 0 or 1 whatever its
    // magnitude.
    EXPECT_EQ((order > 0) - (order < 0), c.sign)
        << sim::Utf16ToUtf8(View(c.a)) << " / " << sim::Utf16ToUtf8(View(c.b));
    // Equality must agree with the ordering in both the case-sensitive and the case-insensitive
    // rows.
    EXPECT_EQ(RtlEqualUnicodeString(&c.a, &c.b, c.caseInsensitive), c.sign == 0);
  }
}

TEST(RtlUnicodeString, UpcaseAllocatesOrWorksInPlace) {
  // The tail covers three mappings: U+00E9 becomes U+00C9, U+00FF leaves Latin-1 for U+0178, and
  // U+03B1 is expected to stay as it is.
  const UNICODE_STRING source = Counted(u"hw\\ven_1ab3&dev_\u00E9\u00FF\u03B1", 19);
  UNICODE_STRING upper{};
  ASSERT_EQ(RtlUpcaseUnicodeString(&upper, &source, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(View(upper), u"HW\\VEN_1AB3&DEV_\u00C9\u0178\u03B1");
  RtlFreeUnicodeString(&upper);
  EXPECT_EQ(upper.Buffer, nullptr);

  WCHAR text[] = u"MixEd";
  // The text sits in a writable array because source and destination are the same string here.
  UNICODE_STRING inPlace = Counted(text, 5);
  EXPECT_EQ(RtlUpcaseUnicodeString(&inPlace, &inPlace, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(View(inPlace), u"MIXED");

  WCHAR small[2] = {u'#', u'#'};
  // The buffer holds 4 bytes while "MIXED" needs 10. The call must fail before writing, so the
  // first '#' survives.
  UNICODE_STRING tooSmall{0, sizeof small, small};
  EXPECT_EQ(RtlUpcaseUnicodeString(&tooSmall, &inPlace, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(small[0], u'#');
  EXPECT_EQ(RtlUpcaseUnicodeChar(u'q'), u'Q');
}

TEST(RtlUnicodeString, AllocationFailureLeavesTheDestinationAlone) {
  const UNICODE_STRING source = Counted(u"abc", 3);
  ANSI_STRING ansi{};
  UNICODE_STRING upper{};
  // Makes the next pool allocation fail. The setting is used up by that failure, so it is armed
  // again before the second call, and the calls further down succeed without a reset.
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&ansi, &source, TRUE), STATUS_NO_MEMORY);
  sim::PoolFailNthAllocation(1);
  EXPECT_EQ(RtlUpcaseUnicodeString(&upper, &source, TRUE), STATUS_NO_MEMORY);
  EXPECT_EQ(ansi.Buffer, nullptr);
  EXPECT_EQ(upper.Buffer, nullptr);

  ASSERT_EQ(RtlUpcaseUnicodeString(&upper, &source, TRUE), STATUS_SUCCESS);
  // Converting the upcased copy keeps two allocations alive at once, so the leak report below is
  // empty only if both frees work.
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&ansi, &upper, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(View(ansi), "ABC");
  RtlFreeUnicodeString(&upper);
  RtlFreeAnsiString(&ansi);
  EXPECT_EQ(sim::PoolLeakReport(), "");
}

TEST(RtlUnicodeString, AnsiConversionBothWays) {
  // Seven code units: five letters, a space and U+97F3, which has no single-byte form here and
  // turns into '?'.
  const UNICODE_STRING wide = Counted(u"Gr\u00F6\u00DFe \u97F3", 7);
  ANSI_STRING allocated{};
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&allocated, &wide, TRUE), STATUS_SUCCESS);
  // The literal is split after \xDF because 'e' is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_EQ(View(allocated), "Gr\xF6\xDF" "e ?");
  // The terminator lies just past Length and is not counted in it.
  EXPECT_EQ(allocated.Buffer[allocated.Length], '\0');
  RtlFreeAnsiString(&allocated);

  // A fixed buffer gets what fits, terminated.
  char fixed[6] = "#####";
  // MaximumLength is 5, one less than the array. Four characters and the terminator fit, so the
  // NUL lands in fixed[4].
  ANSI_STRING shortAnsi{0, 5, fixed};
  EXPECT_EQ(RtlUnicodeStringToAnsiString(&shortAnsi, &wide, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(View(shortAnsi), "Gr\xF6\xDF");
  EXPECT_EQ(fixed[4], '\0');

  ANSI_STRING narrow;
  RtlInitAnsiString(&narrow, "Gr\xF6\xDF" "e");
  UNICODE_STRING back{};
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&back, &narrow, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(View(back), u"Gr\u00F6\u00DFe");
  EXPECT_EQ(back.Buffer[5], 0);
  RtlFreeUnicodeString(&back);

  WCHAR tiny[4] = {u'#', u'#', u'#', u'#'};
  // Eight bytes cannot hold the five characters. Unlike the narrowing conversion above, which
  // keeps what fits, this direction leaves the buffer untouched.
  UNICODE_STRING shortWide{0, sizeof tiny, tiny};
  EXPECT_EQ(RtlAnsiStringToUnicodeString(&shortWide, &narrow, FALSE), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(tiny[0], u'#');
}

TEST(RtlUnicodeString, CopyAndAppendRespectMaximumLength) {
  WCHAR buffer[10];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // MaximumLength covers 8 of the 10 elements; the last two are guards that show a write past the
  // limit.
  UNICODE_STRING dest{0, 8 * sizeof(WCHAR), buffer};

  const UNICODE_STRING longSource = Counted(u"abcdefghij", 10);
  RtlCopyUnicodeString(&dest, &longSource);
  EXPECT_EQ(View(dest), u"abcdefgh");
  EXPECT_EQ(buffer[8], u'#');  // no room for a terminator inside MaximumLength

  const UNICODE_STRING abc = Counted(u"abc", 3);
  RtlCopyUnicodeString(&dest, &abc);
  // This view is built from the bare pointer and stops at the first NUL, so it also proves that
  // the copy wrote a terminator when there was room.
  EXPECT_EQ(std::u16string_view(buffer), u"abc");

  EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"xy"), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string_view(buffer), u"abcxy");
  // 5 + 4 = 9 characters exceed the 8 available. An append is all or nothing, so the old text
  // stays whole.
  EXPECT_EQ(RtlAppendUnicodeToString(&dest, u"1234"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(View(dest), u"abcxy");
  // 5 + 3 = 8 fills the buffer exactly, which succeeds although no terminator fits.
  EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &abc), STATUS_SUCCESS);
  EXPECT_EQ(View(dest), u"abcxyabc");
  EXPECT_EQ(RtlAppendUnicodeStringToString(&dest, &abc), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(View(dest), u"abcxyabc");
}

TEST(RtlUnicodeString, PageableRoutinesRefuseDispatchLevel) {
  const UNICODE_STRING a = Counted(u"a", 1);
  sim::testing::FaultExpectation expect;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The result is ignored; the call is made only for the fault it reports at this level. The level
  // is lowered again before the count is checked.
  RtlEqualUnicodeString(&a, &a, TRUE);
  KeLowerIrql(old);
  EXPECT_EQ(expect.Count("irql"), 1u);
}

TEST(RtlMemory, CompareCountsLeadingMatchesAndHelpersFill) {
  const UCHAR a[4] = {1, 2, 3, 4};
  const UCHAR b[4] = {1, 2, 9, 4};
  // The return value is the number of equal bytes before the first difference, here 2, and not an
  // ordering like memcmp's.
  EXPECT_EQ(RtlCompareMemory(a, b, 4), 2u);
  EXPECT_EQ(RtlCompareMemory(a, a, 4), 4u);
  EXPECT_TRUE(RtlEqualMemory(a, b, 2));
  EXPECT_FALSE(RtlEqualMemory(a, b, 3));

  UCHAR bytes[6] = {1, 2, 3, 4, 5, 6};
  // The ranges overlap. A plain forward byte copy would smear the first byte and give 1, 1, 1, 1,
  // 1, 6.
  RtlMoveMemory(bytes + 1, bytes, 4);
  EXPECT_EQ(RtlCompareMemory(bytes, std::array<UCHAR, 6>{1, 1, 2, 3, 4, 6}.data(), 6), 6u);
  // The length comes before the fill value, the reverse of memset.
  RtlFillMemory(bytes, 3, 0x80);
  RtlZeroMemory(bytes + 3, 3);
  EXPECT_EQ(RtlCompareMemory(bytes, std::array<UCHAR, 6>{0x80, 0x80, 0x80, 0, 0, 0}.data(), 6), 6u);
}

TEST(RtlNarrow, CaseInsensitiveCompareLowersAscii) {
  EXPECT_EQ(_stricmp("RAVONE", "ravone"), 0);
  EXPECT_EQ(_strnicmp("RAVONE-1", "ravone-2", 6), 0);
  // The first seven characters match without regard to case, so '1' against '2' decides.
  EXPECT_LT(_strnicmp("RAVONE-1", "ravone-2", 8), 0);
  EXPECT_LT(_stricmp("ab", "ABC"), 0);
  // '_' is 0x5F and 'a' is 0x61. Folding to upper case instead would compare with 'A' (0x41) and
  // flip the sign.
  EXPECT_LT(_stricmp("_", "A"), 0);  // '_' sorts before the lower-case letters
}

TEST(RtlStringSafe, PrintfTruncatesAtTheBound) {
  const std::u16string prefix44(44, u'p');
  const std::u16string prefix48(48, u'p');
  WCHAR wide[60];
  char narrow[40];

  // The Cb forms take bytes and the Cch forms characters, both including the terminator. 44 + 5
  // characters and the NUL fill the 50 exactly.
  EXPECT_EQ(RtlStringCbPrintfW(wide, 50 * sizeof(WCHAR), u"%sOut%02d", prefix44.c_str(), 7), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string_view(wide), prefix44 + u"Out07");
  EXPECT_EQ(RtlStringCbPrintfW(wide, 50 * sizeof(WCHAR), u"%sOut%02d", prefix48.c_str(), 7),
            STATUS_BUFFER_OVERFLOW);
  // 49 characters fit beside the terminator, so one is left after the 48-character prefix.
  EXPECT_EQ(std::u16string_view(wide), prefix48 + u"O");
  EXPECT_EQ(RtlStringCchPrintfW(wide, 51, u"%s%d", prefix48.c_str(), 123), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string_view(wide), prefix48 + u"12");
  EXPECT_EQ(RtlStringCchPrintfW(wide, 60, u"\\Callback\\AudioHalAddr%p", reinterpret_cast<void*>(0xDEADBEEF)),
            STATUS_SUCCESS);
  // %p prints 16 upper-case digits, zero-padded and without a 0x prefix.
  EXPECT_EQ(std::u16string_view(wide), u"\\Callback\\AudioHalAddr00000000DEADBEEF");

  EXPECT_EQ(RtlStringCbPrintfA(narrow, 32, "%ws_%02d ch", u"Speakers", 2), STATUS_SUCCESS);
  EXPECT_STREQ(narrow, "Speakers_02 ch");
  EXPECT_EQ(RtlStringCbPrintfA(narrow, 32, "%ws_%02d ch", u"Rear Speakers Of The Living Room", 2),
            STATUS_BUFFER_OVERFLOW);
  // The 32 bytes hold 31 characters and the NUL, so the cut falls inside the first argument.
  EXPECT_STREQ(narrow, "Rear Speakers Of The Living Roo");
  EXPECT_EQ(RtlStringCchPrintfA(narrow, 4, "%ld", LONG(-1)), STATUS_SUCCESS);
  EXPECT_STREQ(narrow, "-1");
}

TEST(RtlStringSafe, RefusesBadSizesWithoutWriting) {
  WCHAR wide[2] = {u'#', u'#'};
  char narrow[2] = {'#', '#'};
  struct Case {
    NTSTATUS status;
  } cases[] = {
      {RtlStringCbPrintfW(wide, 0, u"x")},
      {RtlStringCbPrintfW(wide, 1, u"x")},  // less than one WCHAR
      {RtlStringCchPrintfW(wide, NTSTRSAFE_MAX_CCH + 1, u"x")},
      {RtlStringCbPrintfW(wide, (NTSTRSAFE_MAX_CCH + 1) * sizeof(WCHAR), u"x")},
      {RtlStringCbPrintfA(narrow, 0, "x")},
      {RtlStringCchPrintfA(narrow, NTSTRSAFE_MAX_CCH + 1, "x")},
      {RtlStringCchCopyW(wide, 0, u"x")},
      {RtlStringCbCopyA(narrow, 0, "x")},
      {RtlStringCchCatW(wide, 0, u"x")},
      {RtlStringCchPrintfW(nullptr, 10, u"x")},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, STATUS_INVALID_PARAMETER);
  // A size of zero leaves no room even for a terminator, so the markers must survive.
  EXPECT_EQ(wide[0], u'#');
  EXPECT_EQ(narrow[0], '#');
}

TEST(RtlStringSafe, CopyCatAndLength) {
  WCHAR wide[6];
  char narrow[4];
  EXPECT_EQ(RtlStringCchCopyW(wide, 6, u"abcde"), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string_view(wide), u"abcde");
  // Eight bytes are four characters: "abc" and the terminator.
  EXPECT_EQ(RtlStringCbCopyW(wide, 4 * sizeof(WCHAR), u"abcde"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string_view(wide), u"abc");
  EXPECT_EQ(RtlStringCchCatW(wide, 6, u"d"), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string_view(wide), u"abcd");
  // "abcd" leaves one free character before the terminator in 6, so only 'x' is added.
  EXPECT_EQ(RtlStringCbCatW(wide, 6 * sizeof(WCHAR), u"xyz"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string_view(wide), u"abcdx");
  // "abcdx" has its NUL at index 5, outside the 5 characters the call may look at.
  EXPECT_EQ(RtlStringCchCatW(wide, 5, u"q"), STATUS_INVALID_PARAMETER);  // no NUL within 5 characters
  EXPECT_EQ(RtlStringCchCopyA(narrow, 4, "abcd"), STATUS_BUFFER_OVERFLOW);
  EXPECT_STREQ(narrow, "abc");

  size_t length = 99;
  // The bound includes the terminator but the returned length does not: "abcd" needs 5 and reports
  // 4. The Cb form counts the same way in bytes, 10 and 8.
  EXPECT_EQ(RtlStringCchLengthW(u"abcd", 5, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(RtlStringCbLengthW(u"abcd", 10, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(RtlStringCchLengthW(u"abcd", 4, &length), STATUS_INVALID_PARAMETER);
  // A failed call sets the length to zero, so the 8 left by the previous call does not remain.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(RtlStringCbLengthA("abc", 4, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(RtlStringCchLengthA("abc", 3, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RtlStringCchLengthA(nullptr, 3, &length), STATUS_INVALID_PARAMETER);
}

}  // namespace
