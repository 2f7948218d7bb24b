// Element objects that hold an XML document in memory: profile documents, language files and the markup
// library's style dictionaries. A parent owns its children; Release on a root ends the whole tree.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"

class IXmlObject {
 public:
  // Sets the name and the parent link (not owned); 0.
  virtual int SetName(const std::u16string& name, IXmlObject* parent) = 0;
  // Releases every child in order, then destroys this element; 1.
  virtual int Release() = 0;
  // Appends the child, which this element owns from then on; 1.
  virtual int AddChild(IXmlObject* child) = 0;
  // Replaces the value of the attribute of exactly that name, else appends the pair; 1.
  virtual int SetAttribute(const std::u16string& name, const std::u16string& value) = 0;
  // Called when the element and all its children are complete; 0.
  virtual int OnElementEnd() = 0;
  virtual std::u16string GetName() = 0;
  virtual std::u16string GetText() = 0;
  // 0 for a null text, else 1.
  virtual int SetText(LPCWSTR text) = 0;
  virtual int GetChildCount() = 0;
  virtual IXmlObject* GetParent() = 0;
  // The number of ancestors.
  virtual int GetDepth() = 0;
  // Null for an index outside 0 to GetChildCount() - 1.
  virtual IXmlObject* GetChild(int index) = 0;
  virtual int GetAttributeCount() = 0;
  // 1 with the pair copied; 0 and the outputs untouched for an index outside the attributes.
  virtual int GetAttributeAt(std::u16string& name, std::u16string& value, int index) = 0;
  // True with the value copied when an attribute of exactly that name exists; false, value untouched.
  virtual bool GetAttribute(const std::u16string& name, std::u16string& value) = 0;

 protected:
  ~IXmlObject() = default;
};

class CXmlObject : public IXmlObject {
 public:
  CXmlObject() = default;
  CXmlObject(const CXmlObject&) = delete;
  CXmlObject& operator=(const CXmlObject&) = delete;

  int SetName(const std::u16string& name, IXmlObject* parent) override;
  int Release() override;
  int AddChild(IXmlObject* child) override;
  int SetAttribute(const std::u16string& name, const std::u16string& value) override;
  int OnElementEnd() override;
  std::u16string GetName() override;
  std::u16string GetText() override;
  int SetText(LPCWSTR text) override;
  int GetChildCount() override;
  IXmlObject* GetParent() override;
  int GetDepth() override;
  IXmlObject* GetChild(int index) override;
  int GetAttributeCount() override;
  int GetAttributeAt(std::u16string& name, std::u16string& value, int index) override;
  bool GetAttribute(const std::u16string& name, std::u16string& value) override;

 protected:
  virtual ~CXmlObject() = default;

 private:
  std::u16string name_;
  std::u16string text_;
  IXmlObject* parent_ = nullptr;
  std::vector<IXmlObject*> children_;
  std::vector<std::pair<std::u16string, std::u16string>> attributes_;
};

// The element class every listener of the control panel creates.
class CProfileObject : public CXmlObject {};
