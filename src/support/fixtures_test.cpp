#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "harness/check.h"
#include "harness/harness.h"
#include "support/test_util.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr std::string_view UNWRAP = "called `Result::unwrap()` on an `Err` value: ";
constexpr std::string_view MANIFEST_BEFORE_DIR =
    R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":")";
constexpr std::string_view MANIFEST_AFTER_DIR = R"(","version":"test-bin-b","scope":"user"}]}})";
constexpr std::size_t HOME_NAME_LENGTH = 11;   // "/.tmpXXXXXX"
constexpr std::size_t PATH_MAX_LENGTH = 4095;  // without the terminating NUL

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The message the check fails with, or nullopt when it does not fail.
template <class Step>
std::optional<std::string> failure_of(Step step) {
  try {
    step();
  } catch (const harness::CheckFailure& failure) {
    return failure.message();
  }
  return std::nullopt;
}

std::string describe(int error_number) {
  return harness::describe(std::error_code(error_number, std::system_category()));
}

TEST(FixturesTest, HomeIsANewPrivateDirectoryRemovedWithItsContents) {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path temp = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  fs::path path;
  {
    std::optional<FixtureHome> first(FixtureHome::create_or_fail());
    const FixtureHome second = FixtureHome::create_or_fail();
    path = first->path();
    EXPECT_NE(path, second.path());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.parent_path(), fs::absolute(temp));
    EXPECT_EQ(path.filename().string().rfind(".tmp", 0), 0U);
    EXPECT_GT(path.filename().string().size(), 4U);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    fs::create_directories(path / "a" / "b");
    write_file_or_fail(path / "a" / "b" / "file", "content");

    FixtureHome moved = std::move(*first);
    first.reset();  // a moved-from home owns nothing and removes nothing
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(fs::exists(path / "a" / "b" / "file"));
    { const FixtureHome dropped = std::move(moved); }
    EXPECT_FALSE(fs::exists(path));
    path = second.path();
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(FixturesTest, SetupHomeWritesTheHostFiles) {
  const std::string exe(CLI_EXE_PATH);
  const std::string settings =
      R"({"env":{"KERV":")" + exe + R"(","LIVE":")" + exe + R"( live"},"hooks":{}})";
  const std::optional<std::string_view> manifests[] = {std::nullopt, "NOT JSON", ""};
  for (const auto& manifest : manifests) {
    SCOPED_TRACE(manifest ? "manifest '" + std::string(*manifest) + "'" : "no manifest");
    const FixtureHome home = setup_home(manifest);
    const fs::path host = home.path() / ".revuzar";
    EXPECT_EQ(entries(home.path()), (std::set<std::string>{".revuzar"}));
    EXPECT_EQ(entries(host),
              (std::set<std::string>{"plugins", "settings.json", "LIVE_AGENT_IDS.json"}));
    if (manifest) {
      EXPECT_EQ(entries(host / "plugins"), (std::set<std::string>{"installed_plugins.json"}));
      EXPECT_EQ(read_file(host / "plugins" / "installed_plugins.json"), *manifest);
    } else {
      EXPECT_TRUE(entries(host / "plugins").empty());
    }
    EXPECT_EQ(read_file(host / "settings.json"), settings);
    const std::string ids = read_file(host / "LIVE_AGENT_IDS.json");
    EXPECT_EQ(ids, R"({"ids":[],"last_used":""})");
    EXPECT_EQ(ids.size(), 25U);
  }
}

// A parent directory whose path is `length` bytes long, made of components under `base`.
fs::path deep_dir(const fs::path& base, std::size_t length) {
  std::string path = base.native();
  while (length - path.size() > 256) path += '/' + std::string(200, 'd');
  path += '/' + std::string(length - path.size() - 1, 'e');
  fs::create_directories(path);
  return path;
}

TEST(FixturesTest, SetupHomeRemovesTheHomeWhenAStepFails) {
  // Paths are limited to 4095 bytes. Under a parent of the right length the home can be made and
  // the row's longest path inside it still fits, but the step after it has a path too long.
  struct Row {
    std::string_view failing_step;
    std::string_view last_fitting;
    std::optional<std::string_view> manifest;
  };
  const Row rows[] = {
      {"creating .revuzar/plugins", "/.revuzar", std::nullopt},
      {"writing the manifest", "/.revuzar/plugins", "{}"},
      {"writing LIVE_AGENT_IDS.json", "/.revuzar/settings.json", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing_step);
    const FixtureHome base = FixtureHome::create_or_fail();
    const std::size_t length = PATH_MAX_LENGTH - HOME_NAME_LENGTH - row.last_fitting.size();
    const fs::path parent = deep_dir(base.path(), length);
    ASSERT_EQ(parent.native().size(), length);
    const auto failure = failure_of([&] { setup_home_in(parent, row.manifest); });
    EXPECT_EQ(failure, std::string(UNWRAP) + describe(ENAMETOOLONG));
    EXPECT_TRUE(fs::is_empty(parent));
  }
}

TEST(FixturesTest, KervCommandGivesTheToolTheHome) {
  const FixtureHome home = setup_home(std::nullopt);
  const std::string path = home.path().string();
  CliCommand command = kerv_command(home.path());
  EXPECT_EQ(command.program(), fs::path(CLI_EXE_PATH));
  EXPECT_TRUE(command.arguments().empty());
  EXPECT_EQ(command.settings(),
            (std::vector<std::pair<std::string, std::string>>{
                {"HOME", path}, {"USERPROFILE", path}, {"QEL_HOME", path + "/.qel"}}));
  EXPECT_FALSE(command.time_limit());

  const char* inherited = std::getenv("PATH");
  command.args({"env", "HOME", "USERPROFILE", "QEL_HOME", "PATH"});
  const CliOutcome outcome = run_or_fail(std::move(command), "failed to run kerv env");
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "HOME=" + path + "\nUSERPROFILE=" + path + "\nQEL_HOME=" + path +
                             "/.qel\n" +
                             (inherited ? "PATH=" + std::string(inherited) : "PATH unset") + "\n");
}

