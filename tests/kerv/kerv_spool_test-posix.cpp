// What kerv does with its spool when others tamper with it or race it: links, special files,
// concurrent polls, ids at the end of their range, unreadable input and registries, stop signals
// during lock waits, abandoned temporaries.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

const std::string NAME = "spool-test";

std::filesystem::path qel_dir(const std::filesystem::path& home) { return home / ".qel"; }

support::CliOutcome poll_once(const std::filesystem::path& home, const char* pulse = "0.05",
                              bool setup = false) {
  auto command = kerv(home).args({"poll", NAME, "listen", "--once", "--pulse-interval", pulse});
  if (setup) command.arg("--setup");
  return run(std::move(command));
}

support::CliOutcome send(const std::filesystem::path& home, const std::string& text) {
  return run(std::move(kerv(home).args({"send", NAME, text})));
}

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

std::size_t entry_count(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

TEST(KervSpoolTest, PollsStartedTogetherRegisterOnlyOnce) {
  auto home = support::setup_home(std::nullopt);
  std::vector<std::unique_ptr<BackgroundRun>> polls;
  for (int i = 0; i < 8; ++i) {
    polls.push_back(std::make_unique<BackgroundRun>(std::move(
        kerv(home.path()).args({"poll", "race", "listen", "--once", "--pulse-interval", "1.5"}))));
  }
  int registered = 0;
  int duplicates = 0;
  for (auto& poll : polls) {
    const auto outcome = poll->finish();
    if (outcome.code == 0) ++registered;
    if (outcome.code == 1 && contains(outcome.err, "DUPLICATE: listener race")) ++duplicates;
  }
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(duplicates, 7);
  EXPECT_FALSE(std::filesystem::exists(listener_dir(home.path(), "race") / "ready"));
}

// A spool component replaced by something kerv must not follow or open: what `poll --setup` and
// `send` must refuse, and what they may do without touching it.
TEST(KervSpoolTest, LinksAndSpecialFilesInTheSpoolAreNeverFollowed) {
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

TEST(KervSpoolTest, IdsAtTheEndOfTheRangeDoNotStopDelivery) {
  struct Row {
    const char* label;
    std::string file;  // below the listener directory
    std::string content;
  };
  const Row rows[] = {
      {"cursor at the top", "cursor", "18446744073709551615-0000000001-000000.msg"},
      {"inbox name past the top", "inbox/99999999999999999999-0000000001-000000.msg", "old"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto home = support::setup_home(std::nullopt);
    ASSERT_EQ(poll_once(home.path()).code, 0);
    support::write_file_or_fail(listener_dir(home.path(), NAME) / row.file, row.content);
    if (row.file == "cursor") {
      ASSERT_EQ(send(home.path(), "first").code, 0);
    } else {
      // The planted name is delivered first; the new message comes after it.
      ASSERT_EQ(poll_once(home.path()).code, 0);
      ASSERT_EQ(send(home.path(), "first").code, 0);
    }
    const auto delivered = poll_once(home.path(), "5");
    EXPECT_EQ(delivered.code, 0);
    EXPECT_TRUE(contains(delivered.out, R"("body":"first")")) << delivered.err;
  }
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  support::write_file_or_fail(listener_dir(home.path(), NAME) / "cursor", "not an id");
  const auto refused = poll_once(home.path());
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(contains(refused.err, "holds no message id")) << refused.err;
}

TEST(KervSpoolTest, UnreadableInputIsAnErrorAndTheCapIsKept) {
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

TEST(KervSpoolTest, ListFailsOnAnUnreadableRegistryAndShowsUnreadableRecords) {
  auto home = support::setup_home(std::nullopt);
  support::write_file_or_fail(qel_dir(home.path()), "not a directory");
  const auto broken = run(std::move(kerv(home.path()).arg("list")));
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(contains(broken.err, "cannot read the listeners")) << broken.err;
  EXPECT_FALSE(contains(broken.err, "No online listeners"));

  auto tampered = support::setup_home(std::nullopt);
  const auto dir = support::seed_listener(tampered.path(), "forged");
  support::write_file_or_fail(dir / "info.json",
                              R"({"pid":1,"started":"x\nfake\tonline\tpid 1\u001b[2J\u009b"})");
  support::write_file_or_fail(support::seed_listener(tampered.path(), "garbled") / "info.json",
                              "{");
  const auto listed = run(std::move(kerv(tampered.path()).args({"list", "--all"})));
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out,
            "forged\tonline\tpid 1\tstarted x\\x0afake\\x09online\\x09pid 1\\x1b[2J\\xc2\\x9b\n"
            "garbled\tunreadable\tpid -\tstarted -\tinfo.json is not a JSON object\n");
  const auto json =
      nlohmann::json::parse(run(std::move(kerv(tampered.path()).args({"list", "--json"}))).out);
  ASSERT_EQ(json.size(), 2U);
  EXPECT_EQ(json[1].at("status"), "unreadable");
}

// A stop signal ends a poll that waits for the inbox lock that another process holds, in the
// registration and in delivery.
TEST(KervSpoolTest, AStopSignalEndsALockWait) {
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
      std::this_thread::sleep_for(300ms);  // into the wait
      const auto started = std::chrono::steady_clock::now();
      ASSERT_EQ(::kill(std::stoi(read_text(pid_file)), signal), 0);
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
TEST(KervSpoolTest, AChildEndingDuringALockWaitIsNoStop) {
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

// A cursor that cannot be saved ends the poll after one word, instead of delivering the same
// message again and again.
TEST(KervSpoolTest, ACursorThatCannotBeSavedEndsThePollOnce) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  const auto dir = listener_dir(home.path(), NAME);
  BackgroundRun poll(
      std::move(kerv(home.path()).args({"poll", NAME, "listen", "--pulse-interval", "600"})));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "ready"); }));
  std::this_thread::sleep_for(200ms);  // past its first look at the inbox
  // Nothing can be renamed over a directory that is not empty.
  std::filesystem::create_directories(dir / "cursor" / "blocker");
  ASSERT_EQ(send(home.path(), "once").code, 0);
  const auto outcome = poll.finish();
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out.find("once"), outcome.out.rfind("once")) << outcome.out;
  EXPECT_NE(outcome.out.find("once"), std::string::npos);
  const auto said = outcome.err.find("cannot save cursor");
  EXPECT_NE(said, std::string::npos) << outcome.err;
  EXPECT_EQ(said, outcome.err.rfind("cannot save cursor"));
}

