/*
 * Checks the machine directory's lifetime and lock, the atomic file writes, and the lookup of
 * Windows paths on a host that tells case apart. Each test works in a temporary machine of its
 * own, whose destructor removes what the test wrote, so the tests share no files. The lookup tests
 * first resolve a path so that listings can be kept, then change the folders directly through the
 * file system and resolve again. Several set folder times back an hour, so that a change cannot be
 * told by the modification time alone or meets a folder that looks long settled.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/wstring.h"
#include "platform/machine/atomic_file.h"
#include "platform/machine/case_path.h"
#include "platform/machine/machine_directory.h"
#include "platform/testing/fault_capture.h"
#include "platform/testing/program_run.h"

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A failed read gives a marker instead of an empty string, so it cannot pass for an empty file and
// shows in the failure message.
std::string ReadText(const fs::path& path) {
  std::vector<std::byte> data;
  if (!sim::ReadWholeFile(path, &data)) return "<unreadable>";
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Names that begin with a dot count too, which is how a leftover temporary would show up.
size_t EntryCount(const fs::path& folder) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.exists();
  return n;
}

TEST(MachineDirectory, TemporaryMachineHasTheLayoutAndIsRemoved) {
  // Declared outside the block so that the path outlives the machine and can be checked after its
  // destructor ran.
  fs::path root;
  {
    auto machine = sim::MachineDirectory::CreateTemporary();
    ASSERT_NE(machine, nullptr);
    root = machine->Root();
    EXPECT_TRUE(fs::is_directory(machine->RegistryDir()));
    EXPECT_TRUE(fs::is_directory(machine->SystemRoot() / "System32" / "drivers"));
    EXPECT_TRUE(fs::is_directory(machine->ProgramsDir()));
    // "alice" is not part of the layout; UserProfile makes the folder on request.
    EXPECT_TRUE(fs::is_directory(machine->UserProfile("alice")));
    EXPECT_EQ(machine->UserProfile("alice"), root / "C" / "Users" / "alice");
  }
  // Holds only while the environment does not set RV_KEEP_MACHINE to 1, which makes the destructor
  // leave the folder.
  EXPECT_FALSE(fs::exists(root));
}

TEST(MachineDirectory, OpenKeepsWhatIsThere) {
  auto scratch = sim::MachineDirectory::CreateTemporary();
  // A machine from Open is not removed when it closes, so it sits inside a temporary one that
  // cleans up. `scratch` is declared first and therefore destroyed last.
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
  // The destructor clears the current pointer because it still names this machine; no call with
  // null is needed first.
  machine.reset();  // the current machine is cleared with it
  sim::testing::FaultExpectation faults;
  EXPECT_EQ(sim::CurrentMachineDirectory(), nullptr);
  // The one call above reports one fault; CurrentMachineDirectoryIfAny would report none.
  EXPECT_EQ(faults.Count("machine"), 1u);
}

// One holder at a time; the one that waits in vain learns who holds it.
TEST(MachineDirectory, LockIsHeldByOneAtATime) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  // flock belongs to the open file description, so two objects that each open the lock file shut
  // each other out even within one process.
  auto first = sim::MachineDirectory::Open(machine->Root());
  auto second = sim::MachineDirectory::Open(machine->Root());
  long holder = 0;
  // With no wait the lock is tried once, which is enough as nobody holds it.
  ASSERT_TRUE(first->Lock(std::chrono::milliseconds(0), &holder));
  // Retries for about 100 ms, then reads the holder's id from the file. It closes its own
  // descriptor, so a later Lock on the same object starts afresh.
  EXPECT_FALSE(second->Lock(std::chrono::milliseconds(100), &holder));
  // Both objects live in this process, so the holder is the test itself.
  EXPECT_EQ(holder, long(getpid()));
  // Destroying the holder closes its descriptor, and the next attempt succeeds without waiting.
  first.reset();
  EXPECT_TRUE(second->Lock(std::chrono::milliseconds(0), &holder));
}

TEST(AtomicFile, WriteReplacesAndAFailedWriteKeepsTheOldContent) {
  // Both durabilities must replace and fail alike; they may differ only in when the data reaches
  // the disk.
  for (const sim::Durability durability : {sim::Durability::Synced, sim::Durability::Deferred}) {
    SCOPED_TRACE(durability == sim::Durability::Synced ? "synced" : "deferred");
    auto machine = sim::MachineDirectory::CreateTemporary();
    // The registry folder of a new machine is empty, so the count of 1 further down is this file
    // alone.
    const fs::path file = machine->RegistryDir() / "SYSTEM";
    ASSERT_TRUE(sim::WriteFileAtomic(file, std::string_view("first"), nullptr, durability));
    ASSERT_TRUE(sim::WriteFileAtomic(file, std::string_view("second"), nullptr, durability));
    EXPECT_EQ(ReadText(file), "second");

    // Makes the next write fail and no later one; the third write below shows that the count ran
    // out.
    sim::FailNextAtomicWrites(1);
    EXPECT_FALSE(sim::WriteFileAtomic(file, std::string_view("lost"), nullptr, durability));
    EXPECT_EQ(ReadText(file), "second");
    EXPECT_EQ(EntryCount(machine->RegistryDir()), 1u);  // no temporary left behind

    // the injection was used up
    EXPECT_TRUE(sim::WriteFileAtomic(file, std::string_view("third"), nullptr, durability));
    EXPECT_EQ(ReadText(file), "third");
    EXPECT_TRUE(sim::SyncFile(file));
  }
}

// A write cut off before its rename leaves a temporary; the next run sweeps those of ended processes.
TEST(AtomicFile, TemporariesOfEndedProcessesAreRemoved) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  // The id of a process that has ended, so a temporary carrying it has no writer left.
  const pid_t ended = sim::testing::EndedProcessId();
  ASSERT_GT(ended, 0);
  const fs::path folder = machine->RegistryDir();
  // The id in the name is what tells the two temporaries apart: their contents are the same, and
  // the second carries the id of this running test.
  const std::string stale = ".machine.hive.tmp-" + std::to_string(ended) + "-0";
  const std::string running = ".machine.hive.tmp-" + std::to_string(getpid()) + "-7";
  for (const std::string& name : {stale, running, std::string("machine.hive")}) WriteText(folder / name, "x");
  sim::RemoveStaleAtomicTemporaries(folder);
  EXPECT_FALSE(fs::exists(folder / stale));
  // A temporary of a live process may still be waiting for its rename, so the sweep must leave it.
  EXPECT_TRUE(fs::exists(folder / running));
  EXPECT_TRUE(fs::exists(folder / "machine.hive"));
}

// A pipe (as /dev/null is a device) takes the data and stays what it was: no plain file lands in its place.
TEST(AtomicFile, APipeIsWrittenInPlace) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path pipe = machine->Root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The reader opens first and without blocking: a plain open for reading would wait for a writer,
  // and a writer's open would wait for a reader.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(sim::WriteFileAtomic(pipe, std::string_view("through")));
  char got[16] = {};
  // "through" is 7 bytes, few enough for the pipe to hold until this read, so one thread can do
  // both ends. The zeroed buffer ends the string.
  EXPECT_EQ(::read(reader, got, sizeof got), 7);
  ::close(reader);
  EXPECT_EQ(std::string(got), "through");
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST(AtomicFile, MissingFolderOrFileFails) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  std::string reason;
  // The parent folder is missing and is not created on the way. The reason is the system's text
  // alone, without the path.
  EXPECT_FALSE(sim::WriteFileAtomic(machine->Root() / "nowhere" / "f", std::string_view("x"), &reason));
  EXPECT_EQ(reason, "No such file or directory");
  fs::create_directory(machine->Root() / "taken");
  EXPECT_FALSE(sim::WriteFileAtomic(machine->Root() / "taken", std::string_view("x"), &reason));
  EXPECT_EQ(reason, "Is a directory");
  EXPECT_FALSE(sim::SyncFile(machine->Root() / "absent", &reason));
  EXPECT_EQ(reason, "No such file or directory");
  // C, D and registry make three and "taken" the fourth. A call to Lock would add its file as a
  // fifth.
  EXPECT_EQ(EntryCount(machine->Root()), 4u);  // the layout and the folder, no temporary
  // Starts with one byte so that the check for empty proves the failed read cleared it.
  std::vector<std::byte> data{std::byte{1}};
  EXPECT_FALSE(sim::ReadWholeFile(machine->Root() / "absent", &data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(sim::ReadWholeFile(machine->Root(), &data));  // a folder is not a file
}

TEST(CasePath, ResolvesLikeWindows) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path base = machine->SystemRoot();
  // The names on disk mix their case, so a result spelled like the request instead of the entry
  // would fail.
  WriteText(base / "System32" / "RVUAC.ini", "ini");
  WriteText(base / "Plain.txt", "a");
  // Needs a host that keeps both names apart. "P" (0x50) sorts before "p" (0x70), so PLAIN.TXT,
  // which matches neither exactly, gives Plain.txt.
  WriteText(base / "plain.txt", "b");

  // One lookup and its outcome. For system32, "..", "..", escape the depth goes 1, 0, then above
  // the base, so the result is Escapes whatever the last name is.
  struct Case {
    std::vector<std::u16string> components;
    sim::PathLookup result;
    fs::path path;  // relative to base ("." for base itself); empty when none
    // Checked in every row, so the rows that do not end in Found also require it to stay false.
    bool folder = false;
  } cases[] = {
      {{u"system32", u"rvuac.INI"}, sim::PathLookup::Found, "System32/RVUAC.ini"},
      {{u"SYSTEM32", u"Drivers", u"."}, sim::PathLookup::Found, "System32/drivers", true},
      {{u"SYSTEM32", u"drivers", u".."}, sim::PathLookup::Found, "System32", true},
      {{}, sim::PathLookup::Found, ".", true},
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
    EXPECT_EQ(r.folder, c.folder) << c.path;
    // Rows without a path check only the result and the flag. NameNotFound has one, since callers
    // need the place where a new file would go, with the host's spelling of its folders.
    if (!c.path.empty()) {
      // For the base itself lexically_relative gives ".", hence the "." in the table.
      EXPECT_EQ(r.path.lexically_relative(base), c.path);
    }
  }
}

// Threads share the kept listings: each sees its own file in one shared folder as soon as it made it and
// misses it as soon as it removed it, while the others change the same folder.
TEST(CasePath, ThreadsSeeTheirOwnChangesOfASharedFolder) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path base = machine->SystemRoot();
  fs::create_directories(base / "Shared");
  // Four threads of 50 rounds with two lookups each make 400 checked lookups.
  constexpr int kThreads = 4, kRounds = 50;
  // Counted across the threads and checked once after they are joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it; the rest may be taken by reference as
    // the threads are joined before it goes out of scope.
    threads.emplace_back([&, t] {
      const std::string name = "File" + std::to_string(t) + ".txt";
      // Folder and file are both asked for in another case, so the exact name cannot answer and
      // the listings must: thread 2 makes File2.txt and looks up SHARED, file2.TXT.
      const std::vector<std::u16string> lookup{u"SHARED", sim::Utf8ToUtf16("file" + std::to_string(t) + ".TXT")};
      for (int round = 0; round < kRounds; ++round) {
        WriteText(base / "Shared" / name, "x");
        if (sim::ResolveCaseInsensitive(base, lookup).path != base / "Shared" / name) ++wrong;
        fs::remove(base / "Shared" / name);
        // The shared folder remains, so only the last name may be missing.
        if (sim::ResolveCaseInsensitive(base, lookup).result != sim::PathLookup::NameNotFound) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A kept listing is checked against its folder's own record at every lookup: an entry that comes, and
// another folder put in its place with the same times, are seen at once.
TEST(CasePath, KeptListingsSeeEveryChangeOfTheirFolder) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path base = machine->SystemRoot();
  // Access time and modification time, in the order utimensat takes them.
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  // A folder changed long ago, whose listing is kept.
  const auto age = [&](const fs::path& folder) { ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), anHourAgo, 0), 0); };
  // "BOX" differs in case from the folder on disk, so the base's listing is needed as well as that
  // of Box.
  const auto lookup = [&](const char16_t* name) {
    const std::vector<std::u16string> components{u"BOX", name};
    return sim::ResolveCaseInsensitive(base, components);
  };
  fs::create_directories(base / "Box");
  fs::create_directories(base / "Other");
  WriteText(base / "Box" / "First.txt", "1");
  age(base / "Box");
  // Reads the listing of Box that the following change must make stale.
  ASSERT_EQ(lookup(u"first.txt").path, base / "Box" / "First.txt");
  // A new entry moves the folder's modification time from an hour ago to now.
  WriteText(base / "Box" / "Second.txt", "2");
  EXPECT_EQ(lookup(u"SECOND.TXT").path, base / "Box" / "Second.txt");

  WriteText(base / "Other" / "Third.txt", "3");
  age(base / "Other");
  // Both folders get the same time from the same array, ready for the swap below.
  age(base / "Box");
  // Reads Box again, so that a listing with Second.txt in it precedes the swap.
  ASSERT_EQ(lookup(u"second.txt").result, sim::PathLookup::Found);
  fs::rename(base / "Box", base / "Old");
  fs::rename(base / "Other", base / "Box");
  // The new Box now has the modification time the old one had, so that time cannot tell them
  // apart.
  age(base / "Box");
  EXPECT_EQ(lookup(u"third.txt").path, base / "Box" / "Third.txt");
  // Second.txt went away with the folder now called Old; an answer from the earlier listing would
  // still find it.
  EXPECT_EQ(lookup(u"second.txt").result, sim::PathLookup::NameNotFound);
  fs::remove_all(base / "Box");
  // The missing part is now a folder on the way, so this is PathNotFound and no longer
  // NameNotFound.
  EXPECT_EQ(lookup(u"third.txt").result, sim::PathLookup::PathNotFound);
}

// A link is followed at each lookup: the folder it points to may become a file while the folder holding
// the link stays as it was.
TEST(CasePath, TellsWhetherALinkNamesAFolderAtEachLookup) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path base = machine->SystemRoot();
  // Lies outside `base`, so replacing it later leaves the times of the folder that holds the link
  // untouched.
  const fs::path elsewhere = machine->Root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, base / "Link");
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, base.c_str(), anHourAgo, 0), 0);
  const std::vector<std::u16string> link{u"LINK"};
  sim::PathResolution r = sim::ResolveCaseInsensitive(base, link);
  // The path names the link itself, not the folder it points to.
  ASSERT_EQ(r.path, base / "Link");
  EXPECT_TRUE(r.folder);
  // The target turns from a folder into a file under the same name. The link still resolves, so
  // the result stays Found and only the flag changes.
  fs::remove(elsewhere);
  WriteText(elsewhere, "a file");
  r = sim::ResolveCaseInsensitive(base, link);
  EXPECT_EQ(r.result, sim::PathLookup::Found);
  EXPECT_FALSE(r.folder);
}

// Folders on the way named in their own case are passed on their kept listings; a change of any of them
// still shows at the next lookup: renamed to another case, replaced by another folder or by a file, or
// left by "..".
TEST(CasePath, KeptListingsOnTheWaySeeChangesOfTheirFolders) {
  auto machine = sim::MachineDirectory::CreateTemporary();
  const fs::path base = machine->SystemRoot();
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  // ASSERT_EQ returns from the lambda only: a failure marks the test as failed but does not stop
  // it.
  const auto age = [&](const fs::path& folder) { ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), anHourAgo, 0), 0); };
  // Skips whatever is missing or is a file at that stage. The order is free, as setting a folder's
  // times does not touch its parent's.
  const auto ageAll = [&] {
    for (const fs::path& folder : {base, base / "Deep", base / "Deep" / "Sub", base / "Deep" / "Gone"})
      if (fs::is_directory(folder)) age(folder);
  };
  const auto lookup = [&](std::vector<std::u16string> components) {
    return sim::ResolveCaseInsensitive(base, components);
  };
  const std::vector<std::u16string> first{u"Deep", u"Sub", u"First.txt"};
  fs::create_directories(base / "Deep" / "Sub");
  fs::create_directories(base / "Deep" / "Gone");
  WriteText(base / "Deep" / "Sub" / "First.txt", "1");
  ageAll();
  ASSERT_EQ(lookup(first).path, base / "Deep" / "Sub" / "First.txt");
  // Takes the lookup through Gone and back out, so that its later removal has an earlier answer to
  // contradict.
  ASSERT_EQ(lookup({u"Deep", u"Gone", u"..", u"Sub", u"First.txt"}).result, sim::PathLookup::Found);

  fs::remove(base / "Deep" / "Gone");
  // "Gone" followed by ".." is not simply cancelled out: the folder must exist to be left again.
  EXPECT_EQ(lookup({u"Deep", u"Gone", u"..", u"Sub", u"First.txt"}).result, sim::PathLookup::PathNotFound);

  fs::rename(base / "Deep", base / "DEEP");
  // No entry has the exact name any more, so the one differing in case is taken and the path shows
  // its spelling.
  EXPECT_EQ(lookup(first).path, base / "DEEP" / "Sub" / "First.txt");
  fs::rename(base / "DEEP", base / "Deep");
  // Renaming gave the base a new modification time; ageing again restores the settled state before
  // the next change.
  ageAll();
  ASSERT_EQ(lookup(first).result, sim::PathLookup::Found);

  fs::create_directories(base / "New");
  WriteText(base / "New" / "Second.txt", "2");
  // Sub is swapped for another folder under the same name, and ageing then hides the change from
  // the modification times.
  fs::rename(base / "Deep" / "Sub", base / "Old");
  fs::rename(base / "New", base / "Deep" / "Sub");
  ageAll();
  // Deep and Sub both exist, so only the file name is missing; First.txt now lies in Old.
  EXPECT_EQ(lookup(first).result, sim::PathLookup::NameNotFound);
  EXPECT_EQ(lookup({u"Deep", u"Sub", u"Second.txt"}).path, base / "Deep" / "Sub" / "Second.txt");

  fs::remove_all(base / "Deep");
  // The missing folder is met before the forbidden "?" in the next name, so the answer is
  // PathNotFound and not InvalidName.
  EXPECT_EQ(lookup({u"Deep", u"what?"}).result, sim::PathLookup::PathNotFound);
  // The name exists again, but as a file, which cannot be passed through on the way to Sub.
  WriteText(base / "Deep", "a file");
  age(base);
  EXPECT_EQ(lookup(first).result, sim::PathLookup::PathNotFound);
}

}  // namespace
