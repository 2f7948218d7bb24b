// The DirectSound tests' way to take another interface of an object: the test fails when the object
// does not give it (and the answer is null then).
#pragma once

#include <gtest/gtest.h>

#include "platform/win32/com.h"

namespace dsound_test {

template <class T>
T* QueryAs(IUnknown* object, REFIID iid) {
  void* answer = nullptr;
  EXPECT_EQ(object->QueryInterface(iid, &answer), S_OK);
  return static_cast<T*>(answer);
}

}  // namespace dsound_test
