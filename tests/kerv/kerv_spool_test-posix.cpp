// What kerv does with its spool when others tamper with it, as POSIX systems let them: links and
// FIFOs in the spool, unreadable standard input, stop signals and child ends during lock waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "kerv_e2e.h"
#include "spool_listener.h"

namespace kerv_e2e {
namespace {

using spool::NAME;
using spool::poll_once;
using spool::send;

std::filesystem::path qel_dir(const std::filesystem::path& home) { return home / ".qel"; }

// kerv run by a shell, for what CliCommand does not set up itself: $KERV is kerv.exe.
support::CliCommand kerv_in_shell(const std::filesystem::path& home, const std::string& script) {
  support::CliCommand command{"/bin/sh"};
  command.args({"-c", script})
      .env("KERV", kerv(home).program().string())
      .env("HOME", home.string())
      .env("USERPROFILE", home.string())
      .env("QEL_HOME", qel_dir(home).string())
      .timeout(RUN_LIMIT);
  return command;
}

// Whether process pid holds a descriptor of dir. A poll does from when it opens its listener's
// folder, on its way to the lock, with its stop signals its own to handle since its start; when
// that is depends on how long the system takes to start it (long under emulation).
bool holds_open(pid_t pid, const std::filesystem::path& dir) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(dir, error);
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry->path(), unreadable) == wanted) return true;
  }
  return false;
}

