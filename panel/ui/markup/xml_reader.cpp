/*
 * Turns a file into a table of elements whose strings all lie in one UTF-16 buffer. LoadFile reads
 * and converts the bytes, then Parse walks the buffer once, adding records that hold offsets and
 * writing zeros over the markup to end names, values and content. GetAttributes later scans the
 * same buffer again between an element's name and its content, so it depends on exactly what Parse
 * leaves there. Failures set errorText and errorContext, which Clear does not touch, so they can
 * still be read once the document is gone.
 */
#include "panel/ui/markup/xml_reader.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/win32/code_pages.h"
#include "platform/win32/device_io.h"
#include "platform/win32/files.h"

namespace {

// Shared by all readers. A replacement must return blocks that std::free accepts, because Clear
// releases the table with it.
CXmlReader::Reallocator tableReallocator = &std::realloc;

constexpr uint32_t kFirstGrowth = 500;
// Zero cannot signal failure, as it is the index of the reserved record.
constexpr uint32_t kNoRecord = 0xFFFFFFFF;
// One less than the size of errorContext, which leaves room for the terminator.
constexpr size_t kContextChars = 49;

// Zero is excluded, so loops that skip whitespace stop at the end of the text.
bool IsWhitespace(WCHAR c) { return c >= 1 && c <= 32; }
bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Letters and digits as Unicode classifies them, whatever locale the process has set.
bool IsUnicodeAlnum(char32_t codePoint) {
  // Created once, on first use. If the locale cannot be had, non-ASCII characters are refused in
  // names, while ASCII ones never get here.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!unicode) return false;
  return iswalnum_l(static_cast<wint_t>(codePoint), unicode) != 0;
}

// The text's terminator differs from any character of the literal, so the comparison cannot run
// past the end.
bool Matches(const WCHAR* at, const char16_t* literal) {
  for (; *literal; ++at, ++literal) {
    if (*at != *literal) return false;
  }
  return true;
}

}  // namespace

CXmlReader::~CXmlReader() { Clear(); }

void CXmlReader::SetTableReallocator(Reallocator reallocator) {
  tableReallocator = reallocator ? reallocator : &std::realloc;
}

void CXmlReader::Clear() {
  std::free(text);
  text = nullptr;
  std::free(records);
  records = nullptr;
  count = 0;
  capacity = 0;
  fileName.clear();
}

void CXmlReader::SetError(const char16_t* message) {
  sim::WideCopy(errorText, std::size(errorText), message);
  errorContext[0] = 0;
}

// The context is copied out because LoadFile frees the text after a failed parse. contextAt may be
// the terminator's offset, which gives an empty context.
bool CXmlReader::Fail(const char16_t* message, uint32_t contextAt) {
  SetError(message);
  size_t n = 0;
  while (n < kContextChars && text[contextAt + n] != 0) ++n;
  // A context that ends inside a surrogate pair keeps neither half of it.
  if (n == kContextChars && IsHighSurrogate(text[contextAt + n - 1])) --n;
  std::memcpy(errorContext, text + contextAt, n * sizeof(WCHAR));
  errorContext[n] = 0;
  return false;
}

uint32_t CXmlReader::AddRecord() {
  // A repeated Parse starts growth afresh, reallocating the table left by the one before.
  if (count == 0) capacity = 0;
  if (count >= capacity) {
    const uint32_t grown = capacity + capacity / 2 + kFirstGrowth;
    void* table = tableReallocator(records, static_cast<size_t>(grown) * sizeof(XmlElementRecord));
    // The old table stays in records when growth fails, so Clear can still free it.
    if (!table) return kNoRecord;
    records = static_cast<XmlElementRecord*>(table);
    capacity = grown;
  }
  records[count] = XmlElementRecord{};
  return count++;
}

uint32_t CXmlReader::Next(uint32_t at) const {
  // Reading at + 1 is within the buffer: a high surrogate is not the terminator, so at least the
  // terminator follows it.
  return IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? at + 2 : at + 1;
}

