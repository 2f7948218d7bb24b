/*
 * Keeps the live global blocks in one map from handle to Block, guarded by one mutex. GlobalAlloc
 * adds an entry, the other calls find it again by its handle, and GlobalFree erases it, which
 * releases the memory.
 */
#include "platform/win32/global_memory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/error.h"

namespace {

struct Block {
  std::unique_ptr<BYTE[]> data;
  SIZE_T size;
  bool moveable;
  LONG locks;
};

struct Blocks {
  std::mutex lock;
  std::map<ULONG_PTR, Block> live;  // by handle
  ULONG_PTR nextHandle = 0x00A00010;
};

Blocks& TheBlocks() {
  static Blocks* blocks = new Blocks();
  return *blocks;
}

// The caller must hold blocks.lock, and may use the pointer only while it does. Sets the last
// error for a handle that is not live.
Block* Find(Blocks& blocks, HGLOBAL memory) {
  auto it = blocks.live.find(reinterpret_cast<ULONG_PTR>(memory));
  if (it == blocks.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[bytes ? bytes : 1]);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & GMEM_ZEROINIT) std::memset(data.get(), 0, bytes);
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  const bool moveable = flags & GMEM_MOVEABLE;
  ULONG_PTR handle;
  if (moveable) {
    handle = blocks.nextHandle;
    // The counter only moves forward, so a freed moveable handle is not soon given to another
    // block.
    blocks.nextHandle += 8;
  } else {
    // Read before `data` is moved into the map; the move hands over ownership and leaves the
    // address as it is.
    handle = reinterpret_cast<ULONG_PTR>(data.get());
  }
  blocks.live[handle] = Block{std::move(data), bytes, moveable, 0};
  return reinterpret_cast<HGLOBAL>(handle);
}

LPVOID GlobalLock(HGLOBAL memory) {
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  Block* block = Find(blocks, memory);
  if (!block) return nullptr;
  // A fixed block is not counted, so GlobalUnlock answers FALSE for it.
  if (block->moveable) block->locks++;
  return block->data.get();
}

BOOL GlobalUnlock(HGLOBAL memory) {
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  Block* block = Find(blocks, memory);
  if (!block) return FALSE;
  if (block->locks > 0) block->locks--;
  // FALSE can mean "now unlocked" or "no such block"; the last error tells them apart. After two
  // locks the first unlock answers TRUE, the second FALSE with ERROR_SUCCESS.
  SetLastError(ERROR_SUCCESS);
  return block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  Block* block = Find(blocks, memory);
  // The size asked for: a block of 0 bytes answers 0, though one byte was allocated for it.
  return block ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  if (!Find(blocks, memory)) return memory;
  blocks.live.erase(reinterpret_cast<ULONG_PTR>(memory));
  return nullptr;
}

namespace sim {

size_t GlobalBlockCount() {
  Blocks& blocks = TheBlocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  return blocks.live.size();
}

}  // namespace sim
