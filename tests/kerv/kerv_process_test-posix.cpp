// kerv as a process among others: its output streams, the signals it gets or inherits as ignored,
// the relay child it owns, a full disk, and what it takes from outside as a path.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kerv_e2e.h"
#include "kerv_launch-posix.h"

namespace kerv_e2e {
namespace {

using nlohmann::json;

// Long enough for a stalled run to show, short enough for a table of them.
constexpr auto PROMPT = 10s;

std::string signal_name(int signal) { return ::sigabbrev_np(signal); }

// A home whose manifest names the recording stand-in, which records its runs in records.
struct RelayHome {
  support::TempDir scratch = support::TempDir::create_or_fail();
  support::FixtureHome home = support::setup_home(support::manifest_pointing_to(RECORDING_DIR));
  std::filesystem::path records = scratch.path() / "records.jsonl";

  std::filesystem::path manifest() const {
    return home.path() / ".revuzar" / "plugins" / "installed_plugins.json";
  }
  std::filesystem::path dir(const std::string& name) const {
    return listener_dir(home.path(), name);
  }
  // The pid of the stand-in's first run, once it has recorded itself.
  pid_t child_pid() const {
    if (!eventually([&] { return read_json_lines(records).size() == 1; })) return -1;
    return read_json_lines(records)[0].at("pid").get<pid_t>();
  }
};

// Registers `name` in home by a poll that returns at its first pulse.
void register_listener(const std::filesystem::path& home, const std::string& name) {
  const auto outcome = run(
      std::move(kerv(home).args({"poll", name, "listen", "--once", "--pulse-interval", "0.1"})));
  ASSERT_EQ(outcome.code, 0) << outcome.err;
}

std::string send(const std::filesystem::path& home, const std::string& name,
                 const std::string& text) {
  const auto outcome = run(std::move(kerv(home).args({"send", name, text})));
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  return outcome.out;
}

TEST(KervProcessTest, EveryCommandFailsWhenItsOutputIsLost) {
  struct Output {
    const char* label;
    Stream stream;
  };
  const Output outputs[] = {
      {"/dev/full", Stream::dev_full},
      {"closed", Stream::closed},
      {"broken pipe", Stream::broken_pipe},
  };
  struct Command {
    const char* label;
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {"help", {"--help"}},
      {"version", {"--version"}},
      {"whoami", {"whoami"}},
      {"list", {"list"}},
      {"list --json", {"list", "--json"}},
      {"send", {"send", "out-test", "hello"}},
      {"poll delivery", {"poll", "out-test", "listen", "--once", "--pulse-interval", "600"}},
      {"poll pulse",
       {"poll", "out-test", "listen", "--once", "--psyche", "--pulse-interval", "0.1"}},
  };
  for (const auto& output : outputs) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string{command.label} + " to " + output.label);
      auto home = support::setup_home(std::nullopt);
      support::seed_listener(home.path(), "shown");  // something for list to print
      register_listener(home.path(), "out-test");
      const bool delivers = std::string{command.label} == "poll delivery";
      if (delivers) send(home.path(), "out-test", "kept");

      // SIGPIPE ignored, so that a broken pipe shows as a write error and not as a death.
      Launched kerv_run(home.path(), LaunchOptions(command.args)
                                         .with_env("KERV_ID", "me")
                                         .stdout_to(output.stream)
                                         .ignoring(SIGPIPE));
      const auto code = kerv_run.wait_for(PROMPT);
      ASSERT_TRUE(code.has_value());
      EXPECT_EQ(*code, 1) << kerv_run.err_text();
      EXPECT_TRUE(contains(kerv_run.err_text(), "cannot write to standard output"))
          << kerv_run.err_text();
      if (std::string{command.label} == "send") {
        EXPECT_TRUE(contains(kerv_run.err_text(), "sent as ")) << kerv_run.err_text();
      }
      if (delivers) {
        // Not delivered, so not passed by the cursor: the next poll delivers it.
        const auto again = run(std::move(
            kerv(home.path())
                .args({"poll", "out-test", "listen", "--once", "--pulse-interval", "600"})));
        EXPECT_TRUE(contains(again.out, R"("body":"kept")")) << again.out;
      }
    }
  }
}

// A launcher may leave a pipe it shares with kerv non-blocking: a write that finds it full then
// fails with EAGAIN, and must wait for the reader instead.
TEST(KervProcessTest, NonBlockingOutputWaitsForASlowReader) {
  const std::vector<std::string> commands[] = {{"--help"}, {"list"}, {"list", "--json"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.back());
    auto home = support::setup_home(std::nullopt);
    support::seed_listener(home.path(), "shown");  // something for list to print
    auto command = kerv(home.path());
    for (const auto& arg : args) command.arg(arg);
    const auto expected = run(std::move(command));
    ASSERT_EQ(expected.code, 0) << expected.err;
    ASSERT_FALSE(expected.out.empty());

    Launched kerv_run(home.path(), LaunchOptions(args).stdout_to(Stream::full_nonblocking_pipe));
    // The reader starts late: by then every write into the full pipe has met EAGAIN.
    std::this_thread::sleep_for(200ms);
    const std::string out = kerv_run.out_text_to_end();
    const auto code = kerv_run.wait_for(PROMPT);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << kerv_run.err_text();
    EXPECT_EQ(out, expected.out);
  }
}

// Where a listening poll can be waiting when a stop signal comes.
enum class Wait { inbox, relay_child, deaf_relay_child, full_stdout, full_stderr };

