/*
 * Turns system error codes into text and keeps the local heap whose blocks can carry that text.
 * FormatMessageW and FormatMessageA share one template, which looks the code up with
 * SystemMessage, adds the line end and writes into the caller's buffer or into a new LocalAlloc
 * block. LocalAlloc records each block in a locked set; LocalFree takes it out again, which is how
 * it tells foreign pointers and second frees from live blocks.
 */
#include "platform/win32/format_message.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/base/fault.h"
#include "platform/base/wstring.h"
#include "platform/win32/error.h"

namespace {

struct Text {
  DWORD code;
  std::string_view text;
};

// Our own wording, one line each.
constexpr Text kTexts[] = {
    {0, "The operation succeeded."},
    {1, "The function is not valid for this object."},
    {2, "No file of that name was found."},
    {3, "A folder on the path does not exist."},
    {5, "Access to the object was refused."},
    {6, "The handle does not name an open object."},
    {8, "Not enough memory is left to finish this."},
    {18, "No more files match."},
    {29, "Writing to the device failed."},
    {30, "Reading from the device failed."},
    {32, "Another process holds the file open in a way that excludes this access."},
    {50, "This request is not supported."},
    {53, "The network path was not found."},
    {80, "A file of that name exists already."},
    {87, "A parameter is not valid."},
    {112, "The disk has no room left for this."},
    {120, "This call is not available on this system."},
    {122, "The buffer given is too small for the answer."},
    {123, "The name holds characters a file name may not have."},
    {126, "The module could not be found."},
    {127, "The procedure could not be found in the module."},
    {131, "The file position would lie before the start of the file."},
    {145, "The folder is not empty."},
    {183, "An object of that name exists already."},
    {193, "The file is not a program that this system can run."},
    {234, "More data is there than the buffer holds."},
    {259, "There are no more items."},
    {267, "The name is not a folder."},
    {1114, "The module's start-up routine failed."},
    {1223, "The user cancelled the operation."},
};

struct LocalHeap {
  std::mutex lock;
  std::set<void*> blocks;
};

// Made on first use and not destroyed, so blocks can still be freed while other static objects are
// torn down at exit.
LocalHeap& TheHeap() {
  static LocalHeap* heap = new LocalHeap();
  return *heap;
}

template <typename Char>
DWORD Format(DWORD flags, DWORD messageId, Char* buffer, DWORD size) {
  // FORMAT_MESSAGE_FROM_SYSTEM is required, and is refused too when combined with a string or
  // module source.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string_view found = sim::SystemMessage(messageId);
  if (found.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  std::string line(found);
  line += "\r\n";
  const DWORD length = static_cast<DWORD>(line.size());
  Char* out = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // `size` is a minimum here. "No more files match." is 20 characters, 22 with the line end and
    // 23 with the terminator: size 10 allocates 23 characters, size 64 allocates 64. Without the
    // allocate flag, a size below 23 fails.
    const SIZE_T chars = std::max<SIZE_T>(size, length + 1);
    out = static_cast<Char*>(LocalAlloc(LPTR, chars * sizeof(Char)));
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<Char**>(buffer) = out;
  } else if (size < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Widening character by character is enough because the texts in kTexts are plain ASCII; other
  // text there would need a real conversion.
  for (DWORD i = 0; i < length; ++i) out[i] = static_cast<Char>(line[i]);
  out[length] = 0;
  SetLastError(ERROR_SUCCESS);
  return length;
}

}  // namespace

// The unnamed parameters (source, language, arguments) have no effect: the texts come from one
// table and hold no inserts.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, va_list*) {
  return Format(flags, messageId, buffer, size);
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
  return Format(flags, messageId, buffer, size);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A request for 0 bytes gets 1, because malloc(0) may answer null, which would look like a lack
  // of memory.
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LocalHeap& heap = TheHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  heap.blocks.insert(block);
  return block;
}

HLOCAL LocalFree(HLOCAL memory) {
  if (!memory) return nullptr;
  {
    LocalHeap& heap = TheHeap();
    std::lock_guard<std::mutex> guard(heap.lock);
    // The block leaves the set before it is freed. In the other order another thread could be
    // given the same address by LocalAlloc, and this erase would then remove the new block's
    // record.
    if (!heap.blocks.erase(memory)) {
      sim::ReportFault("win32", "LocalFree of a block that LocalAlloc did not give");
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
  }
  std::free(memory);
  return nullptr;
}

namespace sim {

std::string_view SystemMessage(DWORD code) {
  // The view returned points at a string literal, so it stays valid and the caller frees nothing.
  for (const Text& text : kTexts)
    if (text.code == code) return text.text;
  return {};
}

std::string SystemErrorText(DWORD code) {
  const std::string number = "error " + std::to_string(code);
  const std::string_view text = SystemMessage(code);
  return text.empty() ? number : std::string(text) + " (" + number + ")";
}

size_t LocalBlockCount() {
  LocalHeap& heap = TheHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  return heap.blocks.size();
}

}  // namespace sim
