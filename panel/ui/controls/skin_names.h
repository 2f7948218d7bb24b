// Names the skin controls share with the rest of the panel: the commands of the text box's context menu
// (the position is the command's index) and the one empty text handed out where a text has no value.
#pragma once

#include <string>

#include "platform/base/types.h"

inline constexpr int kTextBoxCommandCount = 5;
inline constexpr LPCWSTR TextBoxCommandNames[kTextBoxCommandCount] = {
    u"TextBox_Cut", u"TextBox_Copy", u"TextBox_Paste", u"TextBox_Delete", u"TextBox_SelectAll",
};

// Process-wide; never changed.
inline const std::u16string& EmptyText() {
  static const std::u16string empty;
  return empty;
}
