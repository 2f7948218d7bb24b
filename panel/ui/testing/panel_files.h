// Test fixture: a fresh machine with one user process, and files written to its drive C: for the markup
// library to read.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/wstring.h"
#include "platform/win32/tests/user_machine_test.h"

namespace panel_testing {

class PanelFilesTest : public sim::testing::UserMachineTest {
 protected:
  // Writes `bytes` to the drive path "C:\<relative>" (relative with backslashes) and returns that path.
  std::u16string Put(const std::string& relative, const std::string& bytes) {
    std::string hostRelative = relative;
    for (char& c : hostRelative) {
      if (c == '\\') c = '/';
    }
    const std::filesystem::path host = machine_->Root() / "C" / hostRelative;
    std::filesystem::create_directories(host.parent_path());
    // A new file rather than a truncated one: the host's file system flushes a rewritten file on close.
    std::filesystem::remove(host);
    std::ofstream(host, std::ios::binary) << bytes;
    return u"C:\\" + sim::Utf8ToUtf16(relative);
  }
};

}  // namespace panel_testing