bool CXmlReader::IsNameChar(uint32_t at) const {
  const WCHAR c = text[at];
  if (c == u'_' || c == u':' || c == u'.') return true;
  if (c < 0x80) return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  if (IsHighSurrogate(c)) {
    if (!IsLowSurrogate(text[at + 1])) return false;
    // For example 0xD835 0xDC00 gives 0x10000 + (0x35 << 10) + 0 = 0x1D400.
    return IsUnicodeAlnum(0x10000 + ((char32_t{c} - 0xD800) << 10) + (text[at + 1] - 0xDC00));
  }
  if (IsLowSurrogate(c)) return false;
  return IsUnicodeAlnum(c);
}

uint32_t CXmlReader::SkipWhitespace(uint32_t at) const {
  while (IsWhitespace(text[at])) ++at;
  return at;
}

uint32_t CXmlReader::ScanName(uint32_t at) const {
  while (text[at] != 0 && IsNameChar(at)) at = Next(at);
  return at;
}

// Expects `at` on the '!' or '?'. The end is "->" or "?>", and without one the terminator's offset
// is returned.
uint32_t CXmlReader::SkipConstruct(uint32_t at) const {
  const WCHAR closer = text[at] == u'!' ? u'-' : u'?';
  for (; text[at] != 0; ++at) {
    if (text[at] == closer && text[at + 1] == u'>') return at + 2;
  }
  return at;
}

