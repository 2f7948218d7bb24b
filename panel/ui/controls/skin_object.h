// The skin-object part of every control and dialog, as the markup layer drives it.
#pragma once

#include <string>

#include "platform/base/types.h"

class IxSkinObject {
 public:
  // A control creates its layered element under its parent; a dialog lays out its window.
  virtual BOOL Create() = 0;
  // "Dialog", "SkinMenu", "control", or empty for the bare base.
  virtual std::u16string GetType() = 0;
  virtual void SetId(int id) = 0;
  virtual void SetParentObject(IxSkinObject* parent) = 0;

 protected:
  ~IxSkinObject() = default;
};
