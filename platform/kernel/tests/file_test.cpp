/*
 * Checks opening, reading and querying files through the Zw calls against a temporary machine
 * directory that the fixture creates for each test. Open and ReadByte wrap the long native calls,
 * and the tests compare the returned status codes, byte counts and positions. The current machine
 * directory and the injected read failures are global state, so TearDown resets both before the
 * directory object is destroyed.
 */
#include "platform/kernel/file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/base/wstring.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/rtl_string.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/fault_capture.h"

namespace {

class File : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine_, nullptr);
    sim::SetCurrentMachineDirectory(machine_.get());
    // The name is in mixed case so that opening it in upper or lower case tests the lookup. Binary
    // mode keeps the line ending as written, which makes the file 9 + 2 = 11 bytes long.
    std::ofstream(machine_->SystemRoot() / "RvUac.Ini", std::ios::binary) << "[VERSION]\r\n";
  }
  void TearDown() override {
    sim::FileResetInjection();
    // Only a raw pointer was registered, so it is withdrawn while machine_ still owns the
    // directory.
    sim::SetCurrentMachineDirectory(nullptr);
  }

  // Opens as the drivers do: read-only, shared read, an existing file, synchronous I/O.
  static NTSTATUS Open(const WCHAR* path, HANDLE* handle, ULONG disposition = FILE_OPEN) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attrs;
    InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    return ZwCreateFile(handle, GENERIC_READ | SYNCHRONIZE, &attrs, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ, disposition, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  }

  // Passes the offset explicitly instead of relying on the file position. The count is stored on
  // failure too, which lets a test check that a read at the end delivered nothing.
  static NTSTATUS ReadByte(HANDLE handle, LONGLONG offset, char* byte, ULONG_PTR* got) {
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER position;
    position.QuadPart = offset;
    NTSTATUS status = ZwReadFile(handle, nullptr, nullptr, nullptr, &iosb, byte, 1, &position, nullptr);
    *got = iosb.Information;
    return status;
  }

  std::unique_ptr<sim::MachineDirectory> machine_;
};

TEST_F(File, ReadsOneByteAtATimeToTheEnd) {
  HANDLE handle = nullptr;
  ASSERT_EQ(Open(u"\\SystemRoot\\RVUAC.INI", &handle), STATUS_SUCCESS);
  std::string text;
  char byte;
  ULONG_PTR got = 0;
  NTSTATUS status;
  // The length of the text read so far is also the next offset: after "[V" it is 2, so the third
  // byte is read next.
  while ((status = ReadByte(handle, static_cast<LONGLONG>(text.size()), &byte, &got)) == STATUS_SUCCESS) {
    ASSERT_EQ(got, 1u);
    text += byte;
  }
  EXPECT_EQ(status, STATUS_END_OF_FILE);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(text, "[VERSION]\r\n");

  IO_STATUS_BLOCK iosb{};
  FILE_STANDARD_INFORMATION standard{};
  ASSERT_EQ(ZwQueryInformationFile(handle, &iosb, &standard, sizeof standard, FileStandardInformation),
            STATUS_SUCCESS);
  EXPECT_EQ(standard.EndOfFile.QuadPart, 11);
  EXPECT_EQ(iosb.Information, sizeof standard);
  FILE_POSITION_INFORMATION position{};
  ASSERT_EQ(ZwQueryInformationFile(handle, &iosb, &position, sizeof position, FilePositionInformation),
            STATUS_SUCCESS);
  // The last successful read was at offset 10 and left the position at 11; the failed read at the
  // end did not move it.
  EXPECT_EQ(position.CurrentByteOffset.QuadPart, 11);
  // A buffer one byte too short must be refused rather than partly filled.
  EXPECT_EQ(ZwQueryInformationFile(handle, &iosb, &position, sizeof position - 1, FilePositionInformation),
            STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST_F(File, OpenResolvesPathsAsWindowsDoes) {
  // Two levels up from DRIVERS is the Windows folder again, so that path opens, while climbing
  // above \SystemRoot is invalid. A missing last component gives a name error, a missing folder
  // before it a path error.
  struct Case {
    const WCHAR* path;
    NTSTATUS expected;
  } cases[] = {
      {u"\\systemroot\\rvuac.ini", STATUS_SUCCESS},
      {u"\\??\\c:\\windows\\System32\\DRIVERS\\..\\..\\RVUAC.INI", STATUS_SUCCESS},
      {u"\\SystemRoot\\missing.ini", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\SystemRoot\\NoFolder\\RVUAC.INI", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\SystemRoot\\..\\registry\\SYSTEM", STATUS_OBJECT_PATH_INVALID},
      {u"\\SystemRoot\\System32\\..\\..\\..\\etc\\passwd", STATUS_OBJECT_PATH_INVALID},
      {u"\\Device\\Somewhere\\RVUAC.INI", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"RVUAC.INI", STATUS_OBJECT_NAME_INVALID},
      {u"\\SystemRoot\\System32", STATUS_NOT_SUPPORTED},  // a folder
  };
  for (const Case& c : cases) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(c.path, &handle), c.expected) << sim::Utf16ToUtf8(c.path);
    if (handle) ZwClose(handle);
  }
  HANDLE handle = nullptr;
  EXPECT_EQ(Open(u"\\SystemRoot\\RVUAC.INI", &handle, FILE_CREATE), STATUS_NOT_SUPPORTED);
  // Open asks only for GENERIC_READ, which is why a disposition that truncates an existing file is
  // denied.
  EXPECT_EQ(Open(u"\\SystemRoot\\RVUAC.INI", &handle, FILE_OVERWRITE_IF), STATUS_ACCESS_DENIED)
      << "cutting a file needs write access";
}

TEST_F(File, InjectedReadFailuresHitOnlyTheirFile) {
  std::ofstream(machine_->SystemRoot() / "other.ini", std::ios::binary) << "x";
  HANDLE ini = nullptr, other = nullptr;
  ASSERT_EQ(Open(u"\\SystemRoot\\RVUAC.INI", &ini), STATUS_SUCCESS);
  ASSERT_EQ(Open(u"\\SystemRoot\\other.ini", &other), STATUS_SUCCESS);
  char byte;
  ULONG_PTR got;
  // Set after both files are open, so the failure has to act on existing handles and match the
  // name without regard to case.
  sim::FileFailReads(u"rvuac.ini", STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(ReadByte(ini, 0, &byte, &got), STATUS_IO_DEVICE_ERROR);
  EXPECT_EQ(ReadByte(other, 0, &byte, &got), STATUS_SUCCESS);
  // Passing STATUS_SUCCESS lifts the failure for that file.
  sim::FileFailReads(u"rvuac.ini", STATUS_SUCCESS);
  EXPECT_EQ(ReadByte(ini, 0, &byte, &got), STATUS_SUCCESS);
  ZwClose(ini);
  ZwClose(other);
}

TEST_F(File, OpeningAtDispatchLevelIsAnIrqlFault) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  sim::testing::FaultExpectation faults;
  HANDLE handle = nullptr;
  // An EXPECT rather than an ASSERT, so that a failure here still reaches KeLowerIrql and the
  // raised level does not carry over into other tests.
  EXPECT_NE(Open(u"\\SystemRoot\\RVUAC.INI", &handle), STATUS_SUCCESS);
  EXPECT_EQ(faults.Count("irql"), 1u);
  KeLowerIrql(old);
}

}  // namespace
