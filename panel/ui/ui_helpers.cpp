/*
 * Turns markup attribute text into colours, numbers, points and margins, and holds small string,
 * message and comparison helpers. The converters accept damaged text: lenient readers take the
 * longest usable beginning and fall back to a fixed value when there is none. ParseColor,
 * ParseDouble and ParseInteger then run a separate strict check, but only while a
 * ValueReadingListener is active on the thread, and report texts that fail it. The check never
 * changes the value returned. ParsePoint and ParseThickness use the integer reader directly and so
 * report nothing.
 */
#include "panel/ui/ui_helpers.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/base/format.h"
#include "platform/base/wstring.h"
#include "platform/gui/messages.h"
#include "platform/win32/code_pages.h"

namespace {

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool IsCrtSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Where the run of whitespace, the optional sign or the run of digits from `i` ends.
size_t SkipSpaces(std::u16string_view text, size_t i) {
  while (i < text.size() && IsCrtSpace(text[i])) ++i;
  return i;
}
// Skips one sign at most, so in "+-5" the digits are looked for at the '-' and none are found.
size_t SkipSign(std::u16string_view text, size_t i) {
  return i < text.size() && (text[i] == u'+' || text[i] == u'-') ? i + 1 : i;
}
size_t SkipDigits(std::u16string_view text, size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

// The run-time library's integer reading: whitespace, sign, decimal digits; 0 when none. Values beyond
// 32 bits saturate (*saturated, when given, says whether it did).
int LeadingInteger(std::u16string_view text, bool* saturated = nullptr) {
  size_t i = 0;
  while (i < text.size() && IsCrtSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // This is 2147483648, the magnitude of INT_MIN, so "-2147483648" is read exactly and not marked
  // as saturated. The positive "2147483648" passes the loop and is cut to INT_MAX after the sign
  // is applied.
  constexpr long long kLargest = static_cast<long long>(INT_MAX) + 1;  // of the digits, before the sign
  long long value = 0;
  bool beyond = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - u'0');
    // Clamping after each digit keeps the next multiplication far inside long long, however many
    // digits follow.
    if (value > kLargest) value = kLargest, beyond = true;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX, beyond = true;
  if (saturated) *saturated = beyond;
  return static_cast<int>(value);
}

// Leading hexadecimal digits only; 0 when there are none.
unsigned LeadingHex(std::u16string_view text) {
  unsigned value = 0;
  for (char16_t c : text) {
    unsigned digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      break;
    // The callers pass two or six digits, so the value cannot overflow.
    value = value * 16 + digit;
  }
  return value;
}

struct NamedColor {
  const char16_t* name;
  Gdiplus::ARGB argb;
};

// Names are compared exactly, including case. LenientColor and the check in ParseColor both search
// this table, so a new name is at once readable and accepted.
constexpr NamedColor kNamedColors[] = {
    {u"White", 0xFFFFFFFF},  {u"Black", 0xFF000000},  {u"Red", 0xFFFF0000},    {u"Green", 0xFF008000},
    {u"Blue", 0xFF0000FF},   {u"Yellow", 0xFFFFFF00}, {u"Cyan", 0xFF00FFFF},   {u"Gray", 0xFF808080},
    {u"Silver", 0xFFC0C0C0}, {u"Purple", 0xFF800080}, {u"Maroon", 0xFF800000}, {u"Fuchsia", 0xFFFF00FF},
    {u"Lime", 0xFF00FF00},   {u"Olive", 0xFF808000},  {u"Navy", 0xFF000080},   {u"Teal", 0xFF008080},
};

// The innermost listener of this thread, or null when nobody listens. Other threads have their own
// pointer and are not affected.
thread_local ValueReadingListener* g_valueListener = nullptr;

// [space][sign]digits[space]: the whole text is one integer.
bool IsWholeInteger(std::u16string_view text) {
  const size_t digits = SkipSign(text, SkipSpaces(text, 0));
  const size_t end = SkipDigits(text, digits);
  // At least one digit is required, and after trailing spaces nothing may remain: "12 " passes,
  // "12x" and "+" do not.
  return end > digits && SkipSpaces(text, end) == text.size();
}

// [space][sign]digits[.digits][e[sign]digits][space], with a digit before or after the point.
bool IsWholeNumber(std::u16string_view text) {
  const size_t mantissa = SkipSign(text, SkipSpaces(text, 0));
  size_t i = SkipDigits(text, mantissa);
  // Digits on both sides of the point are added together, so "7." and ".5" pass while "." fails.
  size_t digits = i - mantissa;
  if (i < text.size() && text[i] == u'.') {
    const size_t fraction = i + 1;
    i = SkipDigits(text, fraction);
    digits += i - fraction;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    const size_t exponent = SkipSign(text, i + 1);
    i = SkipDigits(text, exponent);
    // An exponent marker needs digits. "3e" is rejected here although LeadingDouble reads it as 3.
    if (i == exponent) return false;
  }
  return SkipSpaces(text, i) == text.size();
}

// An empty text also gives true. The caller has already fixed the length at six or eight digits.
bool IsHexDigits(std::u16string_view text) {
  for (char16_t c : text)
    if (!IsDigit(c) && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F')) return false;
  return true;
}

// The '#' and the length alone choose the hexadecimal branch. Bad digits do not lead back to the
// names or to white, they only shorten the number that is read.
Gdiplus::ARGB LenientColor(std::u16string_view text) {
  if (!text.empty() && text[0] == u'#' && (text.size() == 7 || text.size() == 9)) {
    std::u16string_view digits = text.substr(1);
    unsigned alpha = 255;
    if (digits.size() == 8) {
      alpha = LeadingHex(digits.substr(0, 2));
      digits = digits.substr(2);
    }
    // For "#80FF0000" the alpha is 0x80, shifted to 0x80000000, and the remaining six digits add
    // 0xFF0000. Without alpha digits the colour is opaque.
    return (alpha << 24) + (LeadingHex(digits) & 0xFFFFFF);
  }
  for (const NamedColor& named : kNamedColors)
    if (text == named.name) return named.argb;
  return 0xFFFFFFFF;
}


double LeadingDouble(std::u16string_view text) {
  // The longest prefix of the form [space][sign]digits[.digits][e[sign]digits], read without the
  // process locale.
  size_t i = 0;
  while (i < text.size() && IsCrtSpace(text[i])) ++i;
  std::string number;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    // Only the minus is copied, because std::from_chars accepts neither a leading plus nor leading
    // whitespace.
    if (text[i] == u'-') number += '-';
    ++i;
  }
  size_t mantissaDigits = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++mantissaDigits) number += static_cast<char>(text[i]);
  if (i < text.size() && text[i] == u'.') {
    number += '.';
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++mantissaDigits) number += static_cast<char>(text[i]);
  }
  if (mantissaDigits == 0) return 0.0;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    // The exponent is gathered separately and appended only once a digit has followed the marker
    // and optional sign. "1.5e2x" gives "1.5e2", while "3e" leaves just "3".
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) exponent += static_cast<char>(text[j++]);
    if (j < text.size() && IsDigit(text[j])) {
      for (; j < text.size() && IsDigit(text[j]); ++j) exponent += static_cast<char>(text[j]);
      number += exponent;
    }
  }
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large becomes infinity and too small zero, as the run-time library answers.
    const bool negative = number[0] == '-';
    const size_t e = number.find('e');
    const bool tiny = e != std::string::npos && number.find('-', e) != std::string::npos;
    return tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  return value;
}

}  // namespace

