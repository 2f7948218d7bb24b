// The profile controller: one listener at a time, each document to the listener set last, a fresh
// controller after Release, and no element left alive by a document nobody received.
#include "panel/profiles/profile_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/profiles/tests/profile_files.h"

namespace {

using profiles_testing::ProfileFilesTest;

// Counts the elements alive, so a leak shows in every tree and not only under the sanitizer.
int liveElements = 0;
class CountedElement : public CProfileObject {
 public:
  CountedElement() { ++liveElements; }
  ~CountedElement() override { --liveElements; }
};

class User : public IProfileControllerListener {
 public:
  ~User() {
    for (IXmlObject* root : loaded) root->Release();
  }
  void OnLoaded(IXmlObject* root) override { loaded.push_back(root); }
  void OnError(const std::u16string& message) override { errors.push_back(message); }
  std::u16string FirstRootName() const { return loaded.empty() ? u"" : loaded[0]->GetName(); }

  std::vector<IXmlObject*> loaded;
  std::vector<std::u16string> errors;
};

class ProfileControlTest : public ProfileFilesTest {
 protected:
  void TearDown() override {
    if (CProfileControl* controller = CProfileControl::GetInstance()) controller->Release();
    ProfileFilesTest::TearDown();
  }
};

TEST_F(ProfileControlTest, EachDocumentGoesToTheListenerSetLast) {
  const std::u16string first = Put("first.xml", "<First/>");
  const std::u16string second = Put("second.xml", "<Second/>");
  CProfileControl* controller = CProfileControl::GetInstance();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(CProfileControl::GetInstance(), controller);

  User panel, dialog;
  controller->SetListener(&panel);
  EXPECT_EQ(controller->Load(first), 1);
  controller->SetListener(&dialog);
  EXPECT_EQ(controller->Load(second), 1);
  EXPECT_EQ(panel.loaded.size(), 1u);
  EXPECT_EQ(panel.FirstRootName(), u"First");
  EXPECT_EQ(dialog.loaded.size(), 1u);
  EXPECT_EQ(dialog.FirstRootName(), u"Second");

  // A user that loads without setting itself receives nothing: the last listener gets the document.
  User forgetful;
  EXPECT_EQ(controller->Load(first), 1);
  EXPECT_TRUE(forgetful.loaded.empty());
  EXPECT_EQ(dialog.loaded.size(), 2u);

  EXPECT_EQ(controller->Load(u"C:\\missing.xml"), 0);
  EXPECT_EQ(dialog.errors, std::vector<std::u16string>{u"Fail to load profile file( C:\\missing.xml )"});
  EXPECT_EQ(dialog.loaded.size(), 2u);
}

TEST_F(ProfileControlTest, ReleaseThenGetInstanceGivesAFreshControllerWithoutListener) {
  const std::u16string path = Put("p.xml", "<Profile><Endpoint/></Profile>");
  CProfileControl* controller = CProfileControl::GetInstance();
  User user;
  controller->SetListener(&user);
  controller->Release();

  controller = CProfileControl::GetInstance();
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->Load(path), 1);  // read, but nobody receives it: the tree is released
  EXPECT_TRUE(user.loaded.empty());
  EXPECT_EQ(controller->Load(u"C:\\missing.xml"), 0);
  EXPECT_TRUE(user.errors.empty());
}

TEST_F(ProfileControlTest, ADocumentParsedWithoutListenerLeavesNoElementAlive) {
  // The parser hands the controller a tree while no listener is set.
  IXmlObject* root = new CountedElement;
  root->SetName(u"Profile", nullptr);
  IXmlObject* child = new CountedElement;
  child->SetName(u"Endpoint", root);
  root->AddChild(child);
  ASSERT_EQ(liveElements, 2);
  CProfileControl::GetInstance()->OnParsed(root);
  EXPECT_EQ(liveElements, 0);
}

TEST_F(ProfileControlTest, WritersBuildWithCreateElementAndSaveThroughTheController) {
  CProfileControl* controller = CProfileControl::GetInstance();
  User device;
  controller->SetListener(&device);
  IXmlObject* root = controller->CreateElement();
  ASSERT_NE(root, nullptr);
  root->SetName(u"Profile", nullptr);
  root->SetAttribute(u"Name", u"Backup");
  IXmlObject* effect = controller->CreateElement(u"ApoEffect");  // the name is the caller's to set
  EXPECT_EQ(effect->GetName(), u"");
  effect->SetName(u"Endpoint", root);
  root->AddChild(effect);
  EXPECT_EQ(controller->Save(u"C:\\Profile.xml", root), 1);
  root->Release();
  EXPECT_EQ(Read(u"C:\\Profile.xml"), "<Profile Name=\"Backup\">\n  <Endpoint />\n</Profile>\n");
  EXPECT_TRUE(device.loaded.empty());

  ASSERT_EQ(controller->Load(u"C:\\Profile.xml"), 1);
  ASSERT_EQ(device.loaded.size(), 1u);
  EXPECT_EQ(device.loaded[0]->GetChild(0)->GetName(), u"Endpoint");
}

}  // namespace
