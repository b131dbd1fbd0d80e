// Forwarding and relaying as POSIX systems do them (exec, signals, descriptors), and a manifest
// that is a FIFO.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

using nlohmann::json;

TEST(KervHandoffTest, TrampolineReplacesTheProcessWithTheTarget) {
  RecordedHandoff handoff;
  const auto outcome = run(std::move(
      handoff.command().args({"send", "someone", "hello world"}).env("RECORD_EXITS", "7")));

  EXPECT_EQ(outcome.code, 7);  // the target's exit is the run's
  EXPECT_TRUE(contains(outcome.err, "HANDOFF: trampoline -> " + RECORDING_KERV.string()))
      << outcome.err;
  const auto records = read_json_lines(handoff.records);
  ASSERT_EQ(records.size(), 1U);
  // Replaced, not spawned: the target's parent is the one that started kerv.
  EXPECT_EQ(records[0].at("ppid").get<pid_t>(), ::getpid());
  EXPECT_EQ(argv_of(records[0]),
            (std::vector<std::string>{RECORDING_KERV.string(), "send", "someone", "hello world"}));
  EXPECT_EQ(records[0].at("guard"), "1");
  EXPECT_EQ(records[0].at("handoff_child"), nullptr);
}

TEST(KervHandoffTest, FailedExecSaysSoAndRunsHere) {
  auto install = support::TempDir::create_or_fail();
  // Executable by its mode, but no program: exec fails with ENOEXEC.
  support::write_file_or_fail(install.path() / "kerv.exe", "not a program\n");
  std::filesystem::permissions(install.path() / "kerv.exe", std::filesystem::perms::owner_all);
  auto home = support::setup_home(support::manifest_pointing_to(install.path()));

  const auto outcome = run(std::move(kerv(home.path()).arg("whoami").env("KERV_ID", "me")));
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "me\n");
  EXPECT_TRUE(contains(outcome.err, "HANDOFF: trampoline ->")) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "trampoline exec failed: ")) << outcome.err;
}

TEST(KervHandoffTest, ChainRootRelaysToTheTargetAsAChild) {
  RecordedHandoff handoff;
  const auto outcome = run(std::move(handoff.command().args(
      {"poll", "relay-test", "listen", "--once", "--setup", "--pulse-interval", "5"})));

  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "HANDOFF:relay-test target=" + RECORDING_KERV.string()))
      << outcome.err;
  const auto records = read_json_lines(handoff.records);
  ASSERT_EQ(records.size(), 1U);
  // The root registered itself and is the child's parent; --setup was its own to do.
  const auto dir = listener_dir(handoff.home.path(), "relay-test");
  EXPECT_EQ(records[0].at("ppid").get<std::int64_t>(), recorded_pid(dir / "info.json"));
  EXPECT_NE(records[0].at("ppid").get<pid_t>(), ::getpid());
  EXPECT_EQ(argv_of(records[0]),
            (std::vector<std::string>{RECORDING_KERV.string(), "poll", "relay-test", "listen",
                                      "--once", "--pulse-interval", "5"}));
  EXPECT_EQ(records[0].at("handoff_child"), "1");
  EXPECT_EQ(records[0].at("guard"), "1");
  // The root's own hold on its spool stays with it.
  const auto home = std::filesystem::canonical(handoff.home.path()).string();
  for (const auto& target : records[0].at("descriptors").get<std::vector<std::string>>()) {
    EXPECT_FALSE(target.starts_with(home)) << target;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "inbox"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
}

TEST(KervHandoffTest, ChainRootPassesAStopSignalToItsChild) {
  RecordedHandoff handoff;
  BackgroundRun poll(std::move(handoff.command()
                                   .args({"poll", "stop-test", "listen", "--pulse-interval", "300"})
                                   .env("RECORD_HOLD", "1")));
  ASSERT_TRUE(eventually([&] { return read_json_lines(handoff.records).size() == 1; }));
  const auto dir = listener_dir(handoff.home.path(), "stop-test");
  const auto root = static_cast<pid_t>(recorded_pid(dir / "info.json"));
  ASSERT_GT(root, 0);
  ASSERT_EQ(::kill(root, SIGTERM), 0);

  // The run ends only once the held child has closed its streams, that is, once it is gone too.
  const auto outcome = poll.finish();
  EXPECT_EQ(outcome.code, 128 + SIGTERM) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
}

TEST(KervHandoffTest, AManifestThatIsAFifoWithNoWriterEndsPromptlyWithNoHandoff) {
  RecordedHandoff handoff;
  std::filesystem::remove(handoff.manifest());
  ASSERT_EQ(::mkfifo(handoff.manifest().c_str(), 0600), 0);
  const auto outcome = run(std::move(handoff.command().arg("list")));
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "No online listeners. Pass --all to include offline.\n");
  EXPECT_FALSE(std::filesystem::exists(handoff.records));
}

}  // namespace
}  // namespace kerv_e2e
