/*
 * Runs the fixture functions against the real file system and the real kerv program, then compares
 * what they leave on disk, put in a command or report with values built here by hand. A failing
 * fixture step ends a check, so failure_of captures its message as an optional text, empty when
 * nothing failed. Where the wording of an error belongs to the system, a test first gets the error
 * code from the variant that returns it and then requires the variant that ends the check to
 * report the same one. Directories belong to FixtureHome objects, so leaving a scope is also the
 * cleanup.
 */
#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/own_program.h"
#include "base/path_text.h"
#include "base/testing/scratch.h"
#include "harness/check.h"
#include "support/run_process.h"
#include "support/test_util.h"

// The fixtures as every system has them; the -posix and -windows files hold what one system alone
// has (modes and path limits; access lists and drive paths).
namespace support {
namespace {

namespace fs = std::filesystem;
using base::testing::read_text;

using testing::failure_of;
using testing::MANIFEST_AFTER_DIR;
using testing::MANIFEST_BEFORE_DIR;
using testing::UNWRAP;

// The names directly in `dir`, not those further down. A set, because directory_iterator gives no
// fixed order; comparing it whole also catches a file that should not be there.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(base::path_text(entry.path().filename()));
  }
  return names;
}

// Converts through the project's own text functions: fs::path's constructor would read narrow
// characters in the native encoding on Windows, not as UTF-8.
fs::path path_of(std::string_view text) { return base::path_from_text(text).value(); }

