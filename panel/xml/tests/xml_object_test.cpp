// XML element objects: attribute order and replacement, the owned tree, reads outside the ranges.
#include <gtest/gtest.h>

#include <string>

#include "panel/xml/xml_object.h"

namespace {

// Names are compared exactly, so "name" becomes a third attribute next to "Name". The second write
// to "Name" changes the value at index 0 and leaves the count at 3.
TEST(XmlObjectTest, RepeatedAttributeReplacesInPlaceAndKeepsOrder) {
  IXmlObject* element = new CProfileObject;
  element->SetAttribute(u"Name", u"a");
  element->SetAttribute(u"Value", u"1");
  element->SetAttribute(u"name", u"case differs");
  element->SetAttribute(u"Name", u"b");
  ASSERT_EQ(element->GetAttributeCount(), 3);
  std::u16string name, value;
  const std::u16string expected[3][2] = {{u"Name", u"b"}, {u"Value", u"1"}, {u"name", u"case differs"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(element->GetAttributeAt(name, value, i), 1);
    EXPECT_EQ(name, expected[i][0]);
    EXPECT_EQ(value, expected[i][1]);
  }
  // Both outputs hold a marker first, which shows that a refused read leaves them as they were.
  // Index 3 is the first one past the end.
  name = value = u"kept";
  EXPECT_EQ(element->GetAttributeAt(name, value, 3), 0);
  EXPECT_EQ(element->GetAttributeAt(name, value, -1), 0);
  EXPECT_EQ(name + value, u"keptkept");
  EXPECT_TRUE(element->GetAttribute(u"Value", value));
  EXPECT_EQ(value, u"1");
  EXPECT_FALSE(element->GetAttribute(u"VALUE", value));
  EXPECT_EQ(value, u"1");
  // The element deletes itself here, so this must be the last use of the pointer.
  EXPECT_EQ(element->Release(), 1);
}

TEST(XmlObjectTest, TreeOwnsItsChildrenAndKnowsDepth) {
  IXmlObject* root = new CXmlObject;
  EXPECT_EQ(root->SetName(u"Profile", nullptr), 0);
  IXmlObject* endpoint = new CProfileObject;
  // SetName stores only the upward link and AddChild only the downward one, so each child needs
  // both calls with the same parent.
  endpoint->SetName(u"Endpoint", root);
  root->AddChild(endpoint);
  IXmlObject* property = new CProfileObject;
  property->SetName(u"Property", endpoint);
  endpoint->AddChild(property);
  EXPECT_EQ(property->SetText(nullptr), 0);
  EXPECT_EQ(property->SetText(u"text"), 1);
  EXPECT_EQ(property->GetText(), u"text");
  EXPECT_EQ(root->GetDepth(), 0);
  // Two steps along the parent links: property to endpoint, then endpoint to root, whose parent is
  // null.
  EXPECT_EQ(property->GetDepth(), 2);
  EXPECT_EQ(property->GetParent(), endpoint);
  EXPECT_EQ(root->GetChildCount(), 1);
  EXPECT_EQ(root->GetChild(0), endpoint);
  EXPECT_EQ(root->GetChild(1), nullptr);
  EXPECT_EQ(root->GetChild(-1), nullptr);
  EXPECT_EQ(endpoint->GetChild(0)->GetName(), u"Property");
  EXPECT_EQ(root->OnElementEnd(), 0);
  root->Release();  // the whole tree; the sanitizer tree reports any leak
}

}  // namespace
