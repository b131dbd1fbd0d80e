// Every row of the handoff contract that the checks hold kerv.exe to, and the pass-through cases of
// `list`.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

// What the manifest of a run's home says.
enum class Manifest {
  none,          // no manifest at all
  pending,       // names a directory holding another copy of kerv.exe
  own_dir,       // names the directory of the kerv.exe under test
  no_copy,       // names a directory without kerv.exe
  other_plugin,  // names only another plugin
  not_json,
};

// The rows fill this by position, so a new or moved field shifts the values in both tables. The
// text lists hold substrings, all of which must be present or absent, and an empty list checks
// nothing.
struct ContractRow {
  const char* label;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  Manifest manifest = Manifest::none;
  std::optional<std::string> listener;  // seeded as registered and live, with two inbox files
  int code = 0;
  std::vector<std::string> stderr_has;
  std::vector<std::string> stderr_lacks;
  std::vector<std::string> stdout_has;
};

// Runs one row in a fresh home (and install directory) and checks all it requires.
void check_row(const ContractRow& row) {
  // Made for every row, even when the manifest does not name it, and kept to the end of the
  // function so that the path in the manifest stays valid while kerv runs.
  auto install = support::TempDir::create_or_fail();
  std::optional<std::string> manifest;
  switch (row.manifest) {
    case Manifest::none:
      break;
    case Manifest::pending:
      // This copy is all that sets pending apart from no_copy: both manifests point to the same
      // directory, which is otherwise left empty.
      support::copy_cli_to(install.path());
      manifest = support::manifest_pointing_to(install.path());
      break;
    case Manifest::own_dir:
      // The target is the directory of the program being run, so there is no other copy to hand
      // over to.
      manifest =
          support::manifest_pointing_to(std::filesystem::path(support::CLI_EXE_PATH).parent_path());
      break;
    case Manifest::no_copy:
      manifest = support::manifest_pointing_to(install.path());
      break;
    case Manifest::other_plugin:
      // Well-formed JSON, unlike the not_json case, so it tests a missing plugin record and not a
      // parse failure.
      manifest = R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})";
      break;
    case Manifest::not_json:
      manifest = "NOT JSON";
      break;
  }
  auto home = support::setup_home(manifest);
  std::filesystem::path inbox;
  // The listener is seeded before kerv starts, since the refusal of a duplicate depends on finding
  // it already registered and live.
  if (row.listener) {
    inbox = support::seed_listener(home.path(), *row.listener) / "inbox";
    support::write_file_or_fail(inbox / "foo.msg", "hello from foo");
    support::write_file_or_fail(inbox / "bar.msg", "hello from bar");
  }

  auto command = kerv(home.path());
  for (const auto& arg : row.args) command.arg(arg);
  for (const auto& [name, value] : row.env) command.env(name, value);
  const auto outcome = run(std::move(command));

  // These are EXPECT checks, so one mismatch does not hide the others, and the captured stderr is
  // shown beside a wrong exit code.
  EXPECT_EQ(outcome.code, row.code) << "stderr: " << outcome.err;
  for (const auto& text : row.stderr_has) EXPECT_TRUE(contains(outcome.err, text)) << text;
  for (const auto& text : row.stderr_lacks) EXPECT_FALSE(contains(outcome.err, text)) << text;
  for (const auto& text : row.stdout_has) EXPECT_TRUE(contains(outcome.out, text)) << text;
  if (row.listener) {
    // Checked whatever the exit code was: neither a refused poll nor one that ran may remove or
    // change a waiting message.
    EXPECT_EQ(read_text(inbox / "foo.msg"), "hello from foo");
    EXPECT_EQ(read_text(inbox / "bar.msg"), "hello from bar");
  }
  // front() needs at least one argument, so every row must name its subcommand first.
  if (row.args.front() == "list") {
    // list only reads: a fresh home stays without listeners' files.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".qel"));
  }
}

