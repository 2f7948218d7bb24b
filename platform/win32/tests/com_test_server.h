// The interface of the test's in-process server (com_test_server.cpp).
#pragma once

#include "platform/win32/com.h"

// {5C1E6A2B-7D44-4F0E-9B21-3A8E0C6D1F57}
inline constexpr CLSID CLSID_TestAdder = {
    0x5C1E6A2B, 0x7D44, 0x4F0E, {0x9B, 0x21, 0x3A, 0x8E, 0x0C, 0x6D, 0x1F, 0x57}};
// {A3F0B1C2-54D6-4E7A-8C9B-0D1E2F3A4B5C}
inline constexpr IID IID_ITestAdder = {
    0xA3F0B1C2, 0x54D6, 0x4E7A, {0x8C, 0x9B, 0x0D, 0x1E, 0x2F, 0x3A, 0x4B, 0x5C}};

struct ITestAdder : IUnknown {
  virtual int Add(int a, int b) = 0;

 protected:
  ~ITestAdder() = default;
};