// Each step writes no more than it reads, so `write` never overtakes `read` and the copy can share
// the buffer. The caller must write the terminator at `write`.
uint32_t CXmlReader::CopyText(uint32_t at, WCHAR stop, uint32_t& write) {
  uint32_t read = at;
  write = at;
  static constexpr struct {
    const char16_t* name;
    WCHAR value;
  } kEntities[] = {{u"&amp;", u'&'}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
  while (text[read] != 0 && text[read] != stop) {
    const WCHAR c = text[read];
    if (c == u'&') {
      WCHAR decoded = u'&';
      uint32_t length = 1;
      for (const auto& entity : kEntities) {
        if (Matches(text + read, entity.name)) {
          decoded = entity.value;
          length = static_cast<uint32_t>(std::char_traits<char16_t>::length(entity.name));
          break;
        }
      }
      text[write++] = decoded;
      read += length;
    } else if (c == u' ') {
      text[write++] = u' ';
      ++read;
      if (!keepWhitespace) {
        while (IsWhitespace(text[read])) ++read;
      }
    } else {
      const uint32_t next = Next(read);
      while (read < next) text[write++] = text[read++];
    }
  }
  // Blanks what decoding or collapsing left over, or GetAttributes would take it for another name.
  // The value "&lt;" shrinks from four characters to one: the caller ends it at the second, and
  // the third and fourth become spaces.
  for (uint32_t i = write + 1; i < read; ++i) text[i] = u' ';
  return read;
}

BOOL CXmlReader::Parse() {
  count = 0;
  // Takes record 0 first, so that a link of 0 can mean none.
  if (!text || AddRecord() == kNoRecord) {
    SetError(u"Could not read file");
    return FALSE;
  }
  errorText[0] = 0;
  errorContext[0] = 0;

  // Walked without recursion: `current` is the open element whose children are being read (0 at the top
  // level), `previous` the last element closed inside it.
  uint32_t current = 0;
  uint32_t previous = 0;
  uint32_t p = SkipWhitespace(0);
  for (;;) {
    p = SkipWhitespace(p);
    // A document cut anywhere inside an element is refused, or a caller would take part of it as whole.
    if (text[p] == 0) {
      if (current == 0) return TRUE;
      return Fail(u"Expected start tag", p);
    }
    if (text[p] != u'<') return Fail(u"Expected start tag", p);

    uint32_t element = 0;
    if (text[p + 1] == u'/') {
      if (current == 0) return TRUE;
      element = current;
    } else {
      text[p] = 0;
      p = SkipWhitespace(p + 1);
      if (text[p] == u'!' || text[p] == u'?') {
        // `previous` is left alone, so elements on both sides of a comment are still chained.
        p = SkipConstruct(p);
        continue;
      }
      // This may move the table, which is why elements are held as indexes and not as pointers.
      element = AddRecord();
      if (element == kNoRecord) {
        SetError(u"Could not read file");
        return FALSE;
      }
      records[element].nameOffset = p;
      records[element].parent = current;
      if (previous != 0) {
        records[previous].nextSibling = element;
      } else if (current != 0) {
        records[current].firstChild = element;
      }

      p = ScanName(p);
      if (text[p] == 0) return Fail(u"Error parsing element name", p);

      bool empty = false;
      if (text[p] == u'/' && text[p + 1] == u'>') {
        empty = true;
      } else if (text[p] != u'>') {
        text[p] = 0;
        p = SkipWhitespace(p + 1);
        while (text[p] != 0 && text[p] != u'/' && text[p] != u'>') {
          const uint32_t nameEnd = ScanName(p);
          p = SkipWhitespace(nameEnd);
          if (text[p] != u'=') return Fail(u"Error while parsing attributes", p);
          // The order matters. In a="1" the name ends right at the '=', so the terminator has to
          // be written after the space. In a = "1" they are two different places.
          text[p] = u' ';
          text[nameEnd] = 0;
          p = SkipWhitespace(p + 1);
          if (text[p] != u'"') return Fail(u"Expected attribute value", text[p] == 0 ? p : Next(p));
          uint32_t write = 0;
          const uint32_t read = CopyText(p + 1, u'"', write);
          if (text[read] == 0) return Fail(u"Error while parsing attribute string", read);
          text[write] = 0;
          text[read] = 0;
          p = SkipWhitespace(read + 1);
        }
        p = SkipWhitespace(p);
        empty = text[p] == u'/' && text[p + 1] == u'>';
      }
      if (empty) {
        // The '/' becomes the terminator of an empty content, and its offset also bounds the
        // attribute scan. Directly after a name, as in "<a/>", the same zero ends the name.
        records[element].contentOffset = p;
        text[p] = 0;
        p += 2;
        previous = element;
        continue;
      }
      if (text[p] != u'>') return Fail(u"Expected start-tag closing", p);
      text[p] = 0;  // also ends a name that the '>' followed
      records[element].contentOffset = p + 1;

      uint32_t write = 0;
      // Only text before the first child becomes content. After a child, anything but whitespace
      // and markup is refused at the top of the loop.
      const uint32_t read = CopyText(p + 1, u'<', write);
      if (text[read] == 0) {
        text[write] = 0;
        return Fail(u"Expected end-tag start", read);
      }
      // If nothing was shortened, `write` is on the '<' itself. Zeroing it here would make the
      // next round see the end of the document, so it is zeroed once the tag has been recognised.
      if (write != read) text[write] = 0;
      p = read;
      if (text[p + 1] != u'/') {
        current = element;
        previous = 0;
        continue;
      }
    }

    // The end tag of `element` at p.
    text[p] = 0;
    p = SkipWhitespace(p + 2);
    const WCHAR* name = text + records[element].nameOffset;
    const size_t nameLength = sim::WideLength(name);
    // This compares only the beginning. The check for '>' below refuses a longer name, such as
    // "</cx>" for "<c>".
    for (size_t i = 0; i < nameLength; ++i) {
      if (text[p + i] != name[i]) return Fail(u"Unmatched closing tag", p);
    }
    p = SkipWhitespace(p + static_cast<uint32_t>(nameLength));
    if (text[p] != u'>') return Fail(u"Unmatched closing tag", text[p] == 0 ? p : Next(p));
    ++p;
    previous = element;
    current = records[element].parent;
  }
}

BOOL CXmlReader::LoadFile(const std::u16string& path) {
  Clear();
  fileName = path;

  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetError(u"Error opening file");
    return FALSE;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    Clear();
    SetError(u"Could not read file");
    return FALSE;
  }
  if (size.QuadPart == 0) {
    CloseHandle(file);
    SetError(u"File is empty");
    return FALSE;
  }
  // Checked before the size is narrowed to 32 bits, so the cast below loses nothing.
  if (size.QuadPart > kMaxFileBytes) {
    CloseHandle(file);
    SetError(u"File too large");
    return FALSE;
  }
  const DWORD bytes = static_cast<DWORD>(size.QuadPart);
  char* data = static_cast<char*>(std::malloc(bytes));
  DWORD got = 0;
  const bool read = data && ReadFile(file, data, bytes, &got, nullptr) && got == bytes;
  CloseHandle(file);
  if (!read) {
    std::free(data);
    Clear();
    SetError(u"Could not read file");
    return FALSE;
  }

  const char* utf8 = data;
  int length = static_cast<int>(bytes);
  // A file holding only the mark ends up with length 0 and parses as a document without elements.
  if (length > 2 && std::memcmp(utf8, "\xEF\xBB\xBF", 3) == 0) {
    utf8 += 3;
    length -= 3;
  }
  // The first call only counts characters. MultiByteToWideChar fails on a length of 0, hence the
  // guard, and as the length is explicit the terminator is added by hand.
  const int wide = length > 0 ? MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0) : 0;
  text = (length == 0 || wide > 0) ? static_cast<WCHAR*>(std::malloc((static_cast<size_t>(wide) + 1) * sizeof(WCHAR)))
                                   : nullptr;
  if (!text) {
    std::free(data);
    Clear();
    errorText[0] = 0;
    errorContext[0] = 0;
    return FALSE;
  }
  if (wide > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, length, text, wide);
  text[wide] = 0;
  std::free(data);

  if (!Parse()) {
    Clear();
    return FALSE;
  }
  return TRUE;
}

