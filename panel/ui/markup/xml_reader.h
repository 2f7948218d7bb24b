// The control panel's XML reader: loads a whole file (at most 4 MiB, UTF-8 with an optional byte-order
// mark), decodes it to UTF-16 and parses the text in place into a flat table of element records. It
// accepts the subset the program's own files use: elements, attributes in double quotes, text content,
// the five predefined entities, skipped comments and processing instructions. Callers walk the table.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

struct XmlElementRecord {
  uint32_t nameOffset;     // of the zero-terminated name in the reader's text
  uint32_t firstChild;     // 0: none
  uint32_t nextSibling;    // 0: none
  uint32_t parent;         // 0: a top-level element
  uint32_t contentOffset;  // of the zero-terminated text content
};

class CXmlReader;

inline constexpr int kXmlMaxAttributes = 64;

// One element and its attributes, collected on demand by CXmlReader::GetAttributes.
struct XmlElementCursor {
  int32_t index = 0;
  int32_t attributeCount = 0;  // 0: not collected yet
  uint32_t attributes[kXmlMaxAttributes][2] = {};  // (name offset, value offset), document order
  CXmlReader* reader = nullptr;
};

class CXmlReader {
 public:
  static constexpr uint32_t kMaxFileBytes = 4194304;

  CXmlReader() = default;
  ~CXmlReader();
  CXmlReader(const CXmlReader&) = delete;
  CXmlReader& operator=(const CXmlReader&) = delete;

  // Discards any previous document, then reads and parses the file. On failure errorText and
  // errorContext say why; a file that cannot be parsed leaves the reader empty.
  BOOL LoadFile(const std::u16string& path);
  // Parses text in place; text must be zero-terminated.
  BOOL Parse();
  void GetAttributes(XmlElementCursor& cursor);
  // Frees text and records and empties the file name.
  void Clear();

  // Navigation helpers over the table (record 1 is the root).
  const WCHAR* NameOf(uint32_t record) const { return text + records[record].nameOffset; }
  const WCHAR* ContentOf(uint32_t record) const { return text + records[record].contentOffset; }
  // How deep below the root the deepest element among the records before `end` stands (the root's
  // children at 1).
  int DeepestLevel(uint32_t end) const;
  // The empty string for an index outside the collected attributes.
  const WCHAR* AttributeName(const XmlElementCursor& cursor, int index) const;
  const WCHAR* AttributeValue(const XmlElementCursor& cursor, int index) const;

  // Test switch: the element table's reallocation, std::realloc unless a test replaces it.
  using Reallocator = void* (*)(void* block, size_t bytes);
  static void SetTableReallocator(Reallocator reallocator);

  WCHAR* text = nullptr;                  // owned, malloc'ed
  XmlElementRecord* records = nullptr;    // owned, realloc'ed
  uint32_t count = 0;                     // records in use, the reserved record 0 included
  uint32_t capacity = 0;                  // records allocated
  WCHAR errorText[100] = {};
  WCHAR errorContext[50] = {};
  bool keepWhitespace = false;
  std::u16string fileName;

 private:
  bool Fail(const char16_t* message, uint32_t contextAt);
  void SetError(const char16_t* message);
  // The index of a new zeroed record, 0xFFFFFFFF when the table cannot grow.
  uint32_t AddRecord();
  uint32_t Next(uint32_t at) const;
  bool IsNameChar(uint32_t at) const;
  uint32_t SkipWhitespace(uint32_t at) const;
  uint32_t ScanName(uint32_t at) const;
  uint32_t SkipConstruct(uint32_t at) const;
  // Copies text or a value in place up to `stop` or the end; returns the read position and sets `write`.
  uint32_t CopyText(uint32_t at, WCHAR stop, uint32_t& write);
};
