/*
 * Exercises listener registration against the real file system and process table, from the parts
 * up. The name, record, liveness and time tests check single functions; the later ones register,
 * mark ready and list listeners under scratch directories. The records tie them together: the
 * test's own pid stands for a live process, and a pid of 0 for none.
 */
#include "kerv/listener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>

#include "kerv/test_util.h"

namespace kerv {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

TEST(ListenerTest, NamesAreOneSafePathComponent) {
  struct Row {
    std::string name;
    bool valid;
  };
  // The lengths 64 and 65 straddle the limit. The accented name fails because its UTF-8 bytes lie
  // outside the ASCII set, and the last row passes its size explicitly, since without it the
  // string would end at the NUL and be the valid name "a".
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
  // The quote and the newline come out as two-character escapes, so the record stays on one line.
  EXPECT_EQ(make_listener_record("fix-d", "2026-04-19T00:00:00Z", 4242, "ses\"sion\n"),
            R"({"kerv_id":"fix-d","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4242,)"
            R"("session_id":"ses\"sion\n","state":"listener"})");
}

TEST(ListenerTest, ReadsThePidOnlyWhenItIsAnInteger) {
  ScratchDir dir;
  const auto info = dir.path() / "info.json";
  struct Row {
    std::string text;
    std::optional<std::int64_t> pid;
  };
  // An unusable pid leaves the field empty but does not reject the record. 18446744073709551615 is
  // 2^64-1, beyond a signed 64-bit integer; it must be dropped, not wrapped round to -1.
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
    write_text(info, row.text);
    const auto record = read_listener_record(info);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pid, row.pid);
  }
  // Here there is no object to read at all, so the whole record is absent, not just its pid.
  write_text(info, "not json");
  EXPECT_FALSE(read_listener_record(info).has_value());
  EXPECT_FALSE(read_listener_record(dir.path() / "missing.json").has_value());
}

TEST(ListenerTest, LivenessAsksTheSystemAndNeverAddressesGroups) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);  // reaped: the pid names no process now

  EXPECT_TRUE(is_process_alive(::getpid()));
  EXPECT_TRUE(is_process_alive(1));  // alive, whether or not we may signal it
  EXPECT_FALSE(is_process_alive(child));
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(-1));
  // Narrowed to a 32-bit pid_t this value would become -1, which kill takes as every process it
  // may signal, so the range check has to come before the cast.
  EXPECT_FALSE(is_process_alive(std::numeric_limits<std::int64_t>::max()));
}

TEST(ListenerTest, FormatsUtcTimes) {
  EXPECT_EQ(format_utc(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc(std::chrono::sys_days{std::chrono::year{2026} / 4 / 19} +
                       std::chrono::hours{13} + std::chrono::seconds{5}),
            "2026-04-19T13:00:05Z");
}

TEST(ListenerTest, RegistrationKeepsTheInboxUnlessSetup) {
  ScratchDir qel;
  const auto paths = ListenerPaths::of(qel.path(), "l1");
  // A false result is success here; the record read next proves that the registration was written.
  ASSERT_FALSE(register_listener(paths, "l1", "default", false));
  const auto record = read_listener_record(paths.info);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->pid, ::getpid());
  // Only the start of the record is compared, because the time that follows differs with each run.
  EXPECT_EQ(read_text(paths.info).find(R"({"kerv_id":"l1","started":")"), 0U);

  write_text(paths.inbox / "m.msg", "kept");
  write_text(paths.cursor, "c");
  ASSERT_FALSE(register_listener(paths, "l1", "default", false));
  EXPECT_TRUE(std::filesystem::exists(paths.inbox / "m.msg"));
  EXPECT_TRUE(std::filesystem::exists(paths.cursor));

  ASSERT_FALSE(register_listener(paths, "l1", "default", true));
  // is_empty throws for a missing path, so this also requires that setup empties the inbox but
  // keeps the directory.
  EXPECT_TRUE(std::filesystem::is_empty(paths.inbox));
  EXPECT_FALSE(std::filesystem::exists(paths.cursor));
}

TEST(ListenerTest, ReadyMarkerLivesAsLongAsItsOwner) {
  ScratchDir dir;
  const auto ready = dir.path() / "ready";
  {
    std::error_code error;
    auto marker = ReadyMarker::create(ready, error);
    ASSERT_TRUE(marker.has_value()) << error.message();
    auto moved = std::move(*marker);
    // Destroys the moved-from marker first: the file must survive this, since ownership has passed
    // to moved, and go only when moved leaves the scope.
    marker.reset();
    EXPECT_TRUE(std::filesystem::exists(ready));
  }
  EXPECT_FALSE(std::filesystem::exists(ready));
}

TEST(ListenerTest, ListsOnlineOnlyWithReadyAndALiveProcess) {
  ScratchDir qel;
  const auto seed = [&](const std::string& name, std::int64_t pid, bool ready) {
    const auto paths = ListenerPaths::of(qel.path(), name);
    write_text(paths.info, make_listener_record(name, "2026-04-19T00:00:00Z", pid, "test"));
    if (ready) write_text(paths.ready, "");
  };
  // Seeded out of name order, so that the indexes below also prove the sorting. Each of the two
  // offline listeners lacks one condition: a has no ready file, c has no live process.
  seed("b-live", ::getpid(), true);
  seed("a-not-ready", ::getpid(), false);
  seed("c-zero-pid", 0, true);
  // A directory without info.json is no listener, hence three results from four directories.
  std::filesystem::create_directories(listeners_root(qel.path()) / "d-no-record");

  const auto listeners = list_listeners(qel.path());
  ASSERT_EQ(listeners.size(), 3U);
  EXPECT_EQ(listeners[0].name, "a-not-ready");
  EXPECT_FALSE(listeners[0].online);
  EXPECT_EQ(listeners[1].name, "b-live");
  EXPECT_TRUE(listeners[1].online);
  EXPECT_EQ(listeners[1].started, "2026-04-19T00:00:00Z");
  EXPECT_EQ(listeners[2].name, "c-zero-pid");
  EXPECT_FALSE(listeners[2].online);

  EXPECT_TRUE(list_listeners(qel.path() / "absent").empty());
}

}  // namespace
}  // namespace kerv
