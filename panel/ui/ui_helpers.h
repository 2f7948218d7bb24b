// Converters from markup attribute text, the wide-string helpers of the control panel and small
// comparisons the skin controls share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/gdiplus/gdiplus_types.h"
#include "platform/gui/user_types.h"

// The converters read attribute texts leniently, as the run-time library does ("10abc" is 10). A check that
// wants to hear of texts that do not read wholly as their kind listens on its thread while it hands them
// over: each such text adds one line, saying what it was read as.
class ValueReadingListener {
 public:
  ValueReadingListener();
  ~ValueReadingListener();
  ValueReadingListener(const ValueReadingListener&) = delete;
  ValueReadingListener& operator=(const ValueReadingListener&) = delete;
  std::vector<std::string> TakeLines();

 private:
  ValueReadingListener* outer_;
  std::vector<std::string> lines_;
  friend void NoteValueReading(std::u16string_view text, const char* what, const std::string& readAs);
};

// "#AARRGGBB", "#RRGGBB" or a colour name; anything else opaque white.
Gdiplus::ARGB ParseColor(std::u16string_view text);
// Read as the ANSI text with '.' as the decimal point, whatever the process locale.
double ParseDouble(std::u16string_view text);
// The leading decimal integer (whitespace, optional sign); 0 when there is none.
int ParseInteger(std::u16string_view text);
// "x,y"; without a comma the number is y.
POINT ParsePoint(std::u16string_view text);
// "left,top,right,bottom"; fewer numbers fill bottom first (see the .cpp).
RECT ParseThickness(std::u16string_view text);
// The non-empty pieces between any of the separator characters.
std::vector<std::u16string> SplitString(std::u16string_view text, std::u16string_view separators);

namespace WideString {
// printf-style, "%s" taking a wide string; a null format or a failure gives "".
std::u16string Format(const WCHAR* format, ...);
// ASCII a-z only.
void MakeUpper(std::u16string& text);
}  // namespace WideString

// A new[] narrow text with its terminator (one spare byte), or null for a null or empty text or a
// failed conversion; the caller delete[]s it.
char* WideToCodePage(const WCHAR* text, UINT codePage);
char* WideToAnsi(const WCHAR* text);

// Drops the calling thread's pending mouse messages (0x200 to 0x20E) unseen.
void DrainMouseMessages();

BOOL ColorEquals(Gdiplus::ARGB a, Gdiplus::ARGB b);
BOOL FloatNearlyEqual(float a, float b, float tolerance);
