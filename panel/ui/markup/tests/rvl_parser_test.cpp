// The markup parser: the order of styles and attributes each element receives, dictionaries and their
// sources, and what a file's tree builds.
#include "panel/ui/markup/rvl_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/ui/markup/tests/markup_test_support.h"

namespace {

using panel_testing::MarkupTest;
using panel_testing::RecordingElement;
using Lines = std::vector<std::u16string>;

class RvlParserTest : public MarkupTest {};

// The log without the control ids, which depend on what the process built before.
Lines WithoutIds(const Lines& lines) {
  // The remaining lines keep their order, which the callers compare exactly.
  Lines kept;
  for (const std::u16string& line : lines) {
    // The search text starts at the dot, so the line is dropped whichever element it belongs to:
    // "Canvas.SetControlId(" and "Image.SetControlId(" both go.
    if (line.find(u".SetControlId(") == std::u16string::npos) kept.push_back(line);
  }
  return kept;
}

const char kControlStyles[] = "<ControlStyles><Setter Property=\"Width\" Value=\"100\"/></ControlStyles>";
// One dictionary with both kinds of style: the bare Setter applies to a button without being asked
// for, while "Big" applies just where an element names it in its Style attribute.
const char kButtonStyles[] =
    "<ButtonStyles><Setter Property=\"Width\" Value=\"90\"/>"
    "<Style Key=\"Big\"><Setter Property=\"Width\" Value=\"120\"/><Setter Property=\"Height\" Value=\"30\"/></Style>"
    "</ButtonStyles>";

// The parser does not work out a final value. It sends the settings from weakest to strongest,
// Control styles, element styles, named style, then the element's own attributes, and the last one
// to arrive wins. The log therefore shows the weaker ones too.
TEST_F(RvlParserTest, StylesAndAttributesArriveInPrecedenceOrder) {
  struct Case {
    const char* what;
    // File name and text, in the order in which they are merged. The order matters in the last
    // case, where both files define a style "S".
    std::vector<std::pair<std::string, std::string>> dictionaries;
    std::string button;
    Lines expected;
  };
  // With an explicit Width the named style's Width=120 is left out, yet the implicit Width=90 is
  // still sent. A Setter counts when it has exactly Property and then Value, so of five candidates
  // just D arrives. In the last case "RepeatButtonStyles" also contains "Button": its Width=70 is
  // not used, its "S" loses to the first file's, but "Only2" is found there.
  const std::vector<Case> cases = {
      {"explicit over element style over Control",
       {{"ControlStyles.rvl", kControlStyles}, {"ButtonStyles.rvl", kButtonStyles}},
       "<Button Width=\"80\"/>",
       {u"Button.SetAttribute(Width=100)", u"Button.SetAttribute(Width=90)", u"Button.SetAttribute(Width=80)"}},
      {"element style over Control",
       {{"ControlStyles.rvl", kControlStyles}, {"ButtonStyles.rvl", kButtonStyles}},
       "<Button/>",
       {u"Button.SetAttribute(Width=100)", u"Button.SetAttribute(Width=90)"}},
      {"Control alone",
       {{"ControlStyles.rvl", kControlStyles}, {"ButtonStyles.rvl", "<ButtonStyles/>"}},
       "<Button/>",
       {u"Button.SetAttribute(Width=100)"}},
      {"named style before an explicit Width",
       {{"ButtonStyles.rvl", kButtonStyles}},
       "<Button Style=\"Big\" Width=\"80\"/>",
       {u"Button.SetAttribute(Width=90)", u"Button.SetAttribute(Height=30)", u"Button.SetAttribute(Width=80)"}},
      {"malformed setters do nothing",
       {{"ButtonStyles.rvl",
         "<ButtonStyles><Setter Value=\"1\" Property=\"A\"/><Setter Property=\"B\" Value=\"2\" Extra=\"x\"/>"
         "<Setter Property=\"C\"/><Setter Property=\"D\" Value=\"4\"/><Other Property=\"E\" Value=\"5\"/>"
         "</ButtonStyles>"}},
       "<Button/>",
       {u"Button.SetAttribute(D=4)"}},
      {"implicit styles from the first dictionary naming Button, named styles from both",
       {{"ButtonStyles.rvl",
         "<ButtonStyles><Setter Property=\"Width\" Value=\"90\"/>"
         "<Style Key=\"S\"><Setter Property=\"Height\" Value=\"1\"/></Style></ButtonStyles>"},
        {"RepeatButtonStyles.rvl",
         "<RepeatButtonStyles><Setter Property=\"Width\" Value=\"70\"/>"
         "<Style Key=\"S\"><Setter Property=\"Height\" Value=\"2\"/></Style>"
         "<Style Key=\"Only2\"><Setter Property=\"Height\" Value=\"3\"/></Style></RepeatButtonStyles>"}},
       "<Button Style=\"S\"/><Button Style=\"Only2\"/>",
       {u"Button.SetAttribute(Width=90)", u"Button.SetAttribute(Height=1)", u"Button.SetAttribute(Width=90)",
        u"Button.SetAttribute(Height=3)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call has to replace what the case before put in place. The fourth case lists no
    // ControlStyles.rvl and expects no Width=100, although the third supplied one.
    PutDictionaries(c.dictionaries);
    IRvlController* controller = CRvlController::CreateInstance(panel_testing::RecordingElementFactory());
    // Leaves out whatever was logged before the page is parsed, so the comparison covers this page
    // alone.
    log_.lines.clear();
    const std::u16string page = Put("Skin\\page.rvl", "<Canvas>" + c.button + "</Canvas>");
    controller->ParseInto(page, NewHost(), nullptr);
    EXPECT_EQ(log_.Lines(u"Button.SetAttribute"), c.expected);
    controller->Release();
  }
}

// Given a rectangle, the parser makes the root an element of its own under the host. Without one,
// as the next test shows, the host itself takes the root's attributes.
TEST_F(RvlParserTest, RootPlacedInARectangle) {
  PutDictionaries({});
  const std::u16string page = Put("Skin\\page.rvl", "<Canvas Left=\"5\"><Button Left=\"5\"/></Canvas>");
  RecordingElement* host = NewHost();
  // Sent to the root as Left=10, Top=20, Width=110-10=100 and Height=70-20=50. The markup's own
  // Left=5 then counts as an offset from the rectangle and arrives as 10+5=15. The button's Left=5
  // stays 5, since just the root is moved.
  const RECT rect = {10, 20, 110, 70};
  ASSERT_NE(Controller()->ParseInto(page, host, &rect), nullptr);
  EXPECT_EQ(WithoutIds(log_.Lines(u"Canvas.")),
            (Lines{u"Canvas.SetParent(Host)", u"Canvas.SetAttribute(Left=10)",
                   u"Canvas.SetAttribute(Top=20)", u"Canvas.SetAttribute(Width=100)",
                   u"Canvas.SetAttribute(Height=50)", u"Canvas.SetAttribute(Left=15)", u"Canvas.CreateControl",
                   u"Canvas.Create", u"Canvas.OnMarkupLoaded"}));
  EXPECT_EQ(log_.Lines(u"Button.SetAttribute"), (Lines{u"Button.SetAttribute(Left=5)"}));
  host->Release();
}

// An element gets its parent, styles, own attributes, CreateControl and Create before the first of
// its children starts. OnMarkupLoaded comes once, for the host, after the last element is done.
TEST_F(RvlParserTest, EachElementGetsItsSequenceInDocumentOrder) {
  PutDictionaries({{"ControlStyles.rvl", "<ControlStyles><Setter Property=\"Font\" Value=\"T\"/></ControlStyles>"}});
  // "Unknown" makes no element, and its whole subtree goes with it: the button and the slider
  // leave no line, although the recording factory knows Button. The siblings that follow are built
  // as usual.
  const std::u16string page = Put("Skin\\page.rvl",
                                  "<Canvas Name=\"Page\"><Unknown><Button/><Slider/></Unknown>"
                                  "<CheckBox Text=\"a\"><Image/></CheckBox><TextBox/></Canvas>");
  Controller()->ParseInto(page, NewHost(), nullptr);
  EXPECT_EQ(WithoutIds(log_.lines),
            (Lines{u"Host.SetAttribute(Font=T)", u"Host.SetAttribute(Name=Page)",
                   u"CheckBox.SetParent(Host)", u"CheckBox.SetAttribute(Font=T)",
                   u"CheckBox.SetAttribute(Text=a)", u"CheckBox.CreateControl", u"CheckBox.Create",
                   u"Image.SetParent(CheckBox)", u"Image.SetAttribute(Font=T)",
                   u"Image.CreateControl", u"Image.Create",
                   u"TextBox.SetParent(Host)", u"TextBox.SetAttribute(Font=T)",
                   u"TextBox.CreateControl", u"TextBox.Create",
                   u"Host.OnMarkupLoaded"}));
}

// A listener that makes dictionary objects and no elements, to look at the parser's dictionaries.
class DictionaryListener : public IRvlParserListener {
 public:
  // With null returned, no element is built, and the parser is left with its dictionaries alone.
  IRvlObject* CreateElement(const std::u16string&, IRvlObject*) override { return nullptr; }
  void SetAttribute(IRvlObject*, const std::u16string&, const std::u16string&) override {}
  void OnElementReady(IRvlObject*) override {}
  void OnParseComplete(IRvlObject*) override {}
  // The dictionaries are made of these objects, so they must be real ones. A new object is handed
  // out for each request, and the listener keeps no pointer to it.
  IXmlObject* CreateXmlObject() override { return new CXmlObject; }
};

std::vector<std::u16string> DictionaryNames(const CRvlParser& parser) {
  std::vector<std::u16string> names;
  // The name is that of the file's root tag, not of the file: Rel.rvl shows up as "RelDict".
  for (IXmlObject* dictionary : parser.Dictionaries()) names.push_back(dictionary->GetName());
  return names;
}

TEST_F(RvlParserTest, MergedSourcesResolveAgainstTheBaseFolder) {
  Put("Skin\\Rel.rvl", "<RelDict/>");
  Put("Other\\Abs.rvl", "<AbsDict a=\"1\" a=\"2\"><Setter Property=\"P\" Value=\"V\"/></AbsDict>");
  Put("Skin\\Nested.rvl",
      "<ResourceDictionary.MergedDictionaries><R Source=\"Rel.rvl\"/></ResourceDictionary.MergedDictionaries>");
  // The attribute's name does not matter, so "Other" works as well as "Source"; an absolute path
  // is used as it is. An empty source, an entry without attributes and a missing file are passed
  // over without failing the load.
  const std::u16string design = Put(
      "Skin\\DesignDictResource.rvl",
      "<ResourceDictionary.MergedDictionaries><R Source=\"Rel.rvl\"/><R Other=\"C:\\Other\\Abs.rvl\"/>"
      "<R Source=\"\"/><R/><R Source=\"Missing.rvl\"/><R Source=\"Nested.rvl\"/>"
      "</ResourceDictionary.MergedDictionaries>");
  DictionaryListener listener;
  CRvlParser* parser = new CRvlParser(&listener);
  // Set before the load, because the relative name "Rel.rvl" is resolved against it to
  // C:\Skin\Rel.rvl.
  parser->SetBaseFolder(u"C:\\Skin\\");
  EXPECT_TRUE(parser->LoadResources(design));
  // Merging goes one level deep. Nested.rvl becomes a dictionary under its own root name and its
  // entries are not followed, otherwise "RelDict" would be listed twice.
  EXPECT_EQ(DictionaryNames(*parser), (Lines{u"RelDict", u"AbsDict", u"ResourceDictionary.MergedDictionaries"}));
  IXmlObject* absolute = parser->Dictionaries()[1];
  std::u16string value;
  // The attribute "a" is written twice in the file; it is stored once and the later value, 2,
  // stays.
  EXPECT_EQ(absolute->GetAttributeCount(), 1);
  EXPECT_TRUE(absolute->GetAttribute(u"a", value));
  EXPECT_EQ(value, u"2");
  ASSERT_EQ(absolute->GetChildCount(), 1);
  EXPECT_EQ(absolute->GetChild(0)->GetParent(), absolute);
  // The parser is released after the last use of the absolute pointer, which it supplied.
  parser->Release();

  struct Case {
    std::string design;  // empty: no file
    bool loads;
  };
  // Another root name is no error, but its entries are not read as sources. A file with nothing
  // behind its byte-order mark, a root cut off after its start tag, and a self-closed root with a
  // single-quoted attribute all fail to load.
  const std::vector<Case> designs = {
      {"<OtherRoot><R Source=\"Rel.rvl\"/></OtherRoot>", true},
      {"\xEF\xBB\xBF", false},
      {"<ResourceDictionary.MergedDictionaries>", false},  // cut after its start tag
      {"<ResourceDictionary.MergedDictionaries x='1'/>", false},
  };
  for (const Case& c : designs) {
    // A new parser for each file, so the check for an empty dictionary list cannot see entries
    // from an earlier load.
    parser = new CRvlParser(&listener);
    parser->SetBaseFolder(u"C:\\Skin\\");
    EXPECT_EQ(parser->LoadResources(Put("Skin\\Design2.rvl", c.design)), c.loads ? TRUE : FALSE) << c.design;
    EXPECT_TRUE(parser->Dictionaries().empty());
    parser->Release();
  }
}

}  // namespace