TEST(KervProcessTest, StopSignalEndsEveryWaitPromptlyAndLeavesItOffline) {
  struct Row {
    const char* label;
    Wait wait;
  };
  const Row waits[] = {
      {"waiting for a message", Wait::inbox},
      {"waiting for the relay child", Wait::relay_child},
      {"waiting for a relay child deaf to stop signals", Wait::deaf_relay_child},
      {"writing a delivery nobody reads", Wait::full_stdout},
      {"writing the relay marker nobody reads", Wait::full_stderr},
  };
  for (const auto& row : waits) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(std::string{row.label} + ", SIG" + signal_name(signal));
      RelayHome relay;
      const bool holds = row.wait == Wait::relay_child || row.wait == Wait::deaf_relay_child;
      const bool relays = holds || row.wait == Wait::full_stderr;
      if (!relays) std::filesystem::remove(relay.manifest());
      if (row.wait == Wait::full_stdout) {
        register_listener(relay.home.path(), "stop-test");
        send(relay.home.path(), "stop-test", "nobody reads this");
      }
      Launched poll(
          relay.home.path(),
          LaunchOptions({"poll", "stop-test", "listen", "--pulse-interval", "600"})
              .with_env("RECORD_FILE", relay.records.string())
              .with_env("RECORD_HOLD", row.wait == Wait::deaf_relay_child ? "deaf" : "1")
              .stdout_to(row.wait == Wait::full_stdout ? Stream::full_pipe : Stream::file)
              .stderr_to(row.wait == Wait::full_stderr ? Stream::full_pipe : Stream::file));
      const auto ready = relay.dir("stop-test") / "ready";
      ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
      const pid_t child = holds ? relay.child_pid() : -1;
      if (holds) {
        ASSERT_GT(child, 0);
      }
      // Time to get from the marker into the wait itself.
      std::this_thread::sleep_for(200ms);

      ASSERT_EQ(::kill(poll.pid(), signal), 0);
      const auto code = poll.wait_for(PROMPT);
      ASSERT_TRUE(code.has_value()) << "still running";
      EXPECT_EQ(*code, 128 + signal);
      EXPECT_FALSE(std::filesystem::exists(ready));
      if (row.wait == Wait::full_stderr) {
        EXPECT_FALSE(std::filesystem::exists(relay.records));
      }
      EXPECT_TRUE(!holds || eventually([&] { return process_gone(child); }));
    }
  }
}

TEST(KervProcessTest, SignalsIgnoredByTheLauncherStayIgnored) {
  for (int signal : {SIGHUP, SIGINT}) {
    for (bool relays : {false, true}) {
      SCOPED_TRACE(std::string{"SIG"} + signal_name(signal) + (relays ? ", relaying" : ""));
      RelayHome relay;
      if (!relays) std::filesystem::remove(relay.manifest());
      Launched poll(relay.home.path(),
                    LaunchOptions({"poll", "nohup-test", "listen", "--pulse-interval", "600"})
                        .with_env("RECORD_FILE", relay.records.string())
                        .with_env("RECORD_HOLD", "1")
                        .ignoring(signal));
      ASSERT_TRUE(
          eventually([&] { return std::filesystem::exists(relay.dir("nohup-test") / "ready"); }));
      const pid_t child = relays ? relay.child_pid() : -1;
      if (relays) {
        ASSERT_GT(child, 0);
        ASSERT_EQ(::kill(child, signal), 0);
      }
      ASSERT_EQ(::kill(poll.pid(), signal), 0);
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(poll.wait_for(0ms).has_value()) << "the root ended";
      EXPECT_TRUE(!relays || !process_gone(child)) << "the relayed child ended";

      // A stop signal the launcher left alone still ends the pair.
      ASSERT_EQ(::kill(poll.pid(), SIGTERM), 0);
      EXPECT_EQ(poll.wait_for(PROMPT), 128 + SIGTERM);
      EXPECT_TRUE(!relays || eventually([&] { return process_gone(child); }));
    }
  }
}

TEST(KervProcessTest, RelayChildEndsWithItsRoot) {
  RelayHome relay;
  Launched root(relay.home.path(),
                LaunchOptions({"poll", "orphan-test", "listen", "--pulse-interval", "600"})
                    .with_env("RECORD_FILE", relay.records.string())
                    .with_env("RECORD_HOLD", "1"));
  const pid_t child = relay.child_pid();
  ASSERT_GT(child, 0);
  ASSERT_EQ(::kill(root.pid(), SIGKILL), 0);
  EXPECT_EQ(root.wait_for(PROMPT), 128 + SIGKILL);
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!process_gone(child) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(process_gone(child)) << "the relayed child outlived its root";
  if (!process_gone(child)) ::kill(child, SIGKILL);

  // The listener is free again for a poll of its own.
  std::filesystem::remove(relay.manifest());
  const auto again = run(std::move(kerv(relay.home.path())
                                       .args({"poll", "orphan-test", "listen", "--once", "--psyche",
                                              "--pulse-interval", "0.1"})));
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "PULSE_TRIGGER\n");
}

TEST(KervProcessTest, RootSeesItsChildEndEvenWhenLaunchedWithChildSignalsIgnored) {
  RelayHome relay;
  Launched root(relay.home.path(),
                LaunchOptions({"poll", "chld-test", "listen", "--once", "--pulse-interval", "600"})
                    .with_env("RECORD_FILE", relay.records.string())
                    .with_env("RECORD_EXITS", "7")
                    .ignoring(SIGCHLD));
  EXPECT_EQ(root.wait_for(PROMPT), 7) << root.err_text();
  EXPECT_EQ(read_json_lines(relay.records).size(), 1U);
  EXPECT_FALSE(std::filesystem::exists(relay.dir("chld-test") / "ready"));
}

}  // namespace
}  // namespace kerv_e2e
