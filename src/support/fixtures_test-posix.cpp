#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "base/system_error.h"
#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "harness/check.h"
#include "harness/harness.h"
#include "support/fixtures.h"
#include "support/test_util.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::MANIFEST_AFTER_DIR;
using testing::MANIFEST_BEFORE_DIR;
using testing::UNWRAP;

constexpr std::size_t HOME_NAME_LENGTH = 11;   // "/.tmpXXXXXX"
constexpr std::size_t PATH_MAX_LENGTH = 4095;  // without the terminating NUL

TEST(FixturesPosixTest, HomeIsPrivateUnderTmpdir) {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path temp = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  const FixtureHome home = FixtureHome::create_or_fail();
  EXPECT_EQ(home.path().parent_path(), fs::absolute(temp));
  EXPECT_EQ(fs::status(home.path()).permissions(), fs::perms::owner_all);
}

// A parent directory whose path is `length` bytes long, made of components under `base`.
fs::path deep_dir(const fs::path& base, std::size_t length) {
  std::string path = base.native();
  while (length - path.size() > 256) path += '/' + std::string(200, 'd');
  path += '/' + std::string(length - path.size() - 1, 'e');
  fs::create_directories(path);
  return path;
}

TEST(FixturesPosixTest, SetupHomeRemovesTheHomeWhenAStepFails) {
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
    EXPECT_EQ(failure, std::string(UNWRAP) + harness::describe(base::errno_error(ENAMETOOLONG)));
    EXPECT_TRUE(fs::is_empty(parent));
  }
}

// A name that is no UTF-8 is written with replacement characters: the manifest stays valid JSON.
TEST(FixturesPosixTest, ManifestNamesADirectoryOfAnyBytesAsValidJson) {
  const std::string text = manifest_pointing_to("/bad\xFFname");
  EXPECT_EQ(text, std::string(MANIFEST_BEFORE_DIR) + "/bad\xEF\xBF\xBDname" +
                      std::string(MANIFEST_AFTER_DIR));
  const auto json = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["plugins"]["qel@mirvox"][0]["installPath"], "/bad\xEF\xBF\xBDname");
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

TEST(FixturesPosixTest, CheckDeadlineEndsTheRunAndLeavesNothingBehind) {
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
  const std::string member = base::testing::read_text(outlasting_pid_file);
  ASSERT_FALSE(member.empty());
  EXPECT_TRUE(base::testing::process_ends(std::stoi(member)));
}

}  // namespace
}  // namespace support
