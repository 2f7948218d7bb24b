// Writing profile documents: the exact bytes against golden files, every document form the system writes
// read back and saved to the same bytes, and a failed save that leaves the old file as it was.
#include <gtest/gtest.h>

#include <string>

#include "panel/profiles/profile_parser.h"
#include "panel/profiles/tests/profile_files.h"
#include "platform/win32/files.h"

namespace {

using profiles_testing::ProfileFilesTest;
using profiles_testing::RecordingListener;
using profiles_testing::TestData;

// The name is set before the element is added to its parent. A null parent makes a root, which the
// caller has to release or hand to SaveAndRead.
IXmlObject* Element(const std::u16string& name, IXmlObject* parent) {
  IXmlObject* element = new CProfileObject;
  element->SetName(name, parent);
  if (parent) parent->AddChild(element);
  return element;
}

class ProfileSaveTest : public ProfileFilesTest {
 protected:
  // Saves the tree, releases it, and returns the bytes written.
  std::string SaveAndRead(IXmlObject* root, const std::u16string& path = u"C:\\out.xml") {
    CProfileParser parser(&listener_);
    EXPECT_EQ(parser.Save(path, root), 1);
    // The tree is used up here, so the callers build a new root for each form they save.
    root->Release();
    // A successful save tells the listener nothing; it hears only from parsing.
    EXPECT_TRUE(listener_.events.empty());
    EXPECT_FALSE(sim::testing::TemporaryLeftBeside(path));
    return Read(path);
  }

  RecordingListener listener_;
};

// Each part saves one tree and compares all the bytes, so spacing, line ends, attribute order and
// escaping are fixed along with the contents.
TEST_F(ProfileSaveTest, WritesTheFixedTextForm) {
  IXmlObject* root = Element(u"Profile", nullptr);
  root->SetAttribute(u"Name", u"first");
  root->SetAttribute(u"Version", u"1");
  root->SetAttribute(u"Name", u"A&B");  // replaced in its place
  IXmlObject* endpoint = Element(u"Endpoint", root);
  endpoint->SetAttribute(u"Name", u"Speakers");
  endpoint->SetAttribute(u"DataFlow", u"Out");
  endpoint->SetText(u"the text of an element with children is never written");
  IXmlObject* effect = Element(u"ApoEffect", endpoint);
  effect->SetAttribute(u"Name", u"SpeakerEQ");
  IXmlObject* property = Element(u"Property", effect);
  // The first pair sets the type for the whole list. The values bring the characters that need
  // care inside an attribute: angle brackets, both kinds of quotes, an empty value and an
  // ampersand that already looks like an entity.
  for (const auto& [name, value] : {std::pair{u"Name", u"EQ_Slider1"},
                                    {u"Value", u"<5>"},
                                    {u"UIName", u""},
                                    {u"ValueType", u"\"q\""},
                                    {u"Args", u"'a'"},
                                    {u"ArgsType", u"&foo;"}}) {
    property->SetAttribute(name, value);
  }
  // Much the same characters again as element text, where the rules for escaping may differ from
  // those of an attribute.
  Element(u"Note", effect)->SetText(u"x & y < z > \" '");
  Element(u"Empty", endpoint);
  // One character from Latin-1, one beyond it and one that takes a surrogate pair in UTF-16,
  // followed by two spaces that must survive at the end.
  Element(u"Unicode", root)->SetText(u"\u00FC\u20AC\U0001F3B5  ");
  EXPECT_EQ(SaveAndRead(root), TestData("forms.xml"));

  root = Element(u"Profile", nullptr);
  root->SetAttribute(u"Name", u"x");
  EXPECT_EQ(SaveAndRead(root), TestData("empty_root.xml"));

  root = Element(u"Root", nullptr);
  root->SetAttribute(u"Kind", u"note");
  root->SetText(u"a <b> c");
  EXPECT_EQ(SaveAndRead(root), TestData("text_root.xml"));

  // A root with both text and a child keeps only the child, as nested elements do. The expected
  // bytes show an indent of two spaces and a line feed after each line.
  root = Element(u"Root", nullptr);
  root->SetText(u"dropped beside children");
  Element(u"Leaf", root);
  EXPECT_EQ(SaveAndRead(root), "<Root>\n  <Leaf />\n</Root>\n");
}

TEST_F(ProfileSaveTest, EveryWrittenFormReadsBackAndSavesToTheSameBytes) {
  for (const char* name :
       {"user_profile.profile", "Profile.xml", "user_button.rvl", "forms.xml", "empty_root.xml", "text_root.xml"}) {
    SCOPED_TRACE(name);
    const std::string golden = TestData(name);
    // Stops at a golden file that could not be read, before an empty text is compared with
    // anything.
    ASSERT_FALSE(golden.empty());
    // A new listener for each file, so the tree and events of one round do not reach the next.
    RecordingListener listener;
    CProfileParser parser(&listener);
    ASSERT_EQ(parser.Parse(Put(name, golden)), 1);
    ASSERT_EQ(parser.Save(u"C:\\again.xml", listener.root), 1);
    EXPECT_EQ(Read(u"C:\\again.xml"), golden);
  }
}

TEST_F(ProfileSaveTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  const std::string old = TestData("Profile.xml");
  const std::u16string target = Put("data\\Profile.xml", old);
  RecordingListener listener;
  CProfileParser parser(&listener);
  ASSERT_EQ(parser.Parse(target), 1);
  IXmlObject* tree = listener.root;
  // The tree now differs from the file, so a save that got through by mistake would show in the
  // bytes.
  tree->SetAttribute(u"Name", u"changed");

  // The disk fills half-way through the write.
  sim::SetDiskFull(u"C:\\data", old.size() / 2);
  EXPECT_EQ(parser.Save(target, tree), 0);
  EXPECT_EQ(Read(target), old);
  EXPECT_FALSE(sim::testing::TemporaryLeftBeside(target));
  // Where no file existed before, a failed save must not leave a partial one either.
  EXPECT_EQ(parser.Save(u"C:\\data\\new.xml", tree), 0);
  EXPECT_FALSE(Exists(u"C:\\data\\new.xml"));
  EXPECT_FALSE(sim::testing::TemporaryLeftBeside(u"C:\\data\\new.xml"));
  // The disk has room again, so the next failure can only come from the open handle.
  sim::ClearDiskFull();

  // The target is held open without delete sharing, so it cannot be replaced.
  HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(parser.Save(target, tree), 0);
  CloseHandle(holder);
  EXPECT_EQ(Read(target), old);
  EXPECT_FALSE(sim::testing::TemporaryLeftBeside(target));

  EXPECT_EQ(parser.Save(u"C:\\no such folder\\x.xml", tree), 0);
  // Without a tree the save is refused before the target is touched.
  EXPECT_EQ(parser.Save(target, nullptr), 0);
  EXPECT_EQ(Read(target), old);

  // The same tree and target now succeed, so the refusals came from the conditions set up above
  // and did not use up the tree.
  EXPECT_EQ(parser.Save(target, tree), 1);
  EXPECT_NE(Read(target).find("<Profile Name=\"changed\">\n"), std::string::npos);
  // A failed save is reported by its return value alone and not as an error to the listener.
  EXPECT_EQ(listener.Count("error"), 0);
}

}  // namespace
