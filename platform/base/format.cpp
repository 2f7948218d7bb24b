/*
 * Formats printf-style text with the Windows rules for argument widths, for narrow and wide output
 * from one set of templates. The public functions wrap their destination in a Sink and pass it to
 * FormatInto, which parses each conversion into a Spec, takes the arguments in order from the
 * va_list and hands the value to one of the Put helpers. All output goes through the Sink, which
 * keeps counting after a fixed buffer is full, so the caller learns the full length. Size prefixes
 * decide how many bits are read from the va_list, so they must match what the caller passed.
 */
#include "platform/base/format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/base/fault.h"
#include "platform/base/wstring.h"

namespace sim {
namespace {

// Collects the output: into a growing string, or into a fixed buffer while counting what did not fit.
template <typename Out>
class Sink {
 public:
  explicit Sink(std::basic_string<Out>* text) : text_(text) {}
  // A null buffer gets capacity 0, so nothing is written and the sink only counts.
  Sink(Out* buffer, size_t capacity) : buffer_(buffer), capacity_(buffer ? capacity : 0) {}

  void Put(Out c) {
    if (text_) {
      // Keeps one place for the terminator: with capacity 4, indexes 0 to 2 take characters.
      // Adding to length_ instead of subtracting from capacity_ avoids a wrap when the capacity is
      // 0.
      text_->push_back(c);
    } else if (length_ + 1 < capacity_) {
      buffer_[length_] = c;
    }
    ++length_;
  }

  void Repeat(Out c, size_t count) {
    if (text_) {
      text_->append(count, c);
      length_ += count;
      return;
    }
    // The same limit as in Put, worked out once for the run: capacity 8 with 5 characters written
    // leaves room for 2. The full count is still added to length_.
    const size_t room = length_ + 1 < capacity_ ? capacity_ - 1 - length_ : 0;
    std::fill_n(buffer_ + length_, std::min(count, room), c);
    length_ += count;
  }

  // Terminates the fixed buffer and returns the untruncated length.
  size_t Finish() {
    // The terminator goes after the last character, or into the last place when the text was cut.
    if (!text_ && capacity_ > 0) buffer_[std::min(length_, capacity_ - 1)] = 0;
    return length_;
  }

