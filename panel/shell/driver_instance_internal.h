// What the driver instance's own files share: the answer bound, the number sizes and the DirectX worker's
// state.
#pragma once

#include <string>

#include "panel/shell/driver_instance.h"

// Answers end here, whatever the DLL wrote: the last unit of a 1024-byte buffer is always a terminator.
constexpr int kAnswerUnits = kPropertyBufferBytes / 2;

// A size of 0 means 4 bytes for the number types.
inline int EffectiveSize(int type, int size) {
  return size == 0 && type >= kValueInteger && type <= kValueFloat ? 4 : size;
}

struct CDriverInstance::DirectXState {
  CCritSec lock;
  std::u16string text;
  PropertyControlFn propertyControl = nullptr;
  HANDLE thread = nullptr;
};
