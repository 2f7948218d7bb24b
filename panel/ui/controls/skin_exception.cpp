/*
 * Builds the exception's message from a plain or formatted text and copies it out in full or not
 * at all.
 */
#include "panel/ui/controls/skin_exception.h"

#include <cstdarg>
#include <utility>

#include "platform/base/format.h"

CxSkinControlsException::CxSkinControlsException(LPCWSTR text) : CException(TRUE), m_strMessage(text ? text : u"") {}

CxSkinControlsException::CxSkinControlsException(std::u16string text)
    : CException(TRUE), m_strMessage(std::move(text)) {}

BOOL CxSkinControlsException::GetErrorMessage(LPWSTR error, UINT maxError, UINT*) const {
  // The terminating null needs room too: a five-character message wants a maxError of at least 6.
  // A refused call leaves the buffer untouched.
  if (!error || m_strMessage.size() >= maxError) return FALSE;
  std::copy(m_strMessage.begin(), m_strMessage.end(), error);
  error[m_strMessage.size()] = u'\0';
  return TRUE;
}

CxSkinControlsException CxSkinControlsException::Formatted(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = sim::FormatWide(format, args);
  va_end(args);
  return CxSkinControlsException(std::move(text));
}