 private:
  std::basic_string<Out>* text_ = nullptr;
  Out* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
};

enum class Size { kDefault, kChar, kShort, kLong, kWide, kInt64, kInt32, kPointer };

struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  // Differs from an explicit 0: without a precision the integer 0 prints as "0", while "%.0d"
  // prints nothing for it.
  int precision = -1;  // none
  Size size = Size::kDefault;
};

template <typename Out>
Out OutFromNarrow(char c) {
  if constexpr (sizeof(Out) == 1) {
    return c;
  } else {
    return WideFromAnsi(c);
  }
}

template <typename Out>
Out OutFromWide(WCHAR c) {
  if constexpr (sizeof(Out) == 1) {
    return AnsiFromWide(c);
  } else {
    return c;
  }
}

// Writes `length` characters from `text`, padded to the width. The 0 flag pads with zeros for every
// conversion (the system's formatter does so for strings too).
template <typename Out, typename In>
void PutPadded(Sink<Out>& out, const Spec& spec, const In* text, size_t length) {
  // The cast is sound because FormatInto turns a negative width into left alignment and a positive
  // width.
  const size_t width = static_cast<size_t>(spec.width);
  const size_t pad = width > length ? width - length : 0;
  if (!spec.left) out.Repeat(spec.zero ? '0' : ' ', pad);
  for (size_t i = 0; i < length; ++i) {
    if constexpr (sizeof(In) == 1) {
      out.Put(OutFromNarrow<Out>(text[i]));
    } else {
      out.Put(OutFromWide<Out>(text[i]));
    }
  }
  if (spec.left) out.Repeat(' ', pad);
}

// The precision is tested before the character is read, so "%.3s" works on a buffer of three
// characters without a terminator.
template <typename In>
size_t BoundedLength(const In* text, int precision) {
  size_t length = 0;
  while ((precision < 0 || length < static_cast<size_t>(precision)) && text[length] != 0) ++length;
  return length;
}

template <typename Out, typename In>
void PutString(Sink<Out>& out, const Spec& spec, const In* text) {
  if (!text) {
    static constexpr char kNull[] = "(null)";
    // The precision cuts the replacement text too: "%.3s" with a null pointer prints "(nu".
    PutPadded(out, spec, kNull, BoundedLength(kNull, spec.precision));
    return;
  }
  PutPadded(out, spec, text, BoundedLength(text, spec.precision));
}

// `conversion` is one of d i u o x X.
template <typename Out>
void PutInteger(Sink<Out>& out, const Spec& spec, char conversion, uint64_t magnitude, bool negative) {
  const bool hex = conversion == 'x' || conversion == 'X';
  const unsigned base = hex ? 16 : (conversion == 'o' ? 8 : 10);
  const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

  // The longest case is a 64-bit value in octal, which takes 22 digits.
  char digits[24];  // least significant first
  size_t digitCount = 0;
  // Zero yields no digits here. The default precision of 1 below then supplies the single "0".
  for (uint64_t v = magnitude; v != 0; v /= base) digits[digitCount++] = digitSet[v % base];

  const size_t precision = spec.precision < 0 ? 1 : static_cast<size_t>(spec.precision);
  size_t zeros = precision > digitCount ? precision - digitCount : 0;
  if (conversion == 'o' && spec.alternate && zeros == 0) zeros = 1;  // %#o always starts with a 0

  char prefix[2];
  size_t prefixLength = 0;
  if (conversion == 'd' || conversion == 'i') {
    if (negative) {
      prefix[prefixLength++] = '-';
    } else if (spec.plus) {
      prefix[prefixLength++] = '+';
    } else if (spec.space) {
      prefix[prefixLength++] = ' ';
    }
  } else if (hex && spec.alternate && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = conversion;
  }

  const size_t width = static_cast<size_t>(spec.width);
  const size_t body = prefixLength + zeros + digitCount;
  size_t pad = width > body ? width - body : 0;
  // Zero padding becomes leading zeros, so it lands between sign and digits: "%08d" of -42 has a
  // body of 3 and a pad of 5, giving "-0000042". A precision turns this off, so "%08.3d" gives
  // four spaces and "-042".
  if (spec.zero && !spec.left && spec.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!spec.left) out.Repeat(' ', pad);
  for (size_t i = 0; i < prefixLength; ++i) out.Put(prefix[i]);
  out.Repeat('0', zeros);
  for (size_t i = digitCount; i > 0; --i) out.Put(digits[i - 1]);
  if (spec.left) out.Repeat(' ', pad);
}

template <typename Out>
void PutPointer(Sink<Out>& out, const Spec& spec, const void* pointer) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[16];
  uint64_t value = reinterpret_cast<uintptr_t>(pointer);
  // Always 16 uppercase digits without a prefix, filled from the last place backwards.
  for (int i = 15; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
  // Only alignment and width are carried over, so the 0 flag and a precision have no effect on
  // pointers.
  Spec padding;
  padding.left = spec.left;
  padding.width = spec.width;
  PutPadded(out, padding, text, sizeof text);
}

template <typename Out>
void PutFloat(Sink<Out>& out, const Spec& spec, char conversion, double value) {
  // The C library does the conversion: the flags are rebuilt into a format whose width and
  // precision are passed as arguments. The longest result, with five flags, takes 11 of the 16
  // bytes.
  char format[16];
  char* f = format;
  *f++ = '%';
  if (spec.left) *f++ = '-';
  if (spec.plus) *f++ = '+';
  if (spec.space) *f++ = ' ';
  if (spec.alternate) *f++ = '#';
  if (spec.zero) *f++ = '0';
  *f++ = '*';
  *f++ = '.';
  *f++ = '*';
  *f++ = conversion;
  *f = 0;
  // Without a precision the conversion's default applies; -1 asks the C library for exactly that.
  char small[128];
  const int length = std::snprintf(small, sizeof small, format, spec.width, spec.precision, value);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof small) {
    // snprintf has already applied the width, so an empty Spec keeps PutPadded from padding a
    // second time.
    PutPadded(out, Spec{}, small, static_cast<size_t>(length));
    return;
  }
  // Reached by long results such as "%f" of 1e200, which needs 208 characters. The first call
  // returned that length, and one more byte holds the terminator.
  std::string large(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(large.data(), large.size(), format, spec.width, spec.precision, value);
  PutPadded(out, Spec{}, large.data(), static_cast<size_t>(length));
}

template <typename In>
int ReadNumber(const In*& p) {
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    // Clamping at every step keeps a long run of digits from overflowing. With no digits the
    // result is 0, so "%.f" means precision 0.
    value = std::min<long long>(value * 10 + (*p - '0'), INT_MAX);
    ++p;
  }
  return static_cast<int>(value);
}

