// Seeded byte mutations of a valid profile: each either loads or reports the load message, and what loads
// saves to a text that reads back and saves to the same bytes (checked on every eighth).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "panel/profiles/profile_parser.h"
#include "panel/profiles/tests/profile_files.h"
#include "panel/ui/testing/hostile_xml.h"

namespace {

using profiles_testing::ProfileFilesTest;
using profiles_testing::RecordingListener;
using profiles_testing::TestData;

std::string Mutate(std::string bytes, std::mt19937& random) {
  const char interesting[] = "<>/=\"&; \t\n\r!?-x\xC3\xBC\xEF\xBB\xBF";
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits && !bytes.empty(); ++i) {
    const size_t at = random() % bytes.size();
    const char byte = random() % 2 ? static_cast<char>(random()) : interesting[random() % (sizeof interesting - 1)];
    switch (random() % 4) {
      case 0:
        bytes[at] = byte;
        break;
      case 1:
        bytes.erase(at, 1 + random() % 8);
        break;
      case 2:
        bytes.insert(at, 1, byte);
        break;
      default:
        bytes.insert(at, bytes.substr(random() % bytes.size(), 1 + random() % 40));
        break;
    }
  }
  return bytes;
}

class ProfileFuzzTest : public ProfileFilesTest {};

TEST_F(ProfileFuzzTest, MutatedProfilesLoadOrReportTheLoadMessage) {
  const std::string valid = TestData("user_profile.profile");
  ASSERT_FALSE(valid.empty());
  std::mt19937 random(20261219);
  int loaded = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string bytes = Mutate(valid, random);
    RecordingListener listener;
    CProfileParser parser(&listener);
    const std::u16string path = Put("fuzz.profile", bytes);
    if (parser.Parse(path) == 0) {
      ASSERT_EQ(listener.errors.size(), 1u) << round;
      EXPECT_TRUE(listener.errors[0] == u"Fail to load profile file( C:\\fuzz.profile )" ||
                  listener.errors[0] == u"Profile file root node is invalid")
          << round;
      EXPECT_EQ(listener.Count("create"), 0) << round;
      continue;
    }
    // Saves flush to the host's disk: a share of the loaded ones is enough for the round trip.
    if (++loaded % 8 != 0) continue;
    ASSERT_EQ(parser.Save(u"C:\\once.xml", listener.root), 1) << round;
    RecordingListener again;
    CProfileParser reader(&again);
    ASSERT_EQ(reader.Parse(u"C:\\once.xml"), 1) << round;
    ASSERT_EQ(reader.Save(u"C:\\twice.xml", again.root), 1) << round;
    ASSERT_EQ(Read(u"C:\\twice.xml"), Read(u"C:\\once.xml")) << round;
  }
  // Both outcomes occur often enough for the run to mean something.
  EXPECT_GT(loaded, 300);
  EXPECT_LT(loaded, 2700);
}

// Hostile profiles (huge attributes, deep nesting, other encodings, NULs): loaded, or refused with the
// load message and nothing made.
TEST_F(ProfileFuzzTest, HostileProfilesLoadOrReportTheLoadMessage) {
  const std::string valid = TestData("user_profile.profile");
  ASSERT_FALSE(valid.empty());
  std::mt19937 random(99);
  int loaded = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = valid;
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits)
      bytes = panel_testing::HostileEdit(std::move(bytes), random);
    if (random() % 2) bytes = Mutate(std::move(bytes), random);
    RecordingListener listener;
    CProfileParser parser(&listener);
    const std::u16string path = Put("fuzz.profile", bytes);
    if (parser.Parse(path) != 0) {
      ++loaded;
      continue;
    }
    ASSERT_EQ(listener.errors.size(), 1u) << round;
    EXPECT_TRUE(listener.errors[0] == u"Fail to load profile file( C:\\fuzz.profile )" ||
                listener.errors[0] == u"Profile file root node is invalid")
        << round;
    EXPECT_EQ(listener.Count("create"), 0) << round;
  }
  EXPECT_GT(loaded, 50);
  EXPECT_LT(loaded, 1450);
}

}  // namespace
