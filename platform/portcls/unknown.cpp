/*
 * Gives pool-backed objects a reference count that starts at zero and deletes them when a release
 * brings it back there. Without an outer unknown, an object's interface calls go to its own
 * `inner_`, which turns them into the non-delegating calls here. With one, they go to the outer
 * object instead.
 */
#include "platform/portcls/unknown.h"

#include <cstring>

#include "platform/kernel/interlocked.h"

namespace {
constexpr ULONG kDefaultTag = sim::PoolTagFromString("PcUk");
}

void* CUnknown::operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  void* block = ExAllocatePoolWithTag(poolType, size, tag);
  if (block) std::memset(block, 0, size);
  return block;
}

void* CUnknown::operator new(size_t size, POOL_TYPE poolType) noexcept {
  return operator new(size, poolType, kDefaultTag);
}

void CUnknown::operator delete(void* block) noexcept {
  if (block) ExFreePool(block);
}

// The language calls these matching forms only when a constructor throws after its allocation
// succeeded.
void CUnknown::operator delete(void* block, POOL_TYPE, ULONG) noexcept { operator delete(block); }
void CUnknown::operator delete(void* block, POOL_TYPE) noexcept { operator delete(block); }

CUnknown::CUnknown(PUNKNOWN outerUnknown) : inner_(this) {
  // The outer unknown is stored without a reference, so it must outlive the calls passed to it.
  m_pUnknownOuter = outerUnknown ? outerUnknown : &inner_;
}

CUnknown::~CUnknown() = default;

NTSTATUS CUnknown::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (IsEqualGUID(iid, IID_IUnknown)) return PcAnswerInterface(&inner_, object);
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

ULONG CUnknown::NonDelegatingRelease() {
  const LONG count = InterlockedDecrement(&m_lRefCount);
  if (count == 0) {
    m_lRefCount = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

LONG CUnknown::ReferenceCount() const { return m_lRefCount; }