// Reads the size prefix at p, advancing past it.
template <typename In>
Size ReadSize(const In*& p) {
  switch (*p) {
    case 'h':
      ++p;
      if (*p == 'h') {
        ++p;
        return Size::kChar;
      }
      return Size::kShort;
    case 'l':
      ++p;
      if (*p == 'l') {
        ++p;
        return Size::kInt64;
      }
      return Size::kLong;
    case 'w':
      ++p;
      return Size::kWide;
    case 'z':
      ++p;
      return Size::kPointer;
    case 'I':
      // The && stops at the first mismatch, so p[2] is not read when p[1] is the terminator.
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        return Size::kInt64;
      }
      if (p[1] == '3' && p[2] == '2') {
        p += 3;
        return Size::kInt32;
      }
      ++p;
      return Size::kPointer;
    default:
      return Size::kDefault;
  }
}

// Whether a %s or %c argument is a WCHAR one. Capital S and C mean the other width than the output's.
template <typename Out>
bool WideArgument(Size size, bool capital) {
  // The h prefix wins over the capital letter, and l or w make the argument wide in either output.
  // Without a prefix, %s follows the output, so %S in a wide format takes a narrow string.
  if (size == Size::kShort) return false;
  if (size == Size::kLong || size == Size::kWide) return true;
  const bool wideOutput = sizeof(Out) == 2;
  return capital ? !wideOutput : wideOutput;
}

