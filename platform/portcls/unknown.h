// The COM-style object base of port-class and of the drivers built on it: IUnknown, the non-delegating
// unknown of an object that may be aggregated (its outer unknown, PUNKNOWN outer, gets every call of its
// interfaces), and CUnknown, the reference-counted base that implements it.
//
// Objects derived from CUnknown come from the executive pool, zero-filled, with their own tag:
//   auto* miniport = new (NonPagedPool, sim::PoolTagFromString("TOPO")) CMyMiniport(outer);  // null: no pool
// The last release deletes the object and returns its block to the pool, which poisons it, so a released
// object used again shows at once.
#pragma once

#include <cstddef>

#include "platform/base/guid.h"
#include "platform/base/status.h"
#include "platform/base/types.h"
#include "platform/kernel/pool.h"

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Query, add reference, release. Queries answer an NTSTATUS (STATUS_INVALID_PARAMETER and a null result
// for an interface the object lacks); a found interface carries a new reference.
struct IUnknown {
  virtual NTSTATUS QueryInterface(REFIID iid, PVOID* object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go through Release
};
using PUNKNOWN = IUnknown*;

struct INonDelegatingUnknown {
  virtual NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNONDELEGATINGUNKNOWN = INonDelegatingUnknown*;

class CUnknown : public INonDelegatingUnknown {
 public:
  // Zero-filled pool blocks; null when the pool fails (the constructor then does not run).
  static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
  static void* operator new(size_t size, POOL_TYPE poolType) noexcept;  // tag "PcUk"
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, POOL_TYPE poolType, ULONG tag) noexcept;
  static void operator delete(void* block, POOL_TYPE poolType) noexcept;

  // `outerUnknown` null: the object is its own outer unknown (not aggregated).
  explicit CUnknown(PUNKNOWN outerUnknown);
  // Slot 3 of the non-delegating table: the deleting destructor.
  virtual ~CUnknown();
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // Answers IID_IUnknown with the non-delegating unknown; a derived object adds its interfaces and passes
  // anything else here. Anything else: STATUS_INVALID_PARAMETER and a null result.
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;
  // Atomic. The count starts at 0.
  ULONG NonDelegatingAddRef() override;
  // Atomic. At zero the count is set back to 1, so that releases made while the object is destroyed cannot
  // destroy it again, and the object is deleted.
  ULONG NonDelegatingRelease() override;

  PUNKNOWN GetOuterUnknown() const { return m_pUnknownOuter; }
  // The non-delegating unknown as an IUnknown: what a creation routine hands out for an aggregated object.
  PUNKNOWN NonDelegatingUnknown() { return &inner_; }
  LONG ReferenceCount() const;

 protected:
  volatile LONG m_lRefCount = 0;
  PUNKNOWN m_pUnknownOuter;

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(CUnknown* owner) : owner_(owner) {}
    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
      return owner_->NonDelegatingQueryInterface(iid, object);
    }
    ULONG AddRef() override { return owner_->NonDelegatingAddRef(); }
    ULONG Release() override { return owner_->NonDelegatingRelease(); }

   private:
    CUnknown* owner_;
  };
  Inner inner_;
};

// The three IUnknown methods of an object's interfaces, passed to its outer unknown, and the declaration of
// its NonDelegatingQueryInterface. For a class that derives from CUnknown and from its interfaces.
#define DECLARE_STD_UNKNOWN()                                               \
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override; \
  NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {             \
    return GetOuterUnknown()->QueryInterface(iid, object);                  \
  }                                                                         \
  ULONG AddRef() override { return GetOuterUnknown()->AddRef(); }           \
  ULONG Release() override { return GetOuterUnknown()->Release(); }

// Hands out `interfacePointer` with a reference, as a successful query does.
template <class Interface>
NTSTATUS PcAnswerInterface(Interface* interfacePointer, PVOID* object) {
  interfacePointer->AddRef();
  *object = interfacePointer;
  return STATUS_SUCCESS;
}
