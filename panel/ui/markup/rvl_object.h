// A markup element object: stands for one XML element of a markup file while the file is built, wraps
// one skin control and disappears (Release) when the build ends, leaving the control in its window.
#pragma once

#include <string>

#include "panel/ui/controls/skin_object.h"
#include "platform/base/types.h"

class IRvlObject {
 public:
  // TRUE when the element took the attribute.
  virtual BOOL SetAttribute(const std::u16string& name, const std::u16string& value) = 0;
  // Creates the control once the element's own attributes are applied.
  virtual void CreateControl() = 0;
  // Called on the root when the whole file is built.
  virtual void OnMarkupLoaded() = 0;
  virtual std::u16string GetType() = 0;
  virtual void SetControlId(int id) = 0;
  // Appends this element to the parent's children and attaches its control to the parent's.
  virtual void SetParent(IRvlObject* parent) = 0;
  virtual IxSkinObject* GetControl() = 0;
  virtual IRvlObject* GetParent() = 0;
  virtual void GetSize(int& width, int& height) = 0;
  // Leaves the parent, releases the children from the last to the first and deletes the element; the
  // control is not touched.
  virtual void Release() = 0;
  // Makes the control of an element class that makes one after construction.
  virtual void NewControl() = 0;

 protected:
  ~IRvlObject() = default;
};
