/*
 * Drives harness::run() in-process with a single check and reads back what it did. The subject's
 * callbacks and the check leave marks in file-level variables, which show whether a path was
 * handed over and whether the check started. run_with() clears those marks before each run, while
 * default_path stays as the test last set it. The fixture builds its candidates from copies of a
 * real program, because an accepted path must pass the system's own test for being runnable.
 */
#include "harness/subject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// What the harness handed to the subject, and whether the check ran after it.
std::optional<std::string> used_path;
bool check_ran = false;
// What the subject gives as its default; each test sets it.
std::string default_path;

// The default callback reads default_path when it is called, so a test can change the default
// without building another Subject.
const harness::Subject SUBJECT{
    "kerv",
    "kerv.exe",
    "Check this kerv.exe",
    [] { return default_path; },
    [](std::string path) { used_path = std::move(path); },
};

void ran() { check_ran = true; }

harness::Entry make_check() {
  harness::Entry entry;
  entry.name = "runs_kerv";
  entry.source_path = "checks.cpp";
  entry.run = ran;
  return entry;
}
const harness::Entry CHECK = make_check();
// Holds a plain pointer to CHECK, which works because both live until the program ends and CHECK
// is initialized first, being defined above.
const std::vector<const harness::Entry*> REGISTRY{&CHECK};

struct EntryRun {
  int status = 0;
  std::string out;
  std::string err;
};

EntryRun run_with(std::vector<std::string> args) {
  // Without this reset, a path or mark left by an earlier run would make a refused run look as if
  // it had used the subject.
  used_path.reset();
  check_ran = false;
  std::ostringstream out;
  std::ostringstream err;
  const int status = harness::run(REGISTRY, args, out, err, &SUBJECT);
  return {status, out.str(), err.str()};
}

void copy_runnable(const fs::path& to) {
  // copy_file() does not create missing folders, so the parent has to exist first.
  fs::create_directories(to.parent_path());
  fs::copy_file(support::kerv_exe_path(), to);
}

// A folder of candidates under the current directory, so that a relative path needs no "..".
class SubjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    scratch_ = support::FixtureHome::create_in(fs::current_path(), error);
    // A fatal failure here also keeps the test body from running, where dir() would dereference an
    // empty optional.
    ASSERT_TRUE(scratch_.has_value()) << error.message();
    copy_runnable(dir() / "with space" / "kerv.exe");
    // This copy can run, so its name is the only thing wrong with it.
    copy_runnable(dir() / "renamed" / "other.exe");
    // A folder with the expected name gets past any test of the name, so only its type can be at
    // fault.
    fs::create_directories(dir() / "folder" / "kerv.exe");
    fs::create_directories(dir() / "not runnable");
    std::ofstream(dir() / "not runnable" / "kerv.exe") << "not a program\n";
    // The file is refused on either system: POSIX misses the execute bits, and Windows finds no
    // program in the text.
    fs::permissions(dir() / "not runnable" / "kerv.exe",
                    fs::perms::owner_read | fs::perms::owner_write);
  }

  const fs::path& dir() const { return scratch_->path(); }
  std::string text(const fs::path& path) const { return harness::detail::utf8_text(path); }

  std::optional<support::FixtureHome> scratch_;
};