int CXmlReader::DeepestLevel(uint32_t end) const {
  // Records are in document order: a parent's depth is known before its children's.
  std::vector<int> depth(end, 0);
  int deepest = 0;
  // Records 0 and 1 keep depth 0. In "<r><c><g/></c></r>" c gets 1 and g gets 2. `end` must not
  // exceed count.
  for (uint32_t record = 2; record < end; ++record) {
    depth[record] = depth[records[record].parent] + 1;
    deepest = std::max(deepest, depth[record]);
  }
  return deepest;
}

void CXmlReader::GetAttributes(XmlElementCursor& cursor) {
  cursor.attributeCount = 0;
  if (cursor.reader != this || !text || cursor.index < 1 || static_cast<uint32_t>(cursor.index) >= count) return;
  const XmlElementRecord& record = records[cursor.index];
  const uint32_t end = record.contentOffset;
  uint32_t p = record.nameOffset + static_cast<uint32_t>(sim::WideLength(text + record.nameOffset)) + 1;
  // Attributes beyond the 64th are left out without an error.
  while (p < end && cursor.attributeCount < kXmlMaxAttributes) {
    while (p < end && IsWhitespace(text[p])) ++p;
    if (p >= end) break;
    const uint32_t name = p;
    p += static_cast<uint32_t>(sim::WideLength(text + p)) + 1;
    while (p < end && IsWhitespace(text[p])) ++p;
    // Parse zeroes the closing quote but keeps the opening one, which marks a value here. An empty
    // name read from a zeroed closing quote has no quote after it and is passed over.
    if (p < end && text[p] == u'"') {
      const uint32_t value = p + 1;
      cursor.attributes[cursor.attributeCount][0] = name;
      cursor.attributes[cursor.attributeCount][1] = value;
      ++cursor.attributeCount;
      p = value + static_cast<uint32_t>(sim::WideLength(text + value)) + 1;
    }
  }
}

// The offsets belong to the document they were collected from, so a cursor must be collected again
// after another load.
const WCHAR* CXmlReader::AttributeName(const XmlElementCursor& cursor, int index) const {
  if (!text || index < 0 || index >= cursor.attributeCount) return u"";
  return text + cursor.attributes[index][0];
}

const WCHAR* CXmlReader::AttributeValue(const XmlElementCursor& cursor, int index) const {
  if (!text || index < 0 || index >= cursor.attributeCount) return u"";
  return text + cursor.attributes[index][1];
}
