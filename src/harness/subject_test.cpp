#include "harness/subject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/system.h"
#include "harness/harness.h"
#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// What the harness handed to the subject, and whether the check ran after it.
std::optional<std::string> used_path;
bool check_ran = false;
// What the subject gives as its default; each test sets it.
std::string default_path;

const harness::Subject SUBJECT{
    "kerv",
    "kerv.exe",
    "Check this kerv.exe",
    [] { return default_path; },
    [](std::string path) { used_path = std::move(path); },
    "what a kerv.exe does",
    "SUBJECT_TEST_",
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

// A second registry under --rows, whose subject's default is given by the test.
std::optional<std::string> used_row_path;
bool row_ran = false;
std::string row_default;

const harness::Subject ROW_SUBJECT{
    "kerv",
    "kerv.exe",
    "Run the rows against this kerv.exe",
    [] { return row_default; },
    [](std::string path) { used_row_path = std::move(path); },
};

harness::Entry make_row() {
  harness::Entry entry;
  entry.name = "row";
  entry.source_path = "rows.cpp";
  entry.run = [] { row_ran = true; };
  return entry;
}
const harness::Entry ROW = make_row();
const std::vector<const harness::Entry*> ROWS{&ROW};
const harness::FlaggedRegistry ALTERNATE{
    .flag = "rows",
    .help = "Run the rows",
    .entries = ROWS,
    .use = harness::FlaggedRegistry::Use::instead,
    .subject = &ROW_SUBJECT,
    .default_description = "the row kerv.exe",
    .summary_line =
        [](std::span<const harness::Entry* const> selected,
           std::span<const harness::Entry* const> passed) {
          return "rows held: " + std::to_string(passed.size()) + " of " +
                 std::to_string(selected.size());
        },
};

// More checks under --more, beside the program's own and against its subject.
bool more_ran = false;
harness::Entry make_more() {
  harness::Entry entry;
  entry.name = "more_of_kerv";
  entry.source_path = "more.cpp";
  entry.run = [] { more_ran = true; };
  return entry;
}
const harness::Entry MORE = make_more();
const std::vector<const harness::Entry*> MORE_CHECKS{&MORE};
const harness::FlaggedRegistry BESIDE{
    .flag = "more",
    .help = "Run more checks",
    .entries = MORE_CHECKS,
    .use = harness::FlaggedRegistry::Use::beside,
};
const std::vector<const harness::FlaggedRegistry*> FLAGGED{&ALTERNATE, &BESIDE};

EntryRun run_with(std::vector<std::string> args) {
  used_path.reset();
  used_row_path.reset();
  check_ran = false;
  row_ran = false;
  more_ran = false;
  std::ostringstream out;
  std::ostringstream err;
  const int status = harness::run(REGISTRY, args, out, err, &SUBJECT, FLAGGED);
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
      EXPECT_EQ(ran.out.rfind("kerv under check: " + row.path + "\nseed: 1\n\nrunning 1 test\n", 0),
                0u)
          << ran.out;
    } else {
      EXPECT_EQ(ran.status, 101);
      EXPECT_EQ(ran.err.rfind("error: --kerv " + row.path + ": " + row.fault, 0), 0u) << ran.err;
      EXPECT_EQ(ran.out, "");
      EXPECT_FALSE(used_path.has_value());
      EXPECT_FALSE(check_ran);
    }
  }
}

// What a machine sets once: the subject and the checks at once, each as its option would, the
// option winning; a registry run in the checks' place keeps its own subject.
TEST_F(SubjectTest, TheEnvironmentSetsWhatTheOptionsWouldAndAnOptionWins) {
  const fs::path good = dir() / "with space" / "kerv.exe";
  row_default = harness::detail::utf8_text(support::kerv_exe_path());
  {
    const base::testing::ScopedVariable kerv("SUBJECT_TEST_KERV", text(good));
    EXPECT_EQ(run_with({}).status, 0);
    EXPECT_EQ(used_path, text(good));
    EXPECT_EQ(run_with({"--kerv", row_default}).status, 0);
    EXPECT_EQ(used_path, row_default);
    EXPECT_EQ(run_with({"--rows"}).status, 0);
    EXPECT_EQ(used_row_path, row_default);
  }
  {
    const base::testing::ScopedVariable kerv("SUBJECT_TEST_KERV",
                                             text(dir() / "missing" / "kerv.exe"));
    const EntryRun ran = run_with({});
    EXPECT_EQ(ran.status, 101);
    EXPECT_EQ(ran.err, "error: SUBJECT_TEST_KERV " + text(dir() / "missing" / "kerv.exe") +
                           ": no such file\n");
    EXPECT_FALSE(check_ran);
  }
  for (const auto& [threads, status] :
       {std::pair{"3", 0}, std::pair{"0", 101}, std::pair{"many", 101}}) {
    SCOPED_TRACE(threads);
    const base::testing::ScopedVariable kerv("SUBJECT_TEST_KERV", text(good));
    const base::testing::ScopedVariable count("SUBJECT_TEST_TEST_THREADS", threads);
    const EntryRun ran = run_with({});
    EXPECT_EQ(ran.status, status) << ran.err;
    if (status != 0) {
      EXPECT_EQ(ran.err,
                "error: SUBJECT_TEST_TEST_THREADS: N must be a whole number of at least "
                "1, got '" +
                    std::string(threads) + "'\n");
    }
    // The option wins over a count the variable gets wrong.
    EXPECT_EQ(run_with({"--test-threads", "2"}).status, 0);
  }
}

