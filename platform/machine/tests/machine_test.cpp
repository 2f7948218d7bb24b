#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/atomic_file.h"
#include "platform/machine/case_path.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/fault_capture.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
  std::vector<std::byte> data;
  if (!sim::ReadWholeFile(path, &data)) return "<unreadable>";
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

size_t EntryCount(const fs::path& folder) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.exists();
  return n;
}

TEST(MachineDirectory, TemporaryMachineHasTheLayoutAndIsRemoved) {
  fs::path root;
  {
    auto machine = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine, nullptr);
    root = machine->Root();
    EXPECT_TRUE(fs::is_directory(machine->RegistryDir()));
    EXPECT_TRUE(fs::is_directory(machine->SystemRoot() / "System32" / "drivers"));
    EXPECT_TRUE(fs::is_directory(machine->ProgramsDir()));
    EXPECT_TRUE(fs::is_directory(machine->UserProfile("alice")));
    EXPECT_EQ(machine->UserProfile("alice"), root / "C" / "Users" / "alice");
  }
  EXPECT_FALSE(fs::exists(root));
}

TEST(MachineDirectory, OpenKeepsWhatIsThere) {
  auto scratch = sim::MachineDirectory::CreateTemporary();
  const fs::path root = scratch->Root() / "pc";
  {
    auto machine = sim::MachineDirectory::Open(root);
    ASSERT_NE(machine, nullptr);
    WriteText(machine->SystemRoot() / "kept.ini", "x");
  }
  auto again = sim::MachineDirectory::Open(root);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ReadText(again->SystemRoot() / "kept.ini"), "x");
}

TEST(MachineDirectory, CurrentMachineIsAFaultWhenUnset) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  sim::SetCurrentMachineDirectory(machine.get());
  EXPECT_EQ(sim::CurrentMachineDirectory(), machine.get());
  machine.reset();  // the current machine is cleared with it
  sim::testing::FaultExpectation faults;
  EXPECT_EQ(sim::CurrentMachineDirectory(), nullptr);
  EXPECT_EQ(faults.Count("machine"), 1u);
}

TEST(AtomicFile, WriteReplacesAndAFailedWriteKeepsTheOldContent) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path file = machine->RegistryDir() / "SYSTEM";
  ASSERT_TRUE(sim::WriteFileAtomic(file, std::string_view("first")));
  ASSERT_TRUE(sim::WriteFileAtomic(file, std::string_view("second")));
  EXPECT_EQ(ReadText(file), "second");

  sim::FailNextAtomicWrites(1);
  EXPECT_FALSE(sim::WriteFileAtomic(file, std::string_view("lost")));
  EXPECT_EQ(ReadText(file), "second");
  EXPECT_EQ(EntryCount(machine->RegistryDir()), 1u);  // no temporary left behind

  EXPECT_TRUE(sim::WriteFileAtomic(file, std::string_view("third")));  // the injection was used up
  EXPECT_EQ(ReadText(file), "third");
}

TEST(AtomicFile, MissingFolderOrFileFails) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  EXPECT_FALSE(sim::WriteFileAtomic(machine->Root() / "nowhere" / "f", std::string_view("x")));
  std::vector<std::byte> data{std::byte{1}};
  EXPECT_FALSE(sim::ReadWholeFile(machine->Root() / "absent", &data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(sim::ReadWholeFile(machine->Root(), &data));  // a folder is not a file
}

TEST(CasePath, ResolvesLikeWindows) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path base = machine->SystemRoot();
  WriteText(base / "System32" / "RVUAC.ini", "ini");
  WriteText(base / "Plain.txt", "a");
  WriteText(base / "plain.txt", "b");

  struct Case {
    std::vector<std::u16string> components;
    sim::PathLookup result;
    fs::path path;  // relative to base; empty when none
  } cases[] = {
      {{u"system32", u"rvuac.INI"}, sim::PathLookup::Found, "System32/RVUAC.ini"},
      {{u"SYSTEM32", u".", u"drivers", u"..", u"RvUac.ini"}, sim::PathLookup::Found, "System32/RVUAC.ini"},
      {{u"plain.txt"}, sim::PathLookup::Found, "plain.txt"},  // exact case wins
      {{u"PLAIN.TXT"}, sim::PathLookup::Found, "Plain.txt"},  // else the first in sorted order
      {{u"system32", u"new.ini"}, sim::PathLookup::NameNotFound, "System32/new.ini"},
      {{u"nowhere", u"new.ini"}, sim::PathLookup::PathNotFound, ""},
      {{u"Plain.txt", u"inside"}, sim::PathLookup::PathNotFound, ""},
      {{u"system32", u"..", u"..", u"escape"}, sim::PathLookup::Escapes, ""},
      {{u".."}, sim::PathLookup::Escapes, ""},
      {{u"a/b"}, sim::PathLookup::InvalidName, ""},
      {{u"system32", u""}, sim::PathLookup::InvalidName, ""},
      {{u"what?"}, sim::PathLookup::InvalidName, ""},
  };
  for (const Case& c : cases) {
    sim::PathResolution r = sim::ResolveCaseInsensitive(base, c.components);
    EXPECT_EQ(r.result, c.result) << c.path;
    if (!c.path.empty()) {
      EXPECT_EQ(r.path, base / c.path);
    }
  }
}

}  // namespace
