#include "kerv/spool/registration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kerv/spool/test_util.h"

// A listening poll's registration: the record, ready, the inbox, one holder at a time.
namespace kerv {
namespace {

using testing::Home;
using testing::OtherProcess;
using testing::read_text;
using testing::write_text;

TEST(RegistrationTest, WritesTheRecordAndKeepsTheInboxUnlessSetup) {
  Home home;
  {
    const auto registration = home.acquire();
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(read_text(home.paths.info).find(R"({"kerv_id":"l1","started":")"), 0U);
    EXPECT_TRUE(std::filesystem::exists(home.paths.ready));
  }
  EXPECT_FALSE(std::filesystem::exists(home.paths.ready));

  write_text(home.paths.inbox / "m.msg", "kept");
  write_text(home.paths.cursor, "c");
  ASSERT_TRUE(home.acquire().has_value());
  EXPECT_TRUE(std::filesystem::exists(home.paths.inbox / "m.msg"));
  EXPECT_TRUE(std::filesystem::exists(home.paths.cursor));

  // Setup empties the inbox, subdirectories too.
  std::filesystem::create_directories(home.paths.inbox / "sub" / "deeper");
  write_text(home.paths.inbox / "sub" / "deeper" / "f", "x");
  ASSERT_TRUE(home.acquire(/*setup=*/true).has_value());
  EXPECT_TRUE(std::filesystem::is_empty(home.paths.inbox));
  EXPECT_FALSE(std::filesystem::exists(home.paths.cursor));
}

TEST(RegistrationTest, OnlyOneRegistrationAtATime) {
  Home home;
  SpoolFault fault;
  std::optional<std::int64_t> live_pid;
  {
    const auto first = home.acquire();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(home.acquire(fault, live_pid).has_value());
    EXPECT_EQ(fault.error, SpoolError::listener_live);
    EXPECT_TRUE(std::filesystem::exists(home.paths.ready));  // the holder's, left alone
  }
  EXPECT_TRUE(home.acquire().has_value());
}

TEST(RegistrationTest, ASeededRegistrationOfALiveProcessCountsUntilItEnds) {
  OtherProcess other;
  Home home;
  ASSERT_TRUE(home.acquire().has_value());
  // A registration written without the lock, naming another live process.
  write_text(home.paths.info,
             make_listener_record("l1", "2026-04-19T00:00:00Z", other.id(), "test"));
  write_text(home.paths.ready, "");
  SpoolFault fault;
  std::optional<std::int64_t> live_pid;
  EXPECT_FALSE(home.acquire(fault, live_pid).has_value());
  EXPECT_EQ(fault.error, SpoolError::listener_live);
  EXPECT_EQ(live_pid, other.id());
  EXPECT_TRUE(std::filesystem::exists(home.paths.ready));

  // Once it has ended, the registration is taken over.
  other.end();
  EXPECT_TRUE(home.acquire().has_value());
}

}  // namespace
}  // namespace kerv
