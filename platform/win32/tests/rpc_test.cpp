// UUID texts: only the bare 36-character form converts.
#include "platform/win32/rpc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of texts through UuidFromStringW and compares both the status and the resulting
// GUID, then covers the null text separately.
TEST(UuidFromStringTest, OnlyTheBareFormConverts) {
  const GUID expected = {0x3B4D22E7, 0xCC10, 0x4B58, {0xA7, 0x38, 0x44, 0x78, 0xE2, 0x64, 0x47, 0x23}};
  struct Case {
    std::u16string text;
    RPC_STATUS status;
  };
  const Case cases[] = {
      {u"3B4D22E7-CC10-4B58-A738-4478E2644723", RPC_S_OK},
      {u"3b4d22e7-cc10-4b58-a738-4478e2644723", RPC_S_OK},
      {u"{3B4D22E7-CC10-4B58-A738-4478E2644723}", RPC_S_INVALID_STRING_UUID},
      {u" 3B4D22E7-CC10-4B58-A738-4478E2644723", RPC_S_INVALID_STRING_UUID},
      {u"3B4D22E7-CC10-4B58-A738-4478E264472", RPC_S_INVALID_STRING_UUID},
      {u"3B4D22E7-CC10-4B58-A738-4478E264472G", RPC_S_INVALID_STRING_UUID},
      {u"3B4D22E7CCC10-4B58-A738-4478E2644723", RPC_S_INVALID_STRING_UUID},
      {u"", RPC_S_INVALID_STRING_UUID},
  };
  for (const Case& c : cases) {
    std::u16string text = c.text;
    // Starts as a recognisable nonzero value, so the check below shows that a refused text leaves
    // the caller's GUID untouched.
    GUID guid = {1, 2, 3, {4}};
    const GUID before = guid;
    EXPECT_EQ(UuidFromStringW(text.data(), &guid), c.status) << std::string(text.begin(), text.end());
    EXPECT_EQ(guid, c.status == RPC_S_OK ? expected : before);
  }
  // Starts filled in, because null text counts as success and must overwrite the GUID with zeros.
  GUID guid = expected;
  EXPECT_EQ(UuidFromStringW(nullptr, &guid), RPC_S_OK);
  EXPECT_EQ(guid, GUID{});
}

}  // namespace