TEST(FixturesTest, HomeIsANewDirectoryRemovedWithItsContents) {
  fs::path path;
  {
    // Held in an optional so that the moved-from object can be destroyed early, while the new
    // owner still lives.
    std::optional<FixtureHome> first(FixtureHome::create_or_fail());
    const FixtureHome second = FixtureHome::create_or_fail();
    path = first->path();
    EXPECT_NE(path, second.path());
    EXPECT_TRUE(path.is_absolute());
    // rfind from position 0 can match only at the start, so 0 means that the name begins with
    // ".tmp"; the next line requires something after these four characters.
    EXPECT_EQ(path.filename().string().rfind(".tmp", 0), 0U);
    EXPECT_GT(path.filename().string().size(), 4U);
    fs::create_directories(path / "a" / "b");
    write_file_or_fail(path / "a" / "b" / "file", "content");

    FixtureHome moved = std::move(*first);
    first.reset();  // a moved-from home owns nothing and removes nothing
    EXPECT_EQ(moved.path(), path);
    EXPECT_TRUE(fs::exists(path / "a" / "b" / "file"));
    { const FixtureHome dropped = std::move(moved); }
    // Ownership went from `first` to `moved` to `dropped`, whose destructor has just removed the
    // tree, nested file included.
    EXPECT_FALSE(fs::exists(path));
    // `second` still lives here; its path is kept so that the check after the block sees what its
    // destructor did.
    path = second.path();
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(FixturesTest, SetupHomeWritesTheHostFiles) {
  // The host writes the program with forward slashes on every system.
  std::string exe(CLI_EXE_PATH);
  std::replace(exe.begin(), exe.end(), '\\', '/');
  // For a program at /b/kerv this is {"env":{"KERV":"/b/kerv","LIVE":"/b/kerv live"},"hooks":{}}.
  // The file is compared as text, so key order and spacing count.
  const std::string settings =
      R"({"env":{"KERV":")" + exe + R"(","LIVE":")" + exe + R"( live"},"hooks":{}})";
  // nullopt stands for no manifest file at all. A given text must come back unchanged even when it
  // is no JSON, so that a check can hand kerv a broken manifest.
  const std::optional<std::string_view> manifests[] = {std::nullopt, "NOT JSON", ""};
  for (const auto& manifest : manifests) {
    SCOPED_TRACE(manifest ? "manifest '" + std::string(*manifest) + "'" : "no manifest");
    const FixtureHome home = setup_home(manifest);
    const fs::path host = home.path() / ".revuzar";
    // No .qel yet: setup_home leaves it out, and seed_listener makes it when a test needs a
    // listener.
    EXPECT_EQ(entries(home.path()), (std::set<std::string>{".revuzar"}));
    EXPECT_EQ(entries(host),
              (std::set<std::string>{"plugins", "settings.json", "LIVE_AGENT_IDS.json"}));
    if (manifest) {
      EXPECT_EQ(entries(host / "plugins"), (std::set<std::string>{"installed_plugins.json"}));
      EXPECT_EQ(read_text(host / "plugins" / "installed_plugins.json"), *manifest);
    } else {
      EXPECT_TRUE(entries(host / "plugins").empty());
    }
    EXPECT_EQ(read_text(host / "settings.json"), settings);
    EXPECT_EQ(read_text(host / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
  }
}

TEST(FixturesTest, KervCommandGivesTheToolTheHome) {
  const FixtureHome home = setup_home(std::nullopt);
  const std::string path = base::path_text(home.path());
  const std::string qel_home = path + static_cast<char>(fs::path::preferred_separator) + ".qel";
  CliCommand command = kerv_command(home.path());
  // Holds only while the program's entry has not chosen another executable through use_kerv_exe;
  // the other comparisons with CLI_EXE_PATH rest on the same condition.
  EXPECT_EQ(command.program(), path_of(CLI_EXE_PATH));
  EXPECT_TRUE(command.arguments().empty());
  EXPECT_EQ(command.settings(),
            (std::vector<std::pair<std::string, std::string>>{
                {"HOME", path}, {"USERPROFILE", path}, {"QEL_HOME", qel_home}}));
  EXPECT_FALSE(command.time_limit());

  // The three settings are added to the inherited environment and do not replace it, so the child
  // must report the same PATH as this process, or that it is unset.
  const char* inherited = std::getenv("PATH");
  command.args({"env", "HOME", "USERPROFILE", "QEL_HOME", "PATH"});
  const CliOutcome outcome = run_or_fail(std::move(command), "failed to run kerv env");
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "HOME=" + path + "\nUSERPROFILE=" + path + "\nQEL_HOME=" + qel_home +
                             "\n" + (inherited ? "PATH=" + std::string(inherited) : "PATH unset") +
                             "\n");
}

TEST(FixturesTest, RunOrFailFailsWithTheRunnersErrorWhenTheToolCannotRun) {
  const FixtureHome home = setup_home(std::nullopt);
  const CliCommand missing = CliCommand(home.path() / "kerv.exe").arg("list");
  // Nothing creates kerv.exe in this home, so the start itself fails. Running the command directly
  // first yields the error code that run_or_fail must then describe after its own message.
  const std::error_code error = detail::run_process(missing, base::NO_NATIVE_HANDLE).error;
  ASSERT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  const auto failure = failure_of([&] { run_or_fail(missing, "failed to run kerv list"); });
  EXPECT_EQ(failure, "failed to run kerv list: " + harness::describe(error));
}

TEST(FixturesTest, CopyCliToMakesARunnableCopyReplacingAnyFileThere) {
  const FixtureHome dir = FixtureHome::create_or_fail();
  const std::string original = read_text(path_of(CLI_EXE_PATH));
  // Reading nothing here would let an empty copy pass the comparison below.
  ASSERT_FALSE(original.empty());
  // The order matters little to the copy but not to the directory: the second pass finds the first
  // pass's copy and overwrites it with the stale text.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "into an empty directory");
    if (existing) {
      write_file_or_fail(dir.path() / "kerv.exe", "stale");
      // Replaces the whole mode, so on POSIX systems the file has no execute permission; the run
      // below then shows that the copy is runnable whatever stood there before.
      fs::permissions(dir.path() / "kerv.exe", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path copy = copy_cli_to(dir.path());
    EXPECT_EQ(copy, dir.path() / "kerv.exe");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"kerv.exe"}));
    // Inside EXPECT_TRUE a mismatch does not print the bytes of two whole executables, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read_text(copy) == original);
    const CliOutcome outcome =
        run_or_fail(CliCommand(copy).args({"exit", "7"}), "failed to run copy");
    EXPECT_EQ(outcome.code, 7);
  }
}

// A run whose output was not read whole cannot be judged: the check fails, saying so.
TEST(FixturesTest, RunOrFailFailsARunThatWroteMoreThanItsCommandKeeps) {
  const FixtureHome dir = FixtureHome::create_or_fail();
  const fs::path copy = copy_cli_to(dir.path());
  // The limit is inclusive: with 1000 bytes kept, a run that writes exactly 1000 passes and gives
  // no failure, while 5000 fails with both numbers in the message.
  for (const auto& [bytes, failure] :
       {std::pair{std::size_t{1000}, std::optional<std::string>()},
        std::pair{std::size_t{5000},
                  std::optional<std::string>("failed to run copy: the run wrote 5000 bytes on "
                                             "stdout, more than the 1000 a check reads of a "
                                             "stream: no verdict can rest on what it did not "
                                             "read")}}) {
    SCOPED_TRACE(bytes);
    CliCommand command(copy);
    command.args({"flood", std::to_string(bytes), "stdout"}).keep_at_most(1000);
    EXPECT_EQ(failure_of([&] { run_or_fail(command, "failed to run copy"); }), failure);
  }
}

TEST(FixturesTest, CopyCliToFailsWithTheCopysError) {
  const FixtureHome dir = FixtureHome::create_or_fail();
  const fs::path missing = dir.path() / "missing";
  // The target's folder does not exist and copying does not create it. The direct call gives the
  // code that copy_cli_to must describe.
  const std::error_code error =
      detail::copy_executable(path_of(CLI_EXE_PATH), missing / "kerv.exe");
  ASSERT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  const auto failure = failure_of([&] { copy_cli_to(missing); });
  EXPECT_EQ(failure, "failed to copy test binary: " + harness::describe(error));
}

TEST(FixturesTest, ManifestNamesTheDirectoryAsValidJson) {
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir);
    const std::string text = manifest_pointing_to(path_of(row.dir));
    EXPECT_EQ(text,
              std::string(MANIFEST_BEFORE_DIR) + row.inserted + std::string(MANIFEST_AFTER_DIR));
    // With exceptions turned off, a parse error gives a discarded value. The test must stop on it,
    // because indexing a const json value requires the keys to exist.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json["plugins"]["qel@mirvox"][0]["installPath"], row.read_back);
  }
}