TEST_F(SubjectTest, OptionTakesARunnableKervByAnyPathAndRefusesTheRestBeforeAnyCheck) {
  const fs::path good = dir() / "with space" / "kerv.exe";
  // Both "." components must vanish: "./F/./with space/kerv.exe", with F the scratch folder, has
  // to settle on the same text as `good`.
  const std::string relative = "./" + text(dir().filename()) + "/./with space/kerv.exe";
  struct Row {
    std::string given;
    std::string path;   // the absolute path the harness settles on or names
    std::string fault;  // empty when the path is taken
  };
  const Row rows[] = {
      {text(good), text(good), ""},
      {relative, text(good), ""},
      {text(dir() / "missing" / "kerv.exe"), text(dir() / "missing" / "kerv.exe"), "no such file"},
      {text(dir() / "folder" / "kerv.exe"), text(dir() / "folder" / "kerv.exe"), "is a directory"},
      {text(dir() / "renamed" / "other.exe"), text(dir() / "renamed" / "other.exe"),
       "is not called kerv.exe, the name the checks run it by"},
      {text(dir() / "not runnable" / "kerv.exe"), text(dir() / "not runnable" / "kerv.exe"),
       "cannot be run: "},
      {"", "", "the path is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("--kerv '" + row.given + "'");
    const EntryRun ran = run_with({"--kerv", row.given});
    if (row.fault.empty()) {
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(used_path, row.path);
      EXPECT_TRUE(check_ran);
      // rfind() with position 0 can match only at the start, so this tests a prefix and leaves the
      // rest of the output open.
      EXPECT_EQ(ran.out.rfind("kerv under check: " + row.path + "\n\nrunning 1 test\n", 0), 0u)
          << ran.out;
    } else {
      EXPECT_EQ(ran.status, 101);
      // A prefix is enough because the text after "cannot be run: " comes from the system and
      // varies. For the empty path the line starts "error: --kerv : the path is empty".
      EXPECT_EQ(ran.err.rfind("error: --kerv " + row.path + ": " + row.fault, 0), 0u) << ran.err;
      EXPECT_EQ(ran.out, "");
      EXPECT_FALSE(used_path.has_value());
      EXPECT_FALSE(check_ran);
    }
  }
}

TEST(SubjectDefaultTest, IsUsedWithoutTheOptionAndListingUsesNone) {
  default_path = harness::detail::utf8_text(support::kerv_exe_path());
  const EntryRun ran = run_with({});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(used_path, default_path);
  EXPECT_TRUE(check_ran);
  EXPECT_EQ(ran.out.rfind("kerv under check: " + default_path + "\n", 0), 0u) << ran.out;

  const EntryRun listed = run_with({"--list"});
  EXPECT_EQ(listed.status, 0);
  // run_with() cleared the path from the run above, so an empty value shows that the listing
  // handed over none.
  EXPECT_FALSE(used_path.has_value());
  EXPECT_EQ(listed.out, "runs_kerv: test\n\n1 test, 0 benchmarks\n");
}

// An installed program whose kerv.exe went missing (or a build tree whose kerv was removed) says
// where it looked, once, and runs nothing; a listing and a run with --kerv need no default.
TEST_F(SubjectTest, AMissingDefaultStopsARunNamingThePathButNotAListingOrTheOption) {
  // Nothing creates these folders, so the path is missing from its first component below dir().
  const std::string missing = text(dir() / "libexec" / "handoff-checks" / "kerv.exe");
  const std::string folder = text(dir() / "folder" / "kerv.exe");
  struct Row {
    std::string default_path;
    std::string fault;
  };
  const Row rows[] = {{missing, "no such file"}, {folder, "is a directory"}};
  for (const Row& row : rows) {
    SCOPED_TRACE("default '" + row.default_path + "'");
    default_path = row.default_path;
    const EntryRun ran = run_with({});
    EXPECT_EQ(ran.status, 101);
    // Both faults are fixed texts with no system message in them, so the whole line can be
    // compared.
    EXPECT_EQ(ran.err, "error: the default kerv.exe " + row.default_path + ": " + row.fault +
                           " (name another with --kerv PATH)\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(used_path.has_value());
    EXPECT_FALSE(check_ran);

    // The faulty default is still set for this run and the next, so their status of 0 shows that
    // neither depends on it.
    const EntryRun listed = run_with({"--list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "runs_kerv: test\n\n1 test, 0 benchmarks\n");

    const std::string good = text(dir() / "with space" / "kerv.exe");
    const EntryRun chosen = run_with({"--kerv", good});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(used_path, good);
    EXPECT_TRUE(check_ran);
  }
}

}  // namespace
