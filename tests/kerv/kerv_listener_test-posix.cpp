// The duplicate guard against live and dead pids, and a stop signal ending a listener.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

// The pid goes in as raw JSON text, so the caller chooses its type: 0 becomes a number, "1" with
// its quotes a string. The name is not escaped either and must need no escaping.
std::string record_naming(const std::string& name, const std::string& pid) {
  return R"({"kerv_id":")" + name + R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
         pid + R"(,"session_id":"test","state":"listener"})";
}

// A pid that named a process a moment ago and names none now.
pid_t dead_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and stream buffers that the child inherited from the test
  // process. The wait that follows reaps the child; as a zombie it would still hold its pid.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(KervListenerTest, DuplicateGuardRefusesOnlyALiveOtherProcess) {
  struct Row {
    const char* label;
    std::string pid;
    bool duplicate;
  };
  // The test's own pid is certain to be alive and is not the poll's. To kill, 0 means the caller's
  // process group and -1 every process it may signal, so a bare probe with either could succeed;
  // neither may count as a live listener. Pid 1 normally exists, so the quoted row turns on the
  // JSON type alone.
  const Row rows[] = {
      {"live", std::to_string(::getpid()), true},
      {"dead", std::to_string(dead_pid()), false},
      {"zero", "0", false},
      {"negative", "-1", false},
      {"not a number", "\"1\"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto home = support::setup_home(std::nullopt);
    const auto dir = support::seed_listener(home.path(), "guard-test");
    const std::string seeded = record_naming("guard-test", row.pid);
    support::write_file_or_fail(dir / "info.json", seeded);

    const auto outcome = run(std::move(
        kerv(home.path())
            .args({"poll", "guard-test", "listen", "--once", "--pulse-interval", "0.1"})));
    if (row.duplicate) {
      EXPECT_EQ(outcome.code, 1);
      EXPECT_TRUE(contains(outcome.err,
                           "DUPLICATE: listener guard-test is already live (pid " + row.pid + ")"))
          << outcome.err;
      // A refused poll must leave the live listener's record byte for byte as it was.
      EXPECT_EQ(read_text(dir / "info.json"), seeded);
      EXPECT_TRUE(std::filesystem::exists(dir / "ready"));  // not ours to remove
    } else {
      EXPECT_EQ(outcome.code, 0) << outcome.err;
      EXPECT_FALSE(contains(outcome.err, "DUPLICATE:"));
      // The stale record was replaced by the poll's own, and its ready marker is gone with it.
      EXPECT_NE(read_text(dir / "info.json"), seeded);
      EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
    }
  }
}

TEST(KervListenerTest, StopSignalEndsTheListenerAndLeavesItOffline) {
  auto home = support::setup_home(std::nullopt);
  const auto dir = listener_dir(home.path(), "stop-test");
  // Without --once the poll goes on after each pulse, so the signal has to end it before the run
  // limit does.
  BackgroundRun poll(
      std::move(kerv(home.path())
                    .args({"poll", "stop-test", "listen", "--psyche", "--pulse-interval", "0.1"})));
  // The steps below depend on this wait: list has to find the listener online, and info.json has
  // to name the poll's pid before it is signalled.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "ready"); }));

  const auto online = run(std::move(kerv(home.path()).args({"list", "--json"})));
  const auto listeners = nlohmann::json::parse(online.out);
  ASSERT_EQ(listeners.size(), 1U) << online.out;
  EXPECT_EQ(listeners[0].at("name"), "stop-test");
  EXPECT_EQ(listeners[0].at("status"), "online");

  // BackgroundRun gives out no pid, so it is read from the listener's own record. SIGTERM is 15,
  // which makes the expected exit code 143.
  ASSERT_EQ(::kill(static_cast<pid_t>(recorded_pid(dir / "info.json")), SIGTERM), 0);
  const auto outcome = poll.finish();
  EXPECT_EQ(outcome.code, 128 + SIGTERM) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));

  // Stopping removes the ready marker but not the registration: --all still shows the name, while
  // a plain list prints nothing on standard output and puts its hint on standard error.
  const auto offline = run(std::move(kerv(home.path()).args({"list", "--all"})));
  EXPECT_EQ(offline.code, 0);
  EXPECT_TRUE(contains(offline.out, "stop-test\toffline")) << offline.out;
  const auto hidden = run(std::move(kerv(home.path()).arg("list")));
  EXPECT_EQ(hidden.out, "");
  EXPECT_TRUE(contains(hidden.err, "No online listeners. Pass --all to include offline."));
}

}  // namespace
}  // namespace kerv_e2e