// Must be called only while a listener is active, since the pointer is used unchecked; the
// converters test it first. For "10abc" given to ParseInteger the line is: "10abc" is not a whole
// number (read as 10).
void NoteValueReading(std::u16string_view text, const char* what, const std::string& readAs) {
  g_valueListener->lines_.push_back("\"" + sim::Utf16ToUtf8(text) + "\" " + what + " (read as " + readAs + ")");
}

// Listeners nest: the new one remembers the previous one and receives all lines until it is
// destroyed.
ValueReadingListener::ValueReadingListener() : outer_(g_valueListener) { g_valueListener = this; }
// Restoring the outer listener is correct only when listeners are destroyed on their own thread
// and in reverse order of creation, as local objects are.
ValueReadingListener::~ValueReadingListener() { g_valueListener = outer_; }
// Leaves an empty list behind, so each line is handed out once.
std::vector<std::string> ValueReadingListener::TakeLines() { return std::exchange(lines_, {}); }

Gdiplus::ARGB ParseColor(std::u16string_view text) {
  const Gdiplus::ARGB color = LenientColor(text);
  if (g_valueListener) {
    // Repeats the length test of LenientColor and adds the digit check, so "#12345G" still returns
    // 0xFF012345 but is reported.
    const bool hex = !text.empty() && text[0] == u'#' && (text.size() == 7 || text.size() == 9) && IsHexDigits(text.substr(1));
    bool named = false;
    for (const NamedColor& known : kNamedColors) named = named || text == known.name;
    if (!hex && !named) {
      char argb[16];
      std::snprintf(argb, sizeof argb, "#%08X", static_cast<unsigned>(color));
      NoteValueReading(text, "is not a colour", argb);
    }
  }
  return color;
}

