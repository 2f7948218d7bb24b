// The stale checks' read of one key live and from the property cache, over the programmed driver instance.
#include "panel/handlers/live_and_cached.h"

#include <gtest/gtest.h>

#include <optional>

#include "panel/shell/tests/fake_driver_instance.h"

namespace {

// Each test sets up a fake driver, reads the same key through ReadLiveAndCached and checks the
// live value, the cached value and what Differs() says of the pair. Program() turns a Case into
// driver state for the tests that need both sides, and its order counts: the write that fills the
// cache also sets the live value, so the live side has to be set or failed afterwards.
constexpr int kSpeaker = 1;
constexpr int kHeadPhone = 7;
constexpr char16_t kKey[] = u"SomeSwitch";

// What the driver holds live and what its cache holds; nullopt: the read fails or nothing is cached.
struct Case {
  const char* what;
  std::optional<int32_t> live;
  std::optional<int32_t> cached;
  int32_t expectedLive;
  int32_t expectedCached;
  bool differs;
};

void Program(shell_test::FakeDriverInstance& driver, int code, const Case& c) {
  // A write lands in both; a later live change leaves the cache behind.
  if (c.cached) {
    const int32_t value = *c.cached;
    driver.SetPropertyOnEndpoint(code, kKey, &value, kValueSwitch, 4, nullptr, 0, 0);
  }
  // Has to follow the write above. For live 4 over cached 3, the write leaves 3 in both places and
  // Set then moves only the live side to 4.
  if (c.live) driver.Set(code, kKey, *c.live);
  else driver.FailReads(code, kKey);
}

TEST(LiveAndCached, ComparesTheLiveValueWithTheCachedOneAndCountsFailedReadsAsZero) {
  const Case cases[] = {
      {"both the same", 3, 3, 3, 3, false},
      {"live moved on", 4, 3, 4, 3, true},
      {"live read fails, something cached", std::nullopt, 5, 0, 5, true},
      {"live read fails, zero cached", std::nullopt, 0, 0, 0, false},
      {"nothing cached, live zero", 0, std::nullopt, 0, 0, false},
      {"nothing cached, live set", 2, std::nullopt, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new driver for each row, so a failing read or a cached value cannot carry over into the
    // next one.
    shell_test::FakeDriverInstance driver;
    Program(driver, kSpeaker, c);
    const auto read = ReadLiveAndCached<int32_t>(&driver, kKey, kValueSwitch, 4);
    EXPECT_EQ(read.live, c.expectedLive);
    EXPECT_EQ(read.cached, c.expectedCached);
    EXPECT_EQ(read.Differs(), c.differs);
  }
}

TEST(LiveAndCached, NeitherReadIsRemembered) {
  shell_test::FakeDriverInstance driver;
  driver.Set(kSpeaker, kKey, 6);
  // The key is live at 6 but was never written, so the cache side counts as 0. Had this first read
  // stored its 6, the second call would find both sides equal.
  EXPECT_TRUE(ReadLiveAndCached<int32_t>(&driver, kKey, kValueSwitch, 4).Differs());
  EXPECT_TRUE(ReadLiveAndCached<int32_t>(&driver, kKey, kValueSwitch, 4).Differs());
}

TEST(LiveAndCached, ReadsTheEndpointItIsTold) {
  shell_test::FakeDriverInstance driver;
  // Makes code 7 the default render endpoint, so the DefaultRender read below must find 8 and 2,
  // while the calls without that argument stay on the speaker's 1 and 1.
  driver.SetDefaults(u"HeadPhone", u"MicIn");
  Program(driver, kSpeaker, {"current", 1, 1, 1, 1, false});
  Program(driver, kHeadPhone, {"default render", 8, 2, 8, 2, true});
  const auto current = ReadLiveAndCached<int32_t>(&driver, kKey, kValueSwitch, 4);
  EXPECT_EQ(current.live, 1);
  EXPECT_FALSE(current.Differs());
  const auto render = ReadLiveAndCached<int32_t>(&driver, kKey, kValueSwitch, 4, ReadEndpoint::DefaultRender);
  EXPECT_EQ(render.live, 8);
  EXPECT_EQ(render.cached, 2);
  EXPECT_TRUE(render.Differs());
}

TEST(LiveAndCached, ComparesWhatTheValueTypeHolds) {
  shell_test::FakeDriverInstance driver;
  // A 2-byte value compares its own two bytes only.
  Program(driver, kSpeaker, {"upper half moved", 0x00070002, 0x00030002, 0, 0, false});
  const auto low = ReadLiveAndCached<uint16_t>(&driver, kKey, kValueSwitch, 2);
  EXPECT_EQ(low.live, 2);
  EXPECT_EQ(low.cached, 2);
  EXPECT_FALSE(low.Differs());
  // The lower half is now 6 against the cached 2, so the two-byte values differ as well.
  driver.Set(kSpeaker, kKey, 0x00030006);
  EXPECT_TRUE(ReadLiveAndCached<uint16_t>(&driver, kKey, kValueSwitch, 2).Differs());

  const float cachedLevel = 0.25f;
  driver.SetPropertyOnEndpoint(kSpeaker, u"SomeLevel", &cachedLevel, kValueFloat, 4, nullptr, 0, 0);
  driver.SetFloat(kSpeaker, u"SomeLevel", 0.5f);
  const auto level = ReadLiveAndCached<float>(&driver, u"SomeLevel", kValueFloat, 4);
  EXPECT_EQ(level.live, 0.5f);
  EXPECT_EQ(level.cached, 0.25f);
  EXPECT_TRUE(level.Differs());
}

}  // namespace