TEST(FixturesTest, RunOrFailFailsWithItsMessageWhenTheToolCannotRun) {
  const FixtureHome home = setup_home(std::nullopt);
  const auto failure = failure_of([&] {
    run_or_fail(CliCommand(home.path() / "kerv.exe").arg("list"), "failed to run kerv list");
  });
  EXPECT_EQ(failure, "failed to run kerv list: " + describe(ENOENT));
}

TEST(FixturesTest, CopyCliToMakesARunnableCopyReplacingAnyFileThere) {
  const FixtureHome dir = FixtureHome::create_or_fail();
  const std::string original = read_file(fs::path(CLI_EXE_PATH));
  ASSERT_FALSE(original.empty());
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "into an empty directory");
    if (existing) {
      write_file_or_fail(dir.path() / "kerv.exe", "stale");
      fs::permissions(dir.path() / "kerv.exe", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path copy = copy_cli_to(dir.path());
    EXPECT_EQ(copy, dir.path() / "kerv.exe");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"kerv.exe"}));
    EXPECT_TRUE(read_file(copy) == original);
    const CliOutcome outcome =
        run_or_fail(CliCommand(copy).args({"exit", "7"}), "failed to run copy");
    EXPECT_EQ(outcome.code, 7);
  }
}

TEST(FixturesTest, CopyCliToFailsWithItsMessage) {
  const FixtureHome dir = FixtureHome::create_or_fail();
  const auto failure = failure_of([&] { copy_cli_to(dir.path() / "missing"); });
  EXPECT_EQ(failure, "failed to copy test binary: " + describe(ENOENT));
}

TEST(FixturesTest, ManifestNamesTheDirectoryAsValidJson) {
  ASSERT_EQ(MANIFEST_BEFORE_DIR.size(), 54U);
  ASSERT_EQ(MANIFEST_AFTER_DIR.size(), 43U);
  struct Row {
    std::string dir;
    std::string inserted;   // as it stands in the text
    std::string read_back;  // the JSON string's value
  };
  const Row rows[] = {
      {"/tmp/.tmpAbc123/install", "/tmp/.tmpAbc123/install", "/tmp/.tmpAbc123/install"},
      {R"(C:\Users\me\AppData\Local\Temp\.tmpX)", R"(C:\\Users\\me\\AppData\\Local\\Temp\\.tmpX)",
       R"(C:\Users\me\AppData\Local\Temp\.tmpX)"},
      {"/caf\xC3\xA9 dir/x", "/caf\xC3\xA9 dir/x", "/caf\xC3\xA9 dir/x"},
      {"/odd\"quote", R"(/odd\"quote)", "/odd\"quote"},
      {"/line\nbreak\ttab\x01", R"(/line\nbreak\ttab\u0001)", "/line\nbreak\ttab\x01"},
      {"/bad\xFFname", "/bad\xEF\xBF\xBDname", "/bad\xEF\xBF\xBDname"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir);
    const std::string text = manifest_pointing_to(row.dir);
    EXPECT_EQ(text,
              std::string(MANIFEST_BEFORE_DIR) + row.inserted + std::string(MANIFEST_AFTER_DIR));
    const auto json = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json["plugins"]["qel@mirvox"][0]["installPath"], row.read_back);
  }
}