std::size_t entry_count(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

// A spool component replaced by something kerv must not follow or open: what `poll --setup` and
// `send` must refuse, and what they may do without touching it.
TEST(KervSpoolPosixTest, LinksAndSpecialFilesInTheSpoolAreNeverFollowed) {
  enum class Kind { link_to_dir, link_to_file, dangling_link, fifo };
  const struct {
    Kind kind;
    const char* label;
  } kinds[] = {{Kind::link_to_dir, "link to a directory"},
               {Kind::link_to_file, "link to a file"},
               {Kind::dangling_link, "dangling link"},
               {Kind::fifo, "FIFO"}};
  struct Component {
    std::string name;  // below the listener directory; "" for the directory, ".." for kervery
    bool poll_refuses;
    bool send_refuses;
  };
  const std::string message = "00000000000000000001-0000000001-000001.msg";
  const Component components[] = {
      {"..", true, true},
      {"", true, true},
      {"inbox", true, true},
      {"info.json", true, true},
      {"ready", true, false},
      {"cursor", true, false},
      {"inbox/" + message, false, false},
  };
  for (const auto& kind : kinds) {
    for (const auto& component : components) {
      const bool is_dir =
          component.name == ".." || component.name.empty() || component.name == "inbox";
      if (kind.kind == Kind::fifo && is_dir) continue;  // a file where a directory must be
      SCOPED_TRACE(component.name + " as " + kind.label);
      auto home = support::setup_home(std::nullopt);
      ASSERT_EQ(poll_once(home.path()).code, 0);
      const auto outside = home.path() / "outside";
      std::filesystem::create_directories(outside / "dir");
      support::write_file_or_fail(outside / "dir" / "keep", "kept");
      support::write_file_or_fail(outside / "file", "outside");

      const auto dir = listener_dir(home.path(), NAME);
      const auto at = component.name == ".."   ? dir.parent_path()
                      : component.name.empty() ? dir
                                               : dir / component.name;
      std::filesystem::remove_all(at);
      switch (kind.kind) {
        case Kind::link_to_dir:
          std::filesystem::create_symlink(outside / "dir", at);
          break;
        case Kind::link_to_file:
          std::filesystem::create_symlink(outside / "file", at);
          break;
        case Kind::dangling_link:
          std::filesystem::create_symlink(outside / "absent", at);
          break;
        case Kind::fifo:
          ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
          break;
      }

      // --setup too where it would empty a directory.
      const auto polled = poll_once(home.path(), "0.05", /*setup=*/is_dir);
      const auto sent = send(home.path(), "hello");
      if (component.poll_refuses) {
        EXPECT_EQ(polled.code, 1) << polled.err;
        EXPECT_TRUE(contains(polled.err, at.string() + ": is ")) << polled.err;
      } else {
        EXPECT_EQ(polled.code, 0) << polled.err;
      }
      if (component.send_refuses) {
        EXPECT_EQ(sent.code, 1) << sent.err;
        EXPECT_TRUE(contains(sent.err, "cannot send to " + NAME + ": " + at.string() + ": is"))
            << sent.err;
      } else {
        EXPECT_EQ(sent.code, 0) << sent.err;
      }
      // The message file: skipped with a word, never delivered, and the next poll goes on.
      if (component.name == "inbox/" + message) {
        EXPECT_TRUE(contains(polled.err, "skipped message")) << polled.err;
        EXPECT_FALSE(contains(polled.out, "outside"));
        const auto next = poll_once(home.path(), "5");
        EXPECT_TRUE(contains(next.out, R"("body":"hello")")) << next.out << next.err;
      }
      EXPECT_EQ(read_text(outside / "file"), "outside");
      EXPECT_EQ(entry_count(outside / "dir"), 1U);
      EXPECT_EQ(entry_count(outside), 2U);
    }
  }
}

TEST(KervSpoolPosixTest, UnreadableInputIsAnErrorAndTheCapIsKept) {
  auto home = support::setup_home(std::nullopt);
  const auto missing = run(kerv_in_shell(home.path(), R"(head -c 10 /dev/zero | "$KERV" send x)"));
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "no listener x")) << missing.err;

  ASSERT_EQ(poll_once(home.path()).code, 0);
  struct Row {
    const char* label;
    std::string script;
    const char* error;
  };
  const Row rows[] = {
      {"directory", R"("$KERV" send spool-test < /)", "standard input is a directory"},
      {"closed", R"("$KERV" send spool-test <&-)", "standard input is not open for reading"},
      {"16 MiB and one byte", R"(head -c 16777217 /dev/zero | "$KERV" send spool-test)",
       "larger than 16 MiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto outcome = run(kerv_in_shell(home.path(), row.script));
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(contains(outcome.err, row.error)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
  const auto inbox = listener_dir(home.path(), NAME) / "inbox";
  EXPECT_TRUE(std::filesystem::is_empty(inbox));
  const auto full =
      run(kerv_in_shell(home.path(), R"(head -c 16777216 /dev/zero | "$KERV" send spool-test)"));
  EXPECT_EQ(full.code, 0) << full.err;
  EXPECT_EQ(entry_count(inbox), 1U);
}

// A stop signal ends a poll that waits for the inbox lock that another process holds, in the
// registration and in delivery.
TEST(KervSpoolPosixTest, AStopSignalEndsALockWait) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (const bool handoff_child : {false, true}) {
      SCOPED_TRACE(std::string(::strsignal(signal)) +
                   (handoff_child ? ", delivery" : ", registration"));
      auto home = support::setup_home(std::nullopt);
      ASSERT_EQ(poll_once(home.path()).code, 0);
      const auto dir = listener_dir(home.path(), NAME);
      const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
      const auto pid_file = home.path() / "poll.pid";
      auto command = kerv_in_shell(
          home.path(), "echo $$ > '" + pid_file.string() +
                           R"('; exec "$KERV" poll spool-test listen --pulse-interval 600)");
      if (handoff_child) command.env("KERV_HANDOFF_CHILD", "1");
      BackgroundRun poll(std::move(command));
      ASSERT_TRUE(eventually([&] { return !read_text(pid_file).empty(); }));
      const pid_t pid = std::stoi(read_text(pid_file));
      ASSERT_TRUE(eventually([&] { return holds_open(pid, dir); })) << "the poll never got going";
      std::this_thread::sleep_for(300ms);  // into the wait
      const auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(pid, signal), 0);
      const auto outcome = poll.finish();
      ::close(held);
      EXPECT_EQ(outcome.code, 128 + signal) << outcome.err;
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
      EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
    }
  }
}

// A lock wait also wakes for the end of a child, here one that the poll inherits from the shell
// that became it: that is no stop, and the poll registers once the lock is free.
TEST(KervSpoolPosixTest, AChildEndingDuringALockWaitIsNoStop) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  const auto dir = listener_dir(home.path(), NAME);
  std::filesystem::remove(dir / "info.json");
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  BackgroundRun poll(kerv_in_shell(
      home.path(),
      R"(sleep 0.2 & exec "$KERV" poll spool-test listen --once --pulse-interval 0.05)"));
  std::this_thread::sleep_for(800ms);  // the child has ended while the poll waits
  EXPECT_FALSE(std::filesystem::exists(dir / "info.json"));
  ::close(held);
  const auto outcome = poll.finish();
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "info.json"));
}

}  // namespace
}  // namespace kerv_e2e
