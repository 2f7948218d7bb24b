/*
 * Counts references on an engine object, which deletes itself when the last one goes, and answers
 * queries for its root interface.
 */
#include "driver/engine/fx_unknown.h"

CFxUnknown::CFxUnknown(IFxUnknown* outer) : outer_(outer ? outer : this) {}

HRESULT CFxUnknown::QueryInterface(REFIID iid, void** result) {
  return NonDelegatingQueryInterface(iid, result);
}

ULONG CFxUnknown::AddRef() { return ++referenceCount_; }

ULONG CFxUnknown::Release() {
  if (--referenceCount_ != 0) return referenceCount_;
  delete this;
  // The object is gone by now, so the answer cannot be read from the member.
  return 0;
}

HRESULT CFxUnknown::NonDelegatingQueryInterface(REFIID iid, void** result) {
  if (!result) return E_INVALIDARG;
  if (IsEqualGUID(iid, IID_IFxUnknown)) return FxAnswerInterface<IFxUnknown>(this, result);
  *result = nullptr;
  return E_NOINTERFACE;
}