double ParseDouble(std::u16string_view text) {
  const double value = LeadingDouble(text);
  if (g_valueListener && !IsWholeNumber(text)) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", value);
    NoteValueReading(text, "is not a number", number);
  }
  return value;
}

int ParseInteger(std::u16string_view text) {
  bool saturated = false;
  const int value = LeadingInteger(text, &saturated);
  // At most one line per text, with the form checked first. "99999999999" is well formed and is
  // reported as past the range, read as 2147483647; with a letter after it, it is reported as not
  // a whole number instead.
  if (g_valueListener && !IsWholeInteger(text)) NoteValueReading(text, "is not a whole number", std::to_string(value));
  else if (g_valueListener && saturated) NoteValueReading(text, "is past the 32-bit range", std::to_string(value));
  return value;
}

POINT ParsePoint(std::u16string_view text) {
  POINT point{0, 0};
  const size_t comma = text.find(u',');
  if (comma == std::u16string_view::npos) {
    point.y = LeadingInteger(text);
  } else {
    point.x = LeadingInteger(text.substr(0, comma));
    // A second comma ends the reading, so "1,2,3" gives x 1 and y 2.
    point.y = LeadingInteger(text.substr(comma + 1));
  }
  return point;
}

RECT ParseThickness(std::u16string_view text) {
  RECT r{0, 0, 0, 0};
  LONG* fields[] = {&r.left, &r.top, &r.right};
  for (LONG* field : fields) {
    const size_t comma = text.find(u',');
    // The text is left as it is, so the remaining fields find no comma either and stay 0, and what
    // is left goes to the bottom. For "1,2" left takes 1, then "2" passes top and right by and
    // becomes the bottom.
    if (comma == std::u16string_view::npos) continue;
    *field = LeadingInteger(text.substr(0, comma));
    text = text.substr(comma + 1);
  }
  r.bottom = LeadingInteger(text);
  return r;
}

std::vector<std::u16string> SplitString(std::u16string_view text, std::u16string_view separators) {
  std::vector<std::u16string> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find_first_of(separators, pos);
    if (next == std::u16string_view::npos) next = text.size();
    // The two positions are equal only when the text starts with a separator, because later rounds
    // start at a character that is none. In ",;x;y,," the first round adds nothing and moves to
    // "x".
    if (next != pos) pieces.emplace_back(text.substr(pos, next - pos));
    if (next >= text.size()) break;
    pos = text.find_first_not_of(separators, next);
    if (pos == std::u16string_view::npos) break;
  }
  return pieces;
}

namespace WideString {

std::u16string Format(const WCHAR* format, ...) {
  // Returns before va_start, so there is no argument list to close on this path.
  if (!format) return std::u16string();
  va_list args;
  va_start(args, format);
  std::u16string text = sim::FormatWide(format, args);
  va_end(args);
  return text;
}

// 32 is the distance between the ASCII cases. Working by hand keeps the process locale out of it,
// and the length never changes.
void MakeUpper(std::u16string& text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
}

}  // namespace WideString

char* WideToCodePage(const WCHAR* text, UINT codePage) {
  if (!text || !text[0]) return nullptr;
  // With a length of -1 the size asked for includes the terminator: an "é" in UTF-8 needs 3, and
  // the buffer then gets 4 zeroed bytes.
  const int needed = ::WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return nullptr;
  char* buffer = new char[static_cast<size_t>(needed) + 1];
  std::memset(buffer, 0, static_cast<size_t>(needed) + 1);
  if (::WideCharToMultiByte(codePage, 0, text, -1, buffer, needed, nullptr, nullptr) <= 0) {
    // Freed here because the caller sees only null and has nothing to delete.
    delete[] buffer;
    return nullptr;
  }
  return buffer;
}

// The result depends on the system's ANSI code page; characters it lacks are replaced or
// approximated.
char* WideToAnsi(const WCHAR* text) { return WideToCodePage(text, CP_ACP); }

void DrainMouseMessages() {
  MSG message;
  // The null window takes in messages for all windows of this thread as well as those posted to
  // the thread itself. They are removed but never dispatched, so no window procedure sees them.
  while (::PeekMessageW(&message, nullptr, 0x200, 0x20E, PM_REMOVE)) {
  }
}

// Alpha counts as well, so the same colour at another opacity is different.
BOOL ColorEquals(Gdiplus::ARGB a, Gdiplus::ARGB b) { return a == b ? TRUE : FALSE; }

// The comparison is strict: a tolerance of 0 makes even equal values differ, and a NaN is never
// nearly equal.
BOOL FloatNearlyEqual(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance ? TRUE : FALSE; }