// --help is written for people: what the program checks first, each option with its value's name
// and its text, none of the parser's notes; the variables and the manual at the end.
TEST(SubjectHelpTest, ReadsAsWrittenForPeople) {
  const EntryRun help = run_with({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Checks what a kerv.exe does. Reports each check as passed, failed or "
                           "ignored; exits 0 when none failed, 101 otherwise.\n",
                           0),
            0u)
      << help.out;
  for (const char* leftover : {"Excludes", "Needs", ":{", " ...", ">= 1", "POSITIVE", "TEXT"}) {
    EXPECT_EQ(help.out.find(leftover), std::string::npos) << leftover << " in " << help.out;
  }
  for (const char* shown :
       {"  --test-threads N ", "  --check-timeout SECS ", "  --kerv PATH ", "  --skip PATTERN ",
        "  FILTERS ", "(not with --include-ignored)", "; not with --more",
        "$SUBJECT_TEST_TEST_THREADS", "$SUBJECT_TEST_KERV", "(man checks)"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown << " not in " << help.out;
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

// The flag runs the other registry, with its subject: --kerv or its default, which must exist since
// every row runs it; listing the rows needs none.
TEST_F(SubjectTest, RegistryInsteadRunsWithItsOwnSubject) {
  const fs::path good = dir() / "with space" / "kerv.exe";
  row_default = text(good);
  const EntryRun ran = run_with({"--rows"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(row_ran);
  EXPECT_FALSE(check_ran);
  EXPECT_EQ(used_row_path, text(good));
  EXPECT_FALSE(used_path.has_value());
  EXPECT_NE(ran.out.find("test row ... ok"), std::string::npos) << ran.out;
  EXPECT_TRUE(ran.out.ends_with("\nrows held: 1 of 1\n")) << ran.out;
  // Not in a report that programs parse.
  const EntryRun json = run_with({"--rows", "--format", "json"});
  EXPECT_EQ(json.out.find("rows held"), std::string::npos) << json.out;

  const fs::path missing = dir() / "missing" / "kerv.exe";
  row_default = text(missing);
  const EntryRun refused = run_with({"--rows"});
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(refused.err,
            "error: --rows needs the row kerv.exe at " + text(missing) + ": no such file\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(row_ran);
  row_default.clear();
  const EntryRun untold = run_with({"--rows"});
  EXPECT_EQ(untold.status, 101);
  EXPECT_EQ(untold.err,
            "error: --rows needs the row kerv.exe: this program cannot tell its own folder, where "
            "it looks for it (name one with --kerv PATH)\n");
  EXPECT_FALSE(row_ran);

  const EntryRun named = run_with({"--rows", "--kerv", text(good)});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(used_row_path, text(good));

  const EntryRun listed = run_with({"--rows", "--list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "row: test\n\n1 test, 0 benchmarks\n");
  EXPECT_FALSE(used_row_path.has_value());
}

// The flag of a registry beside the program's own adds its entries after the program's, run
// against the same subject; one run instead takes no such flag.
TEST_F(SubjectTest, RegistryBesideRunsAfterTheProgramsOwnAgainstItsSubject) {
  const fs::path good = dir() / "with space" / "kerv.exe";
  default_path = text(good);
  const EntryRun plain = run_with({});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(more_ran);

  const EntryRun ran = run_with({"--more"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(check_ran);
  EXPECT_TRUE(more_ran);
  EXPECT_EQ(used_path, text(good));

  const EntryRun listed = run_with({"--more", "--list"});
  EXPECT_EQ(listed.out, "runs_kerv: test\nmore_of_kerv: test\n\n2 tests, 0 benchmarks\n");

  const EntryRun both = run_with({"--rows", "--more"});
  EXPECT_EQ(both.status, 101);
  EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
  EXPECT_FALSE(row_ran);
  EXPECT_FALSE(more_ran);
}

// An installed program whose kerv.exe went missing (or a build tree whose kerv was removed) says
// where it looked, once, and runs nothing; a listing and a run with --kerv need no default.
TEST_F(SubjectTest, AMissingDefaultStopsARunNamingThePathButNotAListingOrTheOption) {
  const std::string missing = text(dir() / "libexec" / "handoff-checks" / "kerv.exe");
  const std::string folder = text(dir() / "folder" / "kerv.exe");
  struct Row {
    std::string default_path;
    std::string error;
  };
  const Row rows[] = {
      {missing,
       "the default kerv.exe " + missing + ": no such file (name another with --kerv PATH)"},
      {folder,
       "the default kerv.exe " + folder + ": is a directory (name another with --kerv PATH)"},
      // Beside a program whose own path the system does not give.
      {"",
       "no default kerv.exe: this program cannot tell its own folder, where it looks for it "
       "(name one with --kerv PATH)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("default '" + row.default_path + "'");
    default_path = row.default_path;
    const EntryRun ran = run_with({});
    EXPECT_EQ(ran.status, 101);
    EXPECT_EQ(ran.err, "error: " + row.error + "\n");
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(used_path.has_value());
    EXPECT_FALSE(check_ran);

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
