/*
 * Checks the liveness test on its own first, then list_listeners, which depends on it, using
 * registries written by hand so that no registration has to be held.
 */
#include "kerv/spool/listing.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "kerv/spool/test_util.h"

// Listing listeners: liveness as the system tells it, and online only with ready.
namespace kerv {
namespace {

using testing::OtherProcess;
using testing::ScratchDir;
using testing::write_text;

TEST(ListingTest, LivenessAsksTheSystemAndNeverAddressesGroups) {
  OtherProcess other;
  EXPECT_TRUE(is_process_alive(other.id()));
  other.end();  // and reaped: the id names no process now
  // id() still gives the old pid after end(), which is what lets the same number be checked twice.
  EXPECT_FALSE(is_process_alive(other.id()));

  EXPECT_TRUE(is_process_alive(base::current_process_id()));
  // None of these three can name a single process, so they must be turned down before the system
  // is asked: POSIX kill would take 0 and -1 as groups of processes.
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(-1));
  EXPECT_FALSE(is_process_alive(std::numeric_limits<std::int64_t>::max()));
}

TEST(ListingTest, ListsOnlineOnlyWithReadyAndALiveProcess) {
  ScratchDir qel;
  const auto seed = [&](const std::string& name, std::int64_t pid, bool ready) {
    const auto paths = ListenerPaths::of(qel.path(), name);
    write_text(paths.info, make_listener_record(name, "2026-04-19T00:00:00Z", pid, "test"));
    if (ready) write_text(paths.ready, "");
  };
  seed("b-live", base::current_process_id(), true);
  seed("a-not-ready", base::current_process_id(), false);
  seed("c-zero-pid", 0, true);
  // A directory without a record is no listener, so three of the four entries are expected.
  std::filesystem::create_directories(listeners_root(qel.path()) / "d-no-record");

  SpoolFault fault;
  const auto listeners = list_listeners(qel.path(), fault);
  ASSERT_TRUE(listeners.has_value()) << fault.message();
  ASSERT_EQ(listeners->size(), 3U);
  EXPECT_EQ((*listeners)[0].name, "a-not-ready");
  EXPECT_FALSE((*listeners)[0].online);
  EXPECT_EQ((*listeners)[1].name, "b-live");
  EXPECT_TRUE((*listeners)[1].online);
  EXPECT_EQ((*listeners)[1].started, "2026-04-19T00:00:00Z");
  EXPECT_EQ((*listeners)[2].name, "c-zero-pid");
  EXPECT_FALSE((*listeners)[2].online);

  // A missing registry is told apart from an unreadable one: the result has a value, and it is
  // empty.
  const auto absent = list_listeners(qel.path() / "absent", fault);
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->empty());
}

}  // namespace
}  // namespace kerv