template <typename Out, typename In>
size_t FormatInto(Sink<Out>& out, const In* format, va_list args) {
  if (!format) {
    ReportFault("format", "null format string");
    return out.Finish();
  }
  const In* p = format;
  while (*p) {
    if (*p != '%') {
      // A plain cast is enough because each public function passes a format of the same character
      // width as its output.
      out.Put(static_cast<Out>(*p++));
      continue;
    }
    const In* start = p++;
    if (*p == '%') {
      out.Put('%');
      ++p;
      continue;
    }

    Spec spec;
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '+') {
        spec.plus = true;
      } else if (*p == ' ') {
        spec.space = true;
      } else if (*p == '#') {
        spec.alternate = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      ++p;
      spec.width = va_arg(args, int);
      if (spec.width < 0) {
        spec.left = true;
        // Negating INT_MIN would overflow an int, so it becomes the largest width instead.
        spec.width = spec.width == INT_MIN ? INT_MAX : -spec.width;
      }
    } else {
      spec.width = ReadNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        // Any negative precision argument counts as none given.
        spec.precision = std::max(va_arg(args, int), -1);
      } else {
        spec.precision = ReadNumber(p);
      }
    }
    spec.size = ReadSize(p);

    const In conversion = *p;
    // When the format ends inside a conversion, p stays on the terminator so that the outer loop
    // stops; the default case then prints the unfinished text.
    if (conversion != 0) ++p;
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t value;
        switch (spec.size) {
          // Types smaller than int arrive promoted, so they are read as int and cut back: "%hhd"
          // of 300 prints 44.
          case Size::kChar: value = static_cast<signed char>(va_arg(args, int)); break;
          case Size::kShort: value = static_cast<short>(va_arg(args, int)); break;
          case Size::kInt64: value = va_arg(args, long long); break;
          case Size::kPointer: value = va_arg(args, intptr_t); break;
          // The l prefix also lands here and reads 32 bits, since long has that size on Windows.
          default: value = va_arg(args, int32_t); break;
        }
        const uint64_t bits = static_cast<uint64_t>(value);
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
        // does not fit the signed type.
        PutInteger(out, spec, static_cast<char>(conversion), value < 0 ? 0 - bits : bits, value < 0);
        break;
      }
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        uint64_t value;
        switch (spec.size) {
          case Size::kChar: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Size::kShort: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Size::kInt64: value = va_arg(args, unsigned long long); break;
          case Size::kPointer: value = va_arg(args, uintptr_t); break;
          default: value = va_arg(args, uint32_t); break;
        }
        PutInteger(out, spec, static_cast<char>(conversion), value, false);
        break;
      }
      case 'c':
      case 'C': {
        const int value = va_arg(args, int);
        if (WideArgument<Out>(spec.size, conversion == 'C')) {
          const WCHAR c = static_cast<WCHAR>(value);
          PutPadded(out, spec, &c, 1);
        } else {
          const char c = static_cast<char>(value);
          PutPadded(out, spec, &c, 1);
        }
        break;
      }
      case 's':
      case 'S':
        if (WideArgument<Out>(spec.size, conversion == 'S')) {
          PutString(out, spec, va_arg(args, const WCHAR*));
        } else {
          PutString(out, spec, va_arg(args, const char*));
        }
        break;
      case 'p':
        PutPointer(out, spec, va_arg(args, const void*));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        PutFloat(out, spec, static_cast<char>(conversion), va_arg(args, double));
        break;
      case 'n':
        (void)va_arg(args, void*);  // writing through the argument is refused
        break;
      default:
        // An unknown conversion is copied out as written, from its % on, so "%5y" prints "%5y". No
        // value argument is taken for it.
        for (const In* q = start; q != p; ++q) out.Put(static_cast<Out>(*q));
        break;
    }
  }
  return out.Finish();
}

int ClampLength(size_t length) { return static_cast<int>(std::min<size_t>(length, INT_MAX)); }

}  // namespace

// Returns the length the whole text needs, without the terminator, so a result of capacityChars or
// more means the buffer holds a cut text.
int FormatWide(WCHAR* buffer, size_t capacityChars, const WCHAR* format, va_list args) {
  Sink<WCHAR> sink(buffer, capacityChars);
  return ClampLength(FormatInto(sink, format, args));
}

std::u16string FormatWide(const WCHAR* format, va_list args) {
  std::u16string text;
  Sink<WCHAR> sink(&text);
  FormatInto(sink, format, args);
  return text;
}

std::u16string FormatWideF(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  // The va_list is used up by this call and must not be read again before va_end.
  std::u16string text = FormatWide(format, args);
  va_end(args);
  return text;
}

// The capacity includes the terminator, and the result is the untruncated length, limited to
// INT_MAX.
int FormatNarrow(char* buffer, size_t capacityBytes, const char* format, va_list args) {
  Sink<char> sink(buffer, capacityBytes);
  return ClampLength(FormatInto(sink, format, args));
}

std::string FormatNarrow(const char* format, va_list args) {
  std::string text;
  Sink<char> sink(&text);
  FormatInto(sink, format, args);
  return text;
}

std::string FormatNarrowF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatNarrow(format, args);
  va_end(args);
  return text;
}

}  // namespace sim
