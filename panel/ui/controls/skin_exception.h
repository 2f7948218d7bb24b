// The skin library's one exception: a setter that cannot load an image or takes an invalid value throws
// it with a message naming the method and the file or value. It is thrown by value, so no catcher can
// leak it; the framework's message boundary shows its message when nobody else catches it.
#pragma once

#include <string>

#include "platform/mfc/afx.h"

class CxSkinControlsException : public CException {
 public:
  // A null text gives an empty message.
  explicit CxSkinControlsException(LPCWSTR text);
  explicit CxSkinControlsException(std::u16string text);
  CxSkinControlsException(const CxSkinControlsException& other) = default;

  // FALSE for a null buffer or one not longer than the message; the help context is left alone.
  BOOL GetErrorMessage(LPWSTR error, UINT maxError, UINT* helpContext = nullptr) const override;
  const std::u16string& GetMessage() const { return m_strMessage; }

  // printf-style message (%s a UTF-16 string).
  static CxSkinControlsException Formatted(LPCWSTR format, ...);

 private:
  std::u16string m_strMessage;
};