TEST(FixturesTest, SeedListenerRegistersALiveListener) {
  const FixtureHome home = setup_home(std::nullopt);
  const fs::path kervery = home.path() / ".qel" / "kervery";
  // The fixture runs inside this process, so the pid it records is the test's own, which is what
  // makes the listener count as live.
  const auto record = [](std::string_view name) {
    return R"({"kerv_id":")" + std::string(name) +
           R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
           std::to_string(base::current_process_id()) +
           R"(,"session_id":"test","state":"listener"})";
  };

  const fs::path first = seed_listener(home.path(), "dup-bypass-test");
  EXPECT_EQ(first, kervery / "dup-bypass-test");
  EXPECT_EQ(entries(first), (std::set<std::string>{"inbox", "ready", "info.json"}));
  EXPECT_TRUE(fs::is_directory(first / "inbox"));
  EXPECT_TRUE(fs::is_empty(first / "inbox"));
  EXPECT_EQ(fs::file_size(first / "ready"), 0U);
  EXPECT_EQ(read_text(first / "info.json"), record("dup-bypass-test"));

  // A second name gets its own directory beside the first, which stays.
  const fs::path second = seed_listener(home.path(), "inbox-preserve-test");
  EXPECT_EQ(entries(kervery), (std::set<std::string>{"dup-bypass-test", "inbox-preserve-test"}));
  EXPECT_EQ(read_text(second / "info.json"), record("inbox-preserve-test"));

  // Seeding again keeps the inbox and rewrites the rest.
  write_file_or_fail(first / "inbox" / "message.json", "{}");
  // The stale text makes a skipped rewrite visible: `ready` would be 5 bytes long instead of 0.
  write_file_or_fail(first / "ready", "stale");
  write_file_or_fail(first / "info.json", "stale");
  EXPECT_EQ(seed_listener(home.path(), "dup-bypass-test"), first);
  EXPECT_EQ(read_text(first / "inbox" / "message.json"), "{}");
  EXPECT_EQ(fs::file_size(first / "ready"), 0U);
  EXPECT_EQ(read_text(first / "info.json"), record("dup-bypass-test"));
}

// A temporary directory that cannot be made names the directory it was to be made in (a missing
// one, a file), in the set-up step's own message form.
TEST(FixturesTest, ATemporaryDirectoryThatCannotBeMadeNamesWhereItWasToBeMade) {
  const FixtureHome scratch = FixtureHome::create_or_fail();
  write_file_or_fail(scratch.path() / "file", "");
  for (const fs::path& parent : {scratch.path() / "missing", scratch.path() / "file"}) {
    SCOPED_TRACE(base::path_text(parent));
    std::error_code error;
    EXPECT_FALSE(FixtureHome::create_in(parent, error).has_value());
    ASSERT_TRUE(error);
    // The two parents can fail with different codes, so the expected text is built from the error
    // that create_in has just reported for this one.
    const std::string expected = std::string(UNWRAP) + "cannot make a temporary directory in " +
                                 base::path_text(parent) + ": " + harness::describe(error);
    EXPECT_EQ(failure_of([&] { FixtureHome::create_in_or_fail(parent); }), expected);
    // setup_home_in makes its home first, so it must end with the same message, before any host
    // file is written.
    EXPECT_EQ(failure_of([&] { setup_home_in(parent, std::nullopt); }), expected);
  }
  // None of the attempts left a directory behind or created the missing parent.
  EXPECT_EQ(entries(scratch.path()), std::set<std::string>{"file"});
}

// A file that cannot be opened fails with the C runtime's own description of its errno, on Windows
// too, where the system's error numbers name other errors.
TEST(FixturesTest, WriteFileReplacesContentAndFailsWithTheRuntimesDescription) {
  const FixtureHome home = FixtureHome::create_or_fail();
  // The first content is the longer one so that a write without emptying the file would show, as
  // "shortger first content".
  write_file_or_fail(home.path() / "file", "a longer first content");
  write_file_or_fail(home.path() / "file", "short");
  EXPECT_EQ(read_text(home.path() / "file"), "short");

  // The folder `no` does not exist, and write_file reports that instead of creating it.
  const std::error_code error = write_file(home.path() / "no" / "file", "x");
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  EXPECT_EQ(error.message(), std::generic_category().message(ENOENT));
  const auto failure = failure_of([&] { write_file_or_fail(home.path() / "no" / "file", "x"); });
  EXPECT_EQ(failure, std::string(UNWRAP) + std::generic_category().message(ENOENT));
}

}  // namespace
}  // namespace support
