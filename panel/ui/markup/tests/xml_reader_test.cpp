// The XML reader: what it accepts, what it refuses with which message and context, and its limits.
#include "panel/ui/markup/xml_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "panel/ui/testing/panel_files.h"
#include "platform/base/wstring.h"
#include "platform/win32/files.h"

namespace {

using panel_testing::PanelFilesTest;

std::u16string Name(const CXmlReader& reader, uint32_t record) { return reader.NameOf(record); }

// Builds the cursor by hand, since GetAttributes leaves the count at 0 unless the cursor names
// this reader and an index from 1 to count - 1. The strings are copied into the pairs, so they
// stay valid after the reader is cleared.
std::vector<std::pair<std::u16string, std::u16string>> Attributes(CXmlReader& reader, int index) {
  XmlElementCursor cursor;
  cursor.index = index;
  cursor.reader = &reader;
  reader.GetAttributes(cursor);
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (int i = 0; i < cursor.attributeCount; ++i) {
    pairs.emplace_back(reader.AttributeName(cursor, i), reader.AttributeValue(cursor, i));
  }
  return pairs;
}

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

class XmlReaderTest : public PanelFilesTest {};

TEST_F(XmlReaderTest, AcceptsAndRefusesAsTheFormatSays) {
  struct Case {
    const char* what;
    std::string file;
    bool keepWhitespace;
    std::u16string message;  // empty: the load succeeds
    std::u16string context;  // the context starts with this
    std::function<void(CXmlReader&)> check;
  };
  const std::vector<Case> cases = {
      {"byte-order mark skipped", "\xEF\xBB\xBF<r/>", true, u"", u"",
       [](CXmlReader& r) {
         // Record 0 is reserved, so a lone root gives a count of 2 and sits at index 1.
         ASSERT_EQ(r.count, 2u);
         EXPECT_EQ(Name(r, 1), u"r");
       }},
      {"only a byte-order mark: no element", "\xEF\xBB\xBF", true, u"", u"",
       [](CXmlReader& r) { EXPECT_EQ(r.count, 1u); }},
      {"two attributes closed by />", "<e a=\"1\" b=\"two\"/>", true, u"", u"",
       [](CXmlReader& r) {
         ASSERT_EQ(r.count, 2u);
         EXPECT_EQ(std::u16string(r.ContentOf(1)), u"");
         EXPECT_EQ(Attributes(r, 1), (Pairs{{u"a", u"1"}, {u"b", u"two"}}));
       }},
      {"text between children", "<r><a/><a />x</r>", true, u"Expected start tag", u"x",
       nullptr},
      {"<a/> and <a /> are empty elements", "<r><a/><a /></r>", true, u"", u"",
       [](CXmlReader& r) {
         ASSERT_EQ(r.count, 4u);
         // Records follow document order: r is 1, the first a is 2 and the second a is 3. The
         // parent links only to its first child, and the rest of the children hang on nextSibling.
         EXPECT_EQ(r.records[1].firstChild, 2u);
         EXPECT_EQ(r.records[2].nextSibling, 3u);
         EXPECT_EQ(Name(r, 3), u"a");
         EXPECT_EQ(std::u16string(r.ContentOf(2)), u"");
         EXPECT_EQ(std::u16string(r.ContentOf(3)), u"");
         // In "<a />" the name's terminator replaces the space and the content offset is that of
         // the '/', so the range scanned for attributes is empty.
         EXPECT_TRUE(Attributes(r, 3).empty());
       }},
      {"single quotes", "<r a='1'/>", true, u"Expected attribute value", u"1'/>", nullptr},
      {"entities and a numeric reference", "<r a=\"&amp;&lt;&gt;&#65;&quot;&apos;\">&amp;&lt;&gt; &#65;</r>", true,
       u"", u"",
       [](CXmlReader& r) {
         // Only the five named entities are decoded. For "&#65;" the '&' is copied alone and the
         // rest follows as plain text. A decoded &quot; does not end the value, because the
         // closing quote is looked for in the undecoded text.
         EXPECT_EQ(Attributes(r, 1), (Pairs{{u"a", u"&<>&#65;\"'"}}));
         EXPECT_EQ(std::u16string(r.ContentOf(1)), u"&<> &#65;");
       }},
      {"whitespace collapsed after a space", "<r v=\"a   b\ta\">a   b\tc</r>", false, u"", u"",
       [](CXmlReader& r) {
         // A space swallows the whitespace after it, so three spaces become one, while a tab that
         // follows a letter is copied as it is.
         EXPECT_EQ(Attributes(r, 1), (Pairs{{u"v", u"a b\ta"}}));
         EXPECT_EQ(std::u16string(r.ContentOf(1)), u"a b\tc");
       }},
      {"whitespace kept", "<r v=\"a   b\ta\">a   b\tc</r>", true, u"", u"",
       [](CXmlReader& r) {
         EXPECT_EQ(Attributes(r, 1), (Pairs{{u"v", u"a   b\ta"}}));
         EXPECT_EQ(std::u16string(r.ContentOf(1)), u"a   b\tc");
       }},
      {"end tag of a third element", "<r><c></d></r>", true, u"Unmatched closing tag", u"d", nullptr},
      {"end tag not closed", "<r><c></c x></r>", true, u"Unmatched closing tag", u"></r>", nullptr},
      // Cut anywhere inside an element, a document is refused, whatever the depth.
      {"ends after the root's start", "<r>", true, u"Expected end-tag start", u"", nullptr},
      {"ends after root and child", "<r><c>", true, u"Expected end-tag start", u"", nullptr},
      {"ends after the root's first child", "<r><c/>", true, u"Expected start tag", u"", nullptr},
      {"ends after a grandchild's start", "<r><c><g>", true, u"Expected end-tag start", u"", nullptr},
      {"ends after a grandchild's end", "<r><c><g></g>", true, u"Expected start tag", u"", nullptr},
      {"comments and declarations make no record",
       "<?xml version=\"1.0\"?>\n<!-- a -- b -->\n<r><!-- c --><a/><?pi x?><b/></r><!-- d -->", true, u"", u"",
       [](CXmlReader& r) {
         // The reserved record, r, a and b make four. The inner "--" does not end the first
         // comment, since no '>' follows it.
         ASSERT_EQ(r.count, 4u);
         EXPECT_EQ(Name(r, 2), u"a");
         EXPECT_EQ(Name(r, 3), u"b");
         // The processing instruction between a and b does not break the sibling chain.
         EXPECT_EQ(r.records[2].nextSibling, 3u);
       }},
      {"top-level elements chained", "<a/> <b></b>", true, u"", u"",
       [](CXmlReader& r) {
         ASSERT_EQ(r.count, 3u);
         // Top-level elements have no parent record to list them, so the second is reached only
         // through the first one's nextSibling.
         EXPECT_EQ(r.records[1].nextSibling, 2u);
         EXPECT_EQ(r.records[2].parent, 0u);
       }},
      {"a value keeps U+1D11E whole", "<r v=\"\xF0\x9D\x84\x9E\"/>", true, u"", u"",
       [](CXmlReader& r) { EXPECT_EQ(Attributes(r, 1), (Pairs{{u"v", u"\U0001D11E"}})); }},
      {"names of any script", "<\xC3\xA9l\xD9\xA3 n\xF0\x9D\x90\x80=\"1\"/>", true, u"", u"",
       [](CXmlReader& r) {
         EXPECT_EQ(Name(r, 1), u"\u00E9l\u0663");
         // U+1D400 takes two UTF-16 units, so this fails if a name is classified unit by unit.
         EXPECT_EQ(Attributes(r, 1), (Pairs{{u"n\U0001D400", u"1"}}));
       }},
      {"text before the root", "x<r/>", true, u"Expected start tag", u"x<r/>", nullptr},
      {"end inside a name", "<r", true, u"Error parsing element name", u"", nullptr},
      {"start tag not closed", "<r a=\"1\" / >", true, u"Expected start-tag closing", u"/ >", nullptr},
      {"attribute without =", "<r a b=\"1\"/>", true, u"Error while parsing attributes", u"b=", nullptr},
      {"end inside a value", "<r a=\"1/>", true, u"Error while parsing attribute string", u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = Put("x\\case.xml", c.file);
    CXmlReader reader;
    // Must be set before the load, because whitespace is collapsed while the text is parsed, not
    // when it is read back.
    reader.keepWhitespace = c.keepWhitespace;
    const bool loaded = reader.LoadFile(path);
    if (c.message.empty()) {
      ASSERT_TRUE(loaded) << sim::Utf16ToUtf8(reader.errorText);
      EXPECT_EQ(reader.fileName, path);
      if (c.check) c.check(reader);
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(std::u16string(reader.errorText), c.message);
      // The reader's context runs on for up to 49 characters, so only the expected beginning is
      // compared.
      EXPECT_EQ(std::u16string(reader.errorContext).substr(0, c.context.size()), c.context)
          << sim::Utf16ToUtf8(reader.errorContext);
      // An empty expected context matches the beginning of anything, so the check above proves
      // nothing here and the whole context is compared.
      if (c.context.empty()) {
        EXPECT_EQ(std::u16string(reader.errorContext), u"");
      }
      // A refused document leaves no partial table behind, although the message and context
      // outlive the clearing.
      EXPECT_EQ(reader.text, nullptr);
      EXPECT_EQ(reader.count, 0u);
      EXPECT_TRUE(reader.fileName.empty());
    }
  }
}

TEST_F(XmlReaderTest, CursorHoldsTheFirst64Attributes) {
  std::string file = "<r";
  // Builds a0="0" to a69="69", six more than a cursor can hold. The document still loads, as the
  // limit applies to the cursor and not to the parser.
  for (int i = 0; i < 70; ++i) file += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  file += "/>";
  CXmlReader reader;
  reader.keepWhitespace = true;
  ASSERT_TRUE(reader.LoadFile(Put("x\\many.xml", file)));
  XmlElementCursor cursor;
  cursor.index = 1;
  cursor.reader = &reader;
  reader.GetAttributes(cursor);
  ASSERT_EQ(cursor.attributeCount, 64);
  EXPECT_EQ(std::u16string(reader.AttributeName(cursor, 63)), u"a63");
  EXPECT_EQ(std::u16string(reader.AttributeValue(cursor, 63)), u"63");
  // One past the last collected index, and below it a negative one: both give an empty string
  // instead of reading outside the array.
  EXPECT_EQ(std::u16string(reader.AttributeValue(cursor, 64)), u"");
  EXPECT_EQ(std::u16string(reader.AttributeName(cursor, -1)), u"");
}

TEST_F(XmlReaderTest, FileSizeLimitsAndOpenFailures) {
  // A root whose content fills the file up to the size given.
  auto fileOf = [](size_t size) {
    std::string file = "<r>";
    // "<r>" is already in the string and "</r>" takes four more bytes, so size - 7 letters fill
    // the rest. The size must be at least 7, or the unsigned subtraction wraps.
    file.append(size - file.size() - 4, 'x');
    return file + "</r>";
  };
  CXmlReader reader;
  reader.keepWhitespace = true;
  ASSERT_TRUE(reader.LoadFile(Put("x\\max.xml", fileOf(CXmlReader::kMaxFileBytes))));
  // A file of exactly the limit is accepted, and its content is the whole file less the seven
  // bytes of tags.
  EXPECT_EQ(sim::WideLength(reader.ContentOf(1)), CXmlReader::kMaxFileBytes - 7);
  EXPECT_EQ(sim::OpenDiskFileCount(), 0u);

  struct Case {
    std::u16string path;
    std::u16string message;
  };
  // The same reader still holds the large document when the first case runs, so a null text
  // afterwards also shows that a failed load discards the previous one.
  const std::vector<Case> cases = {
      {Put("x\\over.xml", fileOf(CXmlReader::kMaxFileBytes + 1)), u"File too large"},
      {Put("x\\empty.xml", ""), u"File is empty"},
      {u"C:\\x\\missing.xml", u"Error opening file"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(reader.LoadFile(c.path));
    EXPECT_EQ(std::u16string(reader.errorText), c.message);
    EXPECT_EQ(std::u16string(reader.errorContext), u"");
    EXPECT_EQ(reader.text, nullptr);
    EXPECT_EQ(sim::OpenDiskFileCount(), 0u);
  }
}

TEST_F(XmlReaderTest, TableGrowsByHalfPlus500AndRefusesWhenItCannot) {
  std::string file = "<r>";
  // 1999 children, the root and the reserved record make 2001 records.
  for (int i = 1; i < 2000; ++i) file += "<c/>";
  file += "</r>";
  const std::u16string path = Put("x\\big.xml", file);
  CXmlReader reader;
  reader.keepWhitespace = true;
  ASSERT_TRUE(reader.LoadFile(path));
  EXPECT_EQ(reader.count, 2001u);
  // The capacity goes 0, 500, 1250, 2375: each step adds half of the old value plus 500, and 2375
  // is the first to hold 2001.
  EXPECT_EQ(reader.capacity, 2375u);

  // Static, so the lambda can use it without a capture and still convert to a plain function
  // pointer.
  static int growths;
  growths = 0;
  CXmlReader::SetTableReallocator([](void* block, size_t bytes) -> void* {
    // The load clears the table first, so growth starts again from 0 and the third call is the
    // step from 1250 to 2375, in the middle of the document.
    return ++growths == 3 ? nullptr : std::realloc(block, bytes);
  });
  EXPECT_FALSE(reader.LoadFile(path));
  // The replacement applies to all readers in the process, so it is taken out before the checks.
  CXmlReader::SetTableReallocator(nullptr);
  EXPECT_EQ(std::u16string(reader.errorText), u"Could not read file");
  EXPECT_EQ(reader.text, nullptr);
  EXPECT_EQ(reader.records, nullptr);
  EXPECT_EQ(reader.count, 0u);
  EXPECT_TRUE(reader.fileName.empty());
}

}  // namespace
