/*
 * Keeps a counted, doubly linked chain of pointers, one pool node per pointer. Every insertion
 * ends in InsertBefore and every removal in Unlink, so those two alone keep the end pointers, the
 * neighbour links and the count in step. The items are only carried, never dereferenced or freed.
 */
#include "driver/core/pointer_list.h"

#include <new>

#include "platform/kernel/interlocked.h"

namespace {
constexpr ULONG kNodeTag = sim::PoolTagFromString("Lis");

PointerListNode* NewNode(PVOID item) {
  auto* node =
      static_cast<PointerListNode*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PointerListNode), kNodeTag));
  if (node) *node = {nullptr, nullptr, item};
  return node;
}
}  // namespace

void CPointerList::Clear() {
  while (first_) Unlink(first_);
}

PointerListNode* CPointerList::Append(PVOID item) { return InsertBefore(nullptr, item); }

PointerListNode* CPointerList::InsertBefore(PointerListNode* before, PVOID item) {
  PointerListNode* node = NewNode(item);
  if (!node) return nullptr;
  node->next = before;
  // Must be read before the links below change: a null `before` means the node goes behind the
  // current tail.
  node->previous = before ? before->previous : last_;
  if (node->previous) {
    node->previous->next = node;
  } else {
    first_ = node;
  }
  if (before) {
    before->previous = node;
  } else {
    last_ = node;
  }
  // Only the count changes atomically; the links are plain writes and still need the owner's
  // guard.
  InterlockedIncrement(&count_);
  return node;
}

void CPointerList::Unlink(PointerListNode* node) {
  if (!node) return;
  if (node->previous) {
    node->previous->next = node->next;
  } else {
    first_ = node->next;
  }
  if (node->next) {
    node->next->previous = node->previous;
  } else {
    last_ = node->previous;
  }
  InterlockedDecrement(&count_);
  ExFreePoolWithTag(node, kNodeTag);
}

PVOID CPointerList::PopFirst() {
  if (!first_) return nullptr;
  PVOID item = first_->item;
  // Unlink frees the node, so the item has to be read first.
  Unlink(first_);
  return item;
}

PVOID CPointerList::ItemAt(ULONG position) const {
  if (position >= Count()) return nullptr;
  const PointerListNode* node = first_;
  for (ULONG i = 0; i < position && node; ++i) node = node->next;
  return node ? node->item : nullptr;
}

PVOID CPointerList::Step(const PointerListNode* node, PointerListNode** next) {
  if (!node) {
    if (next) *next = nullptr;
    return nullptr;
  }
  // Because the successor is handed out now, the caller may unlink this node and still continue
  // the walk.
  if (next) *next = node->next;
  return node->item;
}

CPointerList* CPointerList::Create(POOL_TYPE poolType, ULONG tag) {
  void* block = ExAllocatePoolWithTag(poolType, sizeof(CPointerList), tag);
  return block ? new (block) CPointerList() : nullptr;
}

void CPointerList::Destroy(CPointerList* list, ULONG tag) {
  if (!list) return;
  // Create built the object with placement new, so the destructor runs by hand before the block
  // goes back under the same tag.
  list->~CPointerList();
  ExFreePoolWithTag(list, tag);
}