TEST(KervSpoolTest, RegistrationRemovesAbandonedTemporaries) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  const auto dir = listener_dir(home.path(), NAME);
  for (const char* name : {".info.json.Ab3xYz", ".cursor.q1w2e3", ".kerv-tmp-1-2-3"}) {
    support::write_file_or_fail(dir / name, "abandoned");
  }
  support::write_file_or_fail(dir / "inbox" / ".kerv-tmp-4-5-6", "abandoned");
  ASSERT_EQ(poll_once(home.path()).code, 0);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "inbox"));
}

// The message files in an inbox, in name order.
std::vector<std::string> inbox_ids(const std::filesystem::path& inbox) {
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
    if (entry.path().extension() == ".msg") ids.push_back(entry.path().filename().string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// prune removes delivered messages only, the oldest first, and the next message is still named
// after every one ever accepted, even when the record of the last name was lost.
TEST(KervSpoolTest, PruneRemovesOnlyDeliveredMessages) {
  struct Row {
    const char* label;
    int delivered;
    int undelivered;
    const char* keep;
    std::size_t removed;
    bool lose_last_id;
  };
  const Row rows[] = {
      {"keep 0", 3, 0, "0", 3, true},
      {"keep more than delivered", 2, 0, "5", 0, false},
      {"undelivered present", 3, 2, "1", 2, false},
      {"undelivered present, keep 0", 2, 2, "0", 2, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto home = support::setup_home(std::nullopt);
    ASSERT_EQ(poll_once(home.path()).code, 0);
    const auto inbox = listener_dir(home.path(), NAME) / "inbox";
    std::vector<std::string> delivered;
    std::vector<std::string> undelivered;
    for (int i = 0; i < row.delivered + row.undelivered; ++i) {
      if (i == row.delivered) {
        ASSERT_EQ(poll_once(home.path()).code, 0);
      }
      const auto sent = send(home.path(), "m" + std::to_string(i));
      ASSERT_EQ(sent.code, 0) << sent.err;
      (i < row.delivered ? delivered : undelivered)
          .push_back(sent.out.substr(0, sent.out.find('\n')));
    }
    if (row.undelivered == 0) {
      ASSERT_EQ(poll_once(home.path()).code, 0);
    }
    if (row.lose_last_id) {
      std::filesystem::remove(listener_dir(home.path(), NAME) / "last_id");
    }

    const auto pruned = run(std::move(kerv(home.path()).args({"prune", NAME, "--keep", row.keep})));
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_TRUE(contains(pruned.out, "removed " + std::to_string(row.removed) + " delivered"))
        << pruned.out;
    // The newest delivered ones and every undelivered one stay.
    std::vector<std::string> expected(delivered.begin() + static_cast<std::ptrdiff_t>(row.removed),
                                      delivered.end());
    expected.insert(expected.end(), undelivered.begin(), undelivered.end());
    EXPECT_EQ(inbox_ids(inbox), expected);

    const auto later = send(home.path(), "later");
    ASSERT_EQ(later.code, 0) << later.err;
    const std::string last_before = undelivered.empty() ? delivered.back() : undelivered.back();
    EXPECT_GT(later.out.substr(0, later.out.find('\n')), last_before);
    // What was not delivered before is delivered now, with the new one, and nothing else.
    const auto polled = poll_once(home.path());
    ASSERT_EQ(polled.code, 0) << polled.err;
    for (const auto& id : undelivered) EXPECT_TRUE(contains(polled.out, id)) << polled.out;
    EXPECT_TRUE(contains(polled.out, R"("body":"later")")) << polled.out;
    for (const auto& id : delivered) EXPECT_FALSE(contains(polled.out, id)) << polled.out;
  }
}

TEST(KervSpoolTest, PruneRefusesBadAndUnknownNames) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(poll_once(home.path()).code, 0);
  const auto invalid = run(std::move(kerv(home.path()).args({"prune", "../x", "--keep", "0"})));
  EXPECT_EQ(invalid.code, 64);
  EXPECT_TRUE(contains(invalid.err, "invalid listener name")) << invalid.err;
  const auto unknown = run(std::move(kerv(home.path()).args({"prune", "nobody", "--keep", "0"})));
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(contains(unknown.err, "no listener nobody")) << unknown.err;
  EXPECT_FALSE(std::filesystem::exists(listener_dir(home.path(), "nobody")));
  const auto no_keep = run(std::move(kerv(home.path()).args({"prune", NAME})));
  EXPECT_EQ(no_keep.code, 64);
}

}  // namespace
}  // namespace kerv_e2e
