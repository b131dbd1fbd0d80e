/*
 * Checks the life of a listener's registration: valid names, the record's text and its parsing,
 * acquiring and releasing, takeover from a dead process, refusal of misplaced entries, and
 * listing. Home and Replaced prepare a spool in a scratch place, and a registration's scope
 * decides how long it is held, so blocks and temporaries in these tests set when it is released.
 * OtherProcess gives a pid whose end the test controls. Several tests write info and ready by hand
 * to imitate a registration that this process does not hold.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "kerv/spool/layout.h"
#include "kerv/spool/test_util.h"

namespace kerv {
namespace {

using testing::Home;
using testing::LinkKind;
using testing::make_link;
using testing::OtherProcess;
using testing::read_text;
using testing::Replaced;
using testing::ScratchDir;
using testing::SPOOL_COMPONENTS;
using testing::write_text;

TEST(ListenerTest, NamesAreOneSafePathComponent) {
  struct Row {
    std::string name;
    bool valid;
  };
  // The limit is 64 characters, tried on both sides. The last name needs its explicit length of 3:
  // without it the string would stop at the NUL and become the valid name "a".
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
  // Inside the raw literal, \" and \n are the two-character JSON escapes, not a bare quote and a
  // line break.
  EXPECT_EQ(make_listener_record("fix-d", "2026-04-19T00:00:00Z", 4242, "ses\"sion\n"),
            R"({"kerv_id":"fix-d","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4242,)"
            R"("session_id":"ses\"sion\n","state":"listener"})");
}

TEST(ListenerTest, ReadsThePidOnlyWhenItIsAnInteger) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> pid;
  };
  // Zero and negative pids are passed on as they stand; rejecting them is left to
  // is_process_alive. 18446744073709551615 is 2^64 - 1, too large for int64, and must come out as
  // no pid instead of wrapping to -1.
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
    // A missing or unusable pid does not make the record itself invalid; only text that is not a
    // JSON object does, as checked below.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->pid, row.pid);
  }
  EXPECT_FALSE(parse_listener_record("not json").has_value());
  EXPECT_FALSE(parse_listener_record("[1]").has_value());
}

TEST(ListenerTest, FormatsUtcTimes) {
  EXPECT_EQ(format_utc(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  // The zero minutes and the single-digit second show that fields are padded to two digits.
  EXPECT_EQ(format_utc(std::chrono::sys_days{std::chrono::year{2026} / 4 / 19} +
                       std::chrono::hours{13} + std::chrono::seconds{5}),
            "2026-04-19T13:00:05Z");
}

TEST(ListenerTest, RegistrationWritesTheRecordAndKeepsTheInboxUnlessSetup) {
  Home home;
  {
    const auto registration = home.acquire();
    ASSERT_TRUE(registration.has_value());
    // Position 0 means the record starts with this text; the start time that follows varies from
    // run to run.
    EXPECT_EQ(read_text(home.paths.info).find(R"({"kerv_id":"l1","started":")"), 0U);
    EXPECT_TRUE(std::filesystem::exists(home.paths.ready));
  }
  // Leaving the block destroyed the registration, which takes ready away with it.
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
    // The holder is this same process, which does not excuse a second registration.
    EXPECT_FALSE(home.acquire(fault, live_pid).has_value());
    EXPECT_EQ(fault.error, SpoolError::listener_live);
    EXPECT_TRUE(std::filesystem::exists(home.paths.ready));  // the holder's, left alone
  }
  EXPECT_TRUE(home.acquire().has_value());
}

TEST(ListenerTest, LivenessAsksTheSystemAndNeverAddressesGroups) {
  OtherProcess other;
  EXPECT_TRUE(is_process_alive(other.id()));
  other.end();  // and reaped: the id names no process now
  EXPECT_FALSE(is_process_alive(other.id()));

  EXPECT_TRUE(is_process_alive(base::current_process_id()));
  // To POSIX kill, 0 means the caller's own process group and -1 every process it may signal, so
  // handing them on could report success for no single process. The int64 maximum cut to 32 bits
  // would also be -1.
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(-1));
  EXPECT_FALSE(is_process_alive(std::numeric_limits<std::int64_t>::max()));
}

TEST(ListenerTest, ASeededRegistrationOfALiveProcessCountsUntilItEnds) {
  OtherProcess other;
  Home home;
  // Creates the spool and lets go of it at once, since the temporary ends with the statement. The
  // refusal below can then come only from the seeded files.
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
  // A refused attempt must leave the other process's marker in place.
  EXPECT_TRUE(std::filesystem::exists(home.paths.ready));

  // Once it has ended, the registration is taken over.
  other.end();
  EXPECT_TRUE(home.acquire().has_value());
}

TEST(ListenerTest, ALinkOrAnEntryOfTheWrongTypeWhereTheSpoolMustBeIsRefused) {
  // How the component is replaced: by a link of a kind, or by the other type (a file where a
  // directory must be, and the reverse).
  const std::optional<LinkKind> kinds[] = {LinkKind::junction, LinkKind::directory_link,
                                           LinkKind::file_link, std::nullopt};
  // A set, so that a reason shared by several components is printed once.
  std::set<std::string> not_made;
  for (const auto& kind : kinds) {
    for (const std::string component : SPOOL_COMPONENTS) {
      SCOPED_TRACE(component + (kind ? " as link kind " + std::to_string(static_cast<int>(*kind))
                                     : std::string(" as the other type")));
      Replaced replaced(component);
      if (!kind) {
        if (replaced.is_dir) {
          write_text(replaced.at, "");
        } else {
          std::filesystem::create_directory(replaced.at);
        }
        replaced.expect_refused(replaced.is_dir ? FileError::not_directory
                                                : FileError::not_regular_file);
        continue;
      }
      // Each kind of link is tried at every component, so some targets have the type the component
      // needs and others do not. The expected error is symbolic_link in both cases: a file link in
      // place of a directory is not reported as not_directory.
      const auto target = replaced.outside.path() / (*kind == LinkKind::file_link ? "file" : "dir");
      // POSIX systems have no junctions.
      if (const auto reason = make_link(*kind, replaced.at, target); !reason.empty()) {
        // A link that cannot be made here is noted and passed over, so the other combinations
        // still run.
        not_made.insert(reason);
        continue;
      }
      replaced.expect_refused(FileError::symbolic_link);
    }
  }
  for (const std::string& reason : not_made) std::cout << "not tested: " << reason << '\n';
}

TEST(ListenerTest, ListsOnlineOnlyWithReadyAndALiveProcess) {
  ScratchDir qel;
  const auto seed = [&](const std::string& name, std::int64_t pid, bool ready) {
    const auto paths = ListenerPaths::of(qel.path(), name);
    write_text(paths.info, make_listener_record(name, "2026-04-19T00:00:00Z", pid, "test"));
    if (ready) write_text(paths.ready, "");
  };
  // Seeded out of name order, so the order checked below must come from the listing. The next two
  // each lack one condition for being online: a-not-ready has a live pid but no marker, c-zero-pid
  // a marker but no live process.
  seed("b-live", base::current_process_id(), true);
  seed("a-not-ready", base::current_process_id(), false);
  seed("c-zero-pid", 0, true);
  std::filesystem::create_directories(listeners_root(qel.path()) / "d-no-record");

  SpoolFault fault;
  const auto listeners = list_listeners(qel.path(), fault);
  ASSERT_TRUE(listeners.has_value()) << fault.message();
  // Four directories exist, but d-no-record has no info.json and is left out.
  ASSERT_EQ(listeners->size(), 3U);
  EXPECT_EQ((*listeners)[0].name, "a-not-ready");
  EXPECT_FALSE((*listeners)[0].online);
  EXPECT_EQ((*listeners)[1].name, "b-live");
  EXPECT_TRUE((*listeners)[1].online);
  EXPECT_EQ((*listeners)[1].started, "2026-04-19T00:00:00Z");
  EXPECT_EQ((*listeners)[2].name, "c-zero-pid");
  EXPECT_FALSE((*listeners)[2].online);

  // A home that does not exist gives an empty list, not a failure.
  const auto absent = list_listeners(qel.path() / "absent", fault);
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->empty());
}

}  // namespace
}  // namespace kerv
