/*
 * Keeps the reference count and identity of a COM object that may be aggregated: the Outer calls
 * go to the controlling unknown, or to the object's own when none is given, while the
 * NonDelegating calls work on its own count.
 */
#include "asio/unknown_base.h"

std::atomic<long> g_liveObjects{0};


CUnknownBase::CUnknownBase(IUnknown* outer) : outer_(outer ? outer : &ownUnknown_) { ++g_liveObjects; }

CUnknownBase::~CUnknownBase() { --g_liveObjects; }

HRESULT CUnknownBase::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(&ownUnknown_);
    // Counted here and not through outer_, because the pointer handed out is the object's own
    // unknown.
    NonDelegatingAddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknownBase::NonDelegatingAddRef() {
  const long count = ++references_;
  return ULONG(count < 1 ? 1 : count);
}

ULONG CUnknownBase::NonDelegatingRelease() {
  const long count = --references_;
  if (count == 0) {
    references_ = 1;  // a release during destruction cannot delete twice
    delete this;
    return 0;
  }
  return ULONG(count < 1 ? 1 : count);
}

HRESULT CUnknownBase::OuterQueryInterface(REFIID iid, void** object) {
  return outer_->QueryInterface(iid, object);
}

ULONG CUnknownBase::OuterAddRef() { return outer_->AddRef(); }

ULONG CUnknownBase::OuterRelease() { return outer_->Release(); }
