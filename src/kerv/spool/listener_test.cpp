#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kerv/spool/layout.h"
#include "kerv/spool/test_util.h"

namespace kerv {
namespace {

using testing::Home;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

TEST(ListenerTest, NamesAreOneSafePathComponent) {
  struct Row {
    std::string name;
    bool valid;
  };
  const Row rows[] = {
      {"dup-bypass-test", true},
      {"A.b_c-9", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"a/b", false},
      {"../x", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_listener_name(row.name), row.valid);
  }
}

TEST(ListenerTest, RecordHasTheFixedMemberOrderAndEscapesStrings) {
  EXPECT_EQ(make_listener_record("fix-d", "2026-04-19T00:00:00Z", 4242, "ses\"sion\n"),
            R"({"kerv_id":"fix-d","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4242,)"
            R"("session_id":"ses\"sion\n","state":"listener"})");
}

TEST(ListenerTest, ReadsThePidOnlyWhenItIsAnInteger) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> pid;
  };
  const Row rows[] = {
      {R"({"pid":123,"started":"s"})", 123},
      {R"({"pid":0})", 0},
      {R"({"pid":-7})", -7},
      {R"({"pid":"123"})", std::nullopt},
      {R"({"pid":1.5})", std::nullopt},
      {R"({"pid":18446744073709551615})", std::nullopt},
      {R"({"other":1})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const auto record = parse_listener_record(row.text);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pid, row.pid);
  }
  EXPECT_FALSE(parse_listener_record("not json").has_value());
  EXPECT_FALSE(parse_listener_record("[1]").has_value());
}

TEST(ListenerTest, FormatsUtcTimes) {
  EXPECT_EQ(format_utc(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc(std::chrono::sys_days{std::chrono::year{2026} / 4 / 19} +
                       std::chrono::hours{13} + std::chrono::seconds{5}),
            "2026-04-19T13:00:05Z");
}

TEST(ListenerTest, RegistrationWritesTheRecordAndKeepsTheInboxUnlessSetup) {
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

TEST(ListenerTest, OnlyOneRegistrationAtATime) {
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

TEST(ListenerTest, ListsOnlineOnlyWithReadyAndALiveProcess) {
  ScratchDir qel;
  const auto seed = [&](const std::string& name, std::int64_t pid, bool ready) {
    const auto paths = ListenerPaths::of(qel.path(), name);
    write_text(paths.info, make_listener_record(name, "2026-04-19T00:00:00Z", pid, "test"));
    if (ready) write_text(paths.ready, "");
  };
  seed("b-live", base::current_process_id(), true);
  seed("a-not-ready", base::current_process_id(), false);
  seed("c-zero-pid", 0, true);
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

  const auto absent = list_listeners(qel.path() / "absent", fault);
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->empty());
}

}  // namespace
}  // namespace kerv
