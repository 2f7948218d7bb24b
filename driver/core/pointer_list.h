// The driver's counted doubly linked list of pointers. Nodes come from non-paged pool (tag "Lis"); the list
// takes no lock of its own, its owner guards it.
#pragma once

#include "platform/base/types.h"
#include "platform/kernel/pool.h"

struct PointerListNode {
  PointerListNode* next;
  PointerListNode* previous;
  PVOID item;
};
static_assert(sizeof(PointerListNode) == 24);

class CPointerList {
 public:
  // The list head itself lives where its owner puts it (the owners allocate heads from pool).
  CPointerList() = default;
  // Frees the nodes that are left; the items are the owner's.
  ~CPointerList() { Clear(); }
  CPointerList(const CPointerList&) = delete;
  CPointerList& operator=(const CPointerList&) = delete;

  // Frees every node.
  void Clear();
  // Null, and the list unchanged, when the pool is exhausted.
  PointerListNode* Append(PVOID item);
  // Inserts before `before` (at the end when it is null); null when the pool is exhausted.
  PointerListNode* InsertBefore(PointerListNode* before, PVOID item);
  // Takes the node out and frees it.
  void Unlink(PointerListNode* node);
  // Null on an empty list.
  PVOID PopFirst();
  // Walks from the first node; null at or past the count.
  PVOID ItemAt(ULONG position) const;
  // One walk step: the node's item, and the next node in *next (null after the last).
  static PVOID Step(const PointerListNode* node, PointerListNode** next);

  PointerListNode* First() const { return first_; }
  ULONG Count() const { return static_cast<ULONG>(count_); }
  bool IsEmpty() const { return count_ == 0; }

  // List heads are pool blocks of their owner's tag, zero-filled.
  static CPointerList* Create(POOL_TYPE poolType, ULONG tag);
  static void Destroy(CPointerList* list, ULONG tag);

 private:
  PointerListNode* first_ = nullptr;
  PointerListNode* last_ = nullptr;
  volatile LONG count_ = 0;
};
