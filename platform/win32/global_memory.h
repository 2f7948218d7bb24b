// Global memory blocks, as the clipboard takes them. A moveable block is a handle that GlobalLock turns
// into its address; a fixed block's handle is its address.
#pragma once

#include "platform/base/types.h"

struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null with ERROR_INVALID_HANDLE for a handle that is no live block.
LPVOID GlobalLock(HGLOBAL memory);
// TRUE while the block stays locked.
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Null on success; the handle itself (ERROR_INVALID_HANDLE) for no live block.
HGLOBAL GlobalFree(HGLOBAL memory);

namespace sim {
// Live global blocks (for leak checks).
size_t GlobalBlockCount();
}  // namespace sim
