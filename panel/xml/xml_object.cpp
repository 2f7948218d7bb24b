/*
 * Implements an element as a node with a plain parent pointer, a vector of owned children and a
 * vector of attribute pairs. The two directions of the tree are kept apart: SetName sets the link
 * that GetDepth climbs, AddChild fills the list that GetChild and Release go down, and neither
 * checks the other.
 */
#include "panel/xml/xml_object.h"

int CXmlObject::SetName(const std::u16string& name, IXmlObject* parent) {
  name_ = name;
  parent_ = parent;
  return 0;
}

int CXmlObject::Release() {
  // Each child deletes itself and its own subtree, so the pointers in children_ must not be used
  // after this loop.
  for (IXmlObject* child : children_) child->Release();
  children_.clear();
  // The element must have been made with new, and no member may be touched after this line.
  delete this;
  return 1;
}

int CXmlObject::AddChild(IXmlObject* child) {
  children_.push_back(child);
  return 1;
}

int CXmlObject::SetAttribute(const std::u16string& name, const std::u16string& value) {
  // A linear search over a vector keeps the attributes in the order of their first setting.
  for (auto& attribute : attributes_) {
    if (attribute.first == name) {
      attribute.second = value;
      return 1;
    }
  }
  attributes_.emplace_back(name, value);
  return 1;
}

int CXmlObject::OnElementEnd() { return 0; }

std::u16string CXmlObject::GetName() { return name_; }

std::u16string CXmlObject::GetText() { return text_; }

int CXmlObject::SetText(LPCWSTR text) {
  if (!text) return 0;
  text_ = text;
  return 1;
}

int CXmlObject::GetChildCount() { return static_cast<int>(children_.size()); }

IXmlObject* CXmlObject::GetParent() { return parent_; }

int CXmlObject::GetDepth() {
  int depth = 0;
  for (IXmlObject* ancestor = parent_; ancestor; ancestor = ancestor->GetParent()) ++depth;
  return depth;
}

IXmlObject* CXmlObject::GetChild(int index) {
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
  return children_[static_cast<size_t>(index)];
}

int CXmlObject::GetAttributeCount() { return static_cast<int>(attributes_.size()); }

int CXmlObject::GetAttributeAt(std::u16string& name, std::u16string& value, int index) {
  if (index < 0 || static_cast<size_t>(index) >= attributes_.size()) return 0;
  name = attributes_[static_cast<size_t>(index)].first;
  value = attributes_[static_cast<size_t>(index)].second;
  return 1;
}

bool CXmlObject::GetAttribute(const std::u16string& name, std::u16string& value) {
  for (const auto& attribute : attributes_) {
    if (attribute.first == name) {
      value = attribute.second;
      return true;
    }
  }
  return false;
}