TEST(FixturesTest, SeedListenerRegistersALiveListener) {
  const FixtureHome home = setup_home(std::nullopt);
  const fs::path kervery = home.path() / ".qel" / "kervery";
  const auto record = [](std::string_view name) {
    return R"({"kerv_id":")" + std::string(name) +
           R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
           std::to_string(::getpid()) + R"(,"session_id":"test","state":"listener"})";
  };

  const fs::path first = seed_listener(home.path(), "dup-bypass-test");
  EXPECT_EQ(first, kervery / "dup-bypass-test");
  EXPECT_EQ(entries(first), (std::set<std::string>{"inbox", "ready", "info.json"}));
  EXPECT_TRUE(fs::is_directory(first / "inbox"));
  EXPECT_TRUE(fs::is_empty(first / "inbox"));
  EXPECT_EQ(fs::file_size(first / "ready"), 0U);
  EXPECT_EQ(read_file(first / "info.json"), record("dup-bypass-test"));

  const fs::path second = seed_listener(home.path(), "inbox-preserve-test");
  EXPECT_EQ(entries(kervery), (std::set<std::string>{"dup-bypass-test", "inbox-preserve-test"}));
  EXPECT_EQ(read_file(second / "info.json"), record("inbox-preserve-test"));

  // Seeding again keeps the inbox and rewrites the rest.
  write_file_or_fail(first / "inbox" / "message.json", "{}");
  write_file_or_fail(first / "ready", "stale");
  write_file_or_fail(first / "info.json", "stale");
  EXPECT_EQ(seed_listener(home.path(), "dup-bypass-test"), first);
  EXPECT_EQ(read_file(first / "inbox" / "message.json"), "{}");
  EXPECT_EQ(fs::file_size(first / "ready"), 0U);
  EXPECT_EQ(read_file(first / "info.json"), record("dup-bypass-test"));
}

TEST(FixturesTest, WriteFileReplacesContentAndFailsWithTheUnwrapMessage) {
  const FixtureHome home = FixtureHome::create_or_fail();
  write_file_or_fail(home.path() / "file", "a longer first content");
  write_file_or_fail(home.path() / "file", "short");
  EXPECT_EQ(read_file(home.path() / "file"), "short");
  const auto failure = failure_of([&] { write_file_or_fail(home.path() / "no" / "file", "x"); });
  EXPECT_EQ(failure, std::string(UNWRAP) + describe(ENOENT));
}

// Where the check below keeps its home and its run's group member, for the test to look at after
// the harness ends the check.
fs::path outlasting_home;
fs::path outlasting_pid_file;

void run_kerv_past_the_deadline() {
  const FixtureHome home = setup_home(std::nullopt);
  outlasting_home = home.path();
  run_or_fail(kerv_command(home.path())
                  .args({"hold-in-group", "60000", "--pid-file", outlasting_pid_file.string()}),
              "failed to run kerv hold-in-group");
}

TEST(FixturesTest, CheckDeadlineEndsTheRunAndLeavesNothingBehind) {
  const FixtureHome scratch = FixtureHome::create_or_fail();
  outlasting_pid_file = scratch.path() / "member.pid";
  harness::Entry entry;
  entry.name = "outlasts_its_deadline";
  entry.source_path = "checks.cpp";
  entry.start_line = entry.end_line = 1;
  entry.run = run_kerv_past_the_deadline;
  const harness::Entry* registry[] = {&entry};
  const std::vector<std::string> args{"--check-timeout", "2"};
  std::ostringstream out;
  std::ostringstream err;

  EXPECT_EQ(harness::run(registry, args, out, err), 101);
  const std::string report = out.str();
  EXPECT_NE(report.find("check exceeded its time limit of 2 s"), std::string::npos) << report;
  // The report shows what was run, and that the run was ended.
  EXPECT_NE(report.find("$ HOME=" + outlasting_home.string()), std::string::npos) << report;
  EXPECT_NE(report.find("  cancelled, process group killed\n"), std::string::npos) << report;
  EXPECT_FALSE(fs::exists(outlasting_home));
  const std::string member = read_file(outlasting_pid_file);
  ASSERT_FALSE(member.empty());
  EXPECT_TRUE(testing::ends(std::stoi(member)));
}

}  // namespace
}  // namespace support
