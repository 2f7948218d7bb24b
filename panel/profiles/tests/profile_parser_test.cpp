// Reading profile documents: what becomes an element's text and attributes, what the listener sees and in
// which order, and which files are refused with which message.
#include "panel/profiles/profile_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/profiles/tests/profile_files.h"

namespace {

using profiles_testing::ProfileFilesTest;
using profiles_testing::RecordingListener;

// name(attr=value,...)"text"[children]; the text part only when set, the children only when present.
std::string Describe(IXmlObject* element) {
  // Builds the one-line form used by the expected trees: a root with two attributes and no content
  // gives r(a=3,b=2). Attributes and children appear in index order, so a comparison also checks
  // their order.
  std::string out = sim::Utf16ToUtf8(element->GetName());
  if (element->GetAttributeCount() > 0) {
    out += "(";
    std::u16string name, value;
    for (int i = 0; i < element->GetAttributeCount(); ++i) {
      element->GetAttributeAt(name, value, i);
      out += (i ? "," : "") + sim::Utf16ToUtf8(name) + "=" + sim::Utf16ToUtf8(value);
    }
    out += ")";
  }
  if (!element->GetText().empty()) out += "\"" + sim::Utf16ToUtf8(element->GetText()) + "\"";
  if (element->GetChildCount() > 0) {
    out += "[";
    // Each child is described by the same function, so the nesting of the brackets mirrors the
    // nesting of the elements.
    for (int i = 0; i < element->GetChildCount(); ++i) out += (i ? " " : "") + Describe(element->GetChild(i));
    out += "]";
  }
  return out;
}

// ManyAttributes(2) gives <r a0="0" a1="1"/>; the value equals the index, so a dropped or shifted
// attribute shows in the description.
std::string ManyAttributes(int count) {
  std::string tag = "<r";
  for (int i = 0; i < count; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  return tag + "/>";
}

// Nested(2) gives <e><e></e></e>. With the root at depth 0, the innermost element lies at depth -
// 1.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

class ProfileParserTest : public ProfileFilesTest {};

TEST_F(ProfileParserTest, ReadsTextAndAttributesAsTheFormatSays) {
  // The description of a0=0 to a63=63. The file in the case has 65 attributes, so a64 is the one
  // that must be missing.
  std::string expected64;
  for (int i = 0; i < 64; ++i) expected64 += (i ? "," : "") + ("a" + std::to_string(i)) + "=" + std::to_string(i);
  const struct {
    const char* what;
    std::string file;
    // The expected Describe text; an empty one means that only a successful parse is checked, as
    // for the deeply nested case.
    std::string tree;
  } cases[] = {
      {"tabs, line feeds and carriage returns are no text", "<r><a>\t\n\r</a>\n\t<b/></r>", "r[a b]"},
      {"two blanks are text", "<r>  </r>", "r\"  \""},
      {"white space before the first child is the text", "<r>\n  <a/>\n</r>", "r\"\n  \"[a]"},
      {"references decoded, white space in values kept", "<r v=\" a\t&amp;&lt;&gt;&quot;&apos; \"/>",
       "r(v= a\t&<>\"' )"},
      {"an unknown reference reads as written", "<r v=\"&foo;\">&bar; &#65;</r>", "r(v=&foo;)\"&bar; &#65;\""},
      {"a repeated attribute keeps the first place and the last value", "<r a=\"1\" b=\"2\" a=\"3\"/>", "r(a=3,b=2)"},
      {"65 attributes keep the first 64", ManyAttributes(65), "r(" + expected64 + ")"},
      {"a second top-level element is ignored", "<?xml version=\"1.0\"?>\n<r><a/></r>\n<s><t/></s>\n", "r[a]"},
      {"byte-order mark, comments and blanks around the root", "\xEF\xBB\xBF<!-- c -->\n<r  x = \"1\" ></r>\n",
       "r(x=1)"},
      {"UTF-8 beyond the BMP", "<r v=\"\xC3\xBC\xF0\x9F\x8E\xB5\">\xE2\x82\xAC</r>",
       "r(v=\xC3\xBC\xF0\x9F\x8E\xB5)\"\xE2\x82\xAC\""},
      {"nesting up to the limit", Nested(CProfileParser::kMaxDepth + 1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingListener listener;
    CProfileParser parser(&listener);
    // Each case writes its own content to the same p.xml and uses a new listener and parser, so no
    // events or root carry over.
    ASSERT_EQ(parser.Parse(Put("p.xml", c.file)), 1);
    ASSERT_NE(listener.root, nullptr);
    if (!c.tree.empty()) {
      EXPECT_EQ(Describe(listener.root), c.tree);
    }
    EXPECT_EQ(listener.Count("parsed"), 1);
    EXPECT_EQ(listener.Count("error"), 0);
  }
}

TEST_F(ProfileParserTest, RefusedFilesReportTheirMessageAndCreateNoElement) {
  // The tags and the line feed take 3 + 5 = 8 bytes, so the blanks fill the file to exactly
  // 4,194,305 bytes, one more than the parser accepts. The next file stops at 4,194,304.
  const std::u16string big = Put("big.xml", "<r>" + std::string(4194305 - 8, ' ') + "</r>\n");
  const std::u16string limit = Put("limit.xml", "<r>" + std::string(4194304 - 8, ' ') + "</r>\n");
  // The depth case uses kMaxDepth + 2 elements, placing the innermost at depth kMaxDepth + 1. One
  // element fewer is the deepest file the reading test accepts.
  const struct {
    const char* what;
    std::u16string path;
    std::u16string message;
  } cases[] = {
      {"a missing file", u"C:\\missing.xml", u"Fail to load profile file( C:\\missing.xml )"},
      {"an empty file", Put("empty.xml", ""), u"Fail to load profile file( C:\\empty.xml )"},
      {"4,194,305 bytes", big, u"Fail to load profile file( C:\\big.xml )"},
      {"not well formed", Put("bad.xml", "<r><a></r>"), u"Fail to load profile file( C:\\bad.xml )"},
      {"single quotes", Put("quote.xml", "<r a='1'/>"), u"Fail to load profile file( C:\\quote.xml )"},
      {"nested deeper than the limit", Put("deep.xml", Nested(CProfileParser::kMaxDepth + 2)),
       u"Fail to load profile file( C:\\deep.xml )"},
      {"only a comment and a declaration", Put("none.xml", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n"),
       u"Profile file root node is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingListener listener;
    CProfileParser parser(&listener);
    EXPECT_EQ(parser.Parse(c.path), 0);
    // The whole event list is compared, so one error must be the only call the listener gets. Even
    // <r><a></r>, which opens two elements before it goes wrong, must not lead to a create.
    EXPECT_EQ(listener.events, std::vector<std::string>{"error"});
    ASSERT_EQ(listener.errors.size(), 1u);
    EXPECT_EQ(listener.errors[0], c.message);
  }
  RecordingListener listener;
  CProfileParser parser(&listener);
  // Pairs with the file one byte larger above: together they pin the size limit from both sides.
  EXPECT_EQ(parser.Parse(limit), 1);  // exactly the limit is read
}

TEST_F(ProfileParserTest, ListenerSeesEachElementOnceInDocumentOrderThenTheRoot) {
  RecordingListener listener;
  IProfileParser* parser = CreateProfileParser(&listener);
  ASSERT_NE(parser, nullptr);
  ASSERT_EQ(parser->Parse(Put("p.xml", "<r><a><b/></a><c></c></r><ignored/>")), 1);
  // An element ends after its children and before its next sibling begins: b ends at depth 2, then
  // a at depth 1, and only then is c created. The root ends last, "parsed" follows, and the second
  // top-level element leaves no event.
  const std::vector<std::string> expected = {"create r", "create a", "create b", "end b 2", "end a 1",
                                             "create c", "end c 1",  "end r 0",  "parsed"};
  EXPECT_EQ(listener.events, expected);
  // Children must link back to their parent, here from b to a, and not only be reachable from
  // above.
  EXPECT_EQ(listener.root->GetChild(0)->GetChild(0)->GetParent(), listener.root->GetChild(0));
  // CreateProfileParser hands over a parser that the caller gives back with Release. The root
  // stays with the listener, whose destructor releases it afterwards.
  parser->Release();
}

}  // namespace
