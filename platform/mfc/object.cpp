// Run-time classes and exceptions.
#include <cstring>

#include "platform/base/wstring.h"
#include "platform/mfc/afxwin.h"

// Gives classes a run-time identity, and exceptions a message and a controlled end. IsDerivedFrom
// walks from the class itself up its bases and compares record addresses, so a class counts as
// derived from itself; IsKindOf starts that walk at the object's actual class. An exception notes
// at construction whether it came from its operator new, and Delete relies on that note.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass())
    if (c == base) return TRUE;
  return FALSE;
}

CRuntimeClass* CObject::GetThisClass() {
  static CRuntimeClass runtimeClass{"CObject", static_cast<int>(sizeof(CObject)), 0xFFFF, nullptr};
  return &runtimeClass;
}
CRuntimeClass* CObject::GetRuntimeClass() const { return GetThisClass(); }
BOOL CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  return GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CSimpleException, CException)

namespace {
// The block operator new handed out last on this thread: a constructor finding itself there is on the heap.
thread_local void* t_lastExceptionBlock = nullptr;
}  // namespace

void* CException::operator new(size_t size) {
  void* block = ::operator new(size);
  t_lastExceptionBlock = block;
  return block;
}
void CException::operator delete(void* block) { ::operator delete(block); }

CException::CException(BOOL autoDelete) : m_bAutoDelete(autoDelete) {
  heap_ = t_lastExceptionBlock == static_cast<void*>(this);
  // Cleared after the match, so that a later object built at the same address without this
  // operator new is not taken for a heap object.
  if (heap_) t_lastExceptionBlock = nullptr;
}
// The heap mark is not taken over, since where the source lives says nothing about the copy.
CException::CException(const CException& other) : CObject(), m_bAutoDelete(other.m_bAutoDelete) {}

BOOL CException::GetErrorMessage(LPWSTR error, UINT maxError, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  if (error && maxError) error[0] = u'\0';
  return FALSE;
}

int CException::ReportError(UINT type, UINT messageId) const {
  WCHAR text[512];
  if (GetErrorMessage(text, 512)) return AfxMessageBox(text, type);
  if (messageId == AFX_IDP_INTERNAL_FAILURE) return AfxMessageBox(u"An internal application error has occurred.", type);
  if (messageId) return AfxMessageBox(messageId, type);
  return AfxMessageBox(u"An unsupported operation was attempted.", type);
}

void CException::Delete() {
  if (heap_ && m_bAutoDelete) delete this;
}

BOOL CSimpleException::GetErrorMessage(LPWSTR error, UINT maxError, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  if (!error || !maxError) return FALSE;
  sim::WideCopy(error, maxError, message_.Str());
  // An empty message answers FALSE, which sends ReportError on to its fallback texts.
  return !message_.IsEmpty();
}