TEST(KervContractTest, HandoffRowsHold) {
  // For example, poll("x", true, "5") gives `poll x listen --once --psyche --pulse-interval 5`.
  const auto poll = [&](const std::string& name, bool psyche, const std::string& pulse) {
    std::vector<std::string> args = {"poll", name, "listen", "--once"};
    if (psyche) args.push_back("--psyche");
    args.insert(args.end(), {"--pulse-interval", pulse});
    return args;
  };
  // Where a listener is seeded, its name must equal the one polled, or the row would test an
  // unregistered name. The markers differ by their punctuation: "HANDOFF_DEFER:" and
  // "HANDOFF_BUBBLE:" do not contain "HANDOFF:", so a row can require one and forbid the other.
  // The expected codes tell the outcomes apart too: 1 for a duplicate, 2 for a deferral, 42 for a
  // bubble.
  const ContractRow rows[] = {
      {"whoami, handoff pending: forwarded to the copy, which runs it",
       {"whoami"},
       {{"KERV_ID", "agent-7"}},
       Manifest::pending,
       std::nullopt,
       0,
       {"HANDOFF: trampoline ->", "kerv.exe"},
       {"trampoline exec failed", "trampoline spawn failed"},
       {"agent-7"}},
      {"--help, handoff pending, guard set: answered here",
       {"--help"},
       {{"QEL_TRAMPOLINE_GUARD", "1"}},
       Manifest::pending,
       std::nullopt,
       0,
       {},
       {"trampoline"},
       {"Revuzar kerv messaging"}},
      {"poll of a live registered listener: refused",
       poll("dup-bypass-test", false, "2"),
       {},
       Manifest::none,
       "dup-bypass-test",
       1,
       {"DUPLICATE:"},
       {},
       {}},
      {"the same as a handoff child: not refused, inbox kept",
       poll("inbox-preserve-test", false, "2"),
       {{"KERV_HANDOFF_CHILD", "1"}},
       Manifest::none,
       "inbox-preserve-test",
       0,
       {},
       {"DUPLICATE:"},
       {}},
      {"the same with a handoff pending: bubbles up",
       poll("fix-d-defer-test", false, "10"),
       {{"KERV_HANDOFF_CHILD", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}},
       Manifest::pending,
       "fix-d-defer-test",
       42,
       {"HANDOFF_BUBBLE:fix-d-defer-test"},
       {"HANDOFF:fix-d-defer-test target="},
       {}},
      {"poll under a wrapper, handoff pending: defers",
       poll("under-wrap-defer-test", true, "5"),
       {{"KERV_UNDER_WRAPPER", "1"}, {"QEL_TRAMPOLINE_GUARD", "1"}},
       Manifest::pending,
       std::nullopt,
       2,
       {"HANDOFF_DEFER:under-wrap-defer-test"},
       {"HANDOFF:under-wrap-defer-test target="},
       {}},
      {"poll under a wrapper, none pending: polls until the pulse",
       poll("under-wrap-no-handoff-test", true, "2"),
       {{"KERV_UNDER_WRAPPER", "1"}},
       Manifest::none,
       std::nullopt,
       0,
       {},
       {"HANDOFF_DEFER:"},
       {"PULSE_TRIGGER"}},
  };
  for (const auto& row : rows) {
    // Adds the label to each failure inside check_row, whose own line numbers are the same for
    // every row.
    SCOPED_TRACE(row.label);
    check_row(row);
  }
}

TEST(KervContractTest, ListPassesThroughWhenNothingIsPending) {
  // Expected on stderr with exit code 0 in all the rows below: an unusable manifest must leave the
  // answer the same as having none.
  const std::string hint = "No online listeners. Pass --all to include offline.";
  // No row seeds a listener, because that would put files in the home and break the check that
  // list creates no .qel there. The not_json row also forbids any mention of a trampoline, so a
  // failed parse may not be reported as a failed handoff.
  const ContractRow rows[] = {
      {"no manifest, no .qel",
       {"list"},
       {},
       Manifest::none,
       std::nullopt,
       0,
       {hint},
       {"HANDOFF:"},
       {}},
      {"manifest not JSON",
       {"list"},
       {},
       Manifest::not_json,
       std::nullopt,
       0,
       {hint},
       {"trampoline", "HANDOFF:"},
       {}},
      {"no qel@mirvox record",
       {"list"},
       {},
       Manifest::other_plugin,
       std::nullopt,
       0,
       {hint},
       {"HANDOFF:"},
       {}},
      {"install path without kerv.exe",
       {"list"},
       {},
       Manifest::no_copy,
       std::nullopt,
       0,
       {hint},
       {"HANDOFF:"},
       {}},
      {"install path of the running kerv.exe",
       {"list"},
       {},
       Manifest::own_dir,
       std::nullopt,
       0,
       {hint},
       {"HANDOFF: trampoline ->"},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Each call makes its own home and install directory, so the rows do not depend on their
    // order.
    check_row(row);
  }
}

}  // namespace
}  // namespace kerv_e2e
