// The engine family's COM-like base: the root interface every engine interface starts with, the
// reference-counted non-delegating unknown of every engine object, and the forwarders an object's
// interfaces use to reach its outer unknown.
#pragma once

#include "driver/engine/fx_alloc.h"
#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"

// The published IUnknown identifier {00000000-0000-0000-C000-000000000046}.
inline constexpr IID IID_IFxUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Query, add reference, release: the first three operations of every interface of the engine family.
class IFxUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** result) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IFxUnknown() = default;  // objects go through Release, never through an interface pointer
};

// The non-delegating unknown of an engine object. The count starts at 0; the last Release deletes the
// object, whose block goes back through FxFree. Reference counts are plain counters: callers serialise
// AddRef and Release on one object.
class CFxUnknown : public IFxUnknown {
 public:
  FX_ALLOCATED_CLASS

  // `outer` null makes the object its own outer unknown.
  explicit CFxUnknown(IFxUnknown* outer);
  virtual ~CFxUnknown() = default;
  CFxUnknown(const CFxUnknown&) = delete;
  CFxUnknown& operator=(const CFxUnknown&) = delete;

  HRESULT QueryInterface(REFIID iid, void** result) final;
  ULONG AddRef() final;
  ULONG Release() final;

  IFxUnknown* OuterUnknown() const { return outer_; }
  ULONG ReferenceCount() const { return referenceCount_; }

 protected:
  // Answers IUnknown with the object itself; a derived object adds its interfaces. Whatever is answered
  // gets a reference; nothing found sets *result to null and gives E_NOINTERFACE.
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** result);

 private:
  ULONG referenceCount_ = 0;
  IFxUnknown* outer_;
};

// Hands out `object` through *result with a reference, as every query of the family does.
template <class Interface>
HRESULT FxAnswerInterface(Interface* object, void** result) {
  object->AddRef();
  *result = object;
  return S_OK;
}

// The three forwarders that begin every interface table of an engine object: they pass the call to
// the owner's outer unknown. `Owner` derives from this class and from CFxUnknown.
template <class Owner, class Interface>
class CFxForwardingInterface : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** result) override { return Outer()->QueryInterface(iid, result); }
  ULONG AddRef() override { return Outer()->AddRef(); }
  ULONG Release() override { return Outer()->Release(); }

 protected:
  ~CFxForwardingInterface() = default;
  Owner& Self() { return static_cast<Owner&>(*this); }

 private:
  IFxUnknown* Outer() { return static_cast<Owner*>(this)->OuterUnknown(); }
};
