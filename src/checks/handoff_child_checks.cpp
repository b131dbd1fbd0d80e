// Checks of kerv started as a handoff child (KERV_HANDOFF_CHILD=1): it defers a pending handoff to
// its chain root with the sentinel exit code, bypasses the duplicate guard, and keeps the inbox.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "checks/check_entry.h"
#include "checks/manifests.h"
#include "harness/check.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace checks {
namespace {

constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
constexpr int DUPLICATE_EXIT_CODE = 1;
// It is constexpr because the check's constinit entry keeps a view of this text.
constexpr std::string_view CHAIN_ROOT_IGNORE_MESSAGE =
    "negative-control: long-running subprocess fixture deferred; positive assertion in "
    "handoff_child_defers_via_sentinel_exit_code";

// Callers add the environment they need to what this returns. The arguments hold no --setup, on
// which the inbox check relies.
support::CliCommand poll_command(const std::filesystem::path& home, const std::string& name,
                                 const char* pulse_interval) {
  auto command = support::kerv_command(home);
  command.args({"poll", name, "listen", "--once", "--pulse-interval", pulse_interval});
  return command;
}

// symlink_status looks at the entry itself, so a link with a missing target still counts, and with
// an error code passed it reports a failure without throwing.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

}  // namespace

// The body is empty: the entry's ignore flag and message carry all this check has to say, and the
// message names the check that makes the assertion.
HANDOFF_IGNORED_CHECK(chain_root_still_uses_stdio_relay, CHAIN_ROOT_IGNORE_MESSAGE) {}

HANDOFF_CHECK(handoff_child_defers_via_sentinel_exit_code) {
  const std::string name = "fix-d-defer-test";
  const auto install_dir = support::TempDir::create_or_fail();
  support::copy_cli_to(install_dir.path());
  const auto home = support::setup_home(support::manifest_pointing_to(install_dir.path()));
  support::seed_listener(home.path(), name);

  auto command = poll_command(home.path(), name, "10");
  command.env("KERV_HANDOFF_CHILD", "1").env("QEL_TRAMPOLINE_GUARD", "1");
  command.timeout(std::chrono::seconds(20));
  const auto outcome = support::run_or_fail(std::move(command), "failed to run kerv poll");

  harness::assert_eq(outcome.code, HANDOFF_DEFER_EXIT_CODE,
                     "Fix D: handoff-child must exit with HANDOFF_DEFER_EXIT_CODE (42), got code=" +
                         std::to_string(outcome.code) + " stderr=" + support::shown(outcome.err) +
                         " stdout=" + support::shown(outcome.out));
  const std::string bubble = "HANDOFF_BUBBLE:" + name;
  harness::assert_msg(
      base::contains(outcome.err, bubble),
      "Fix D: stderr must contain '" + bubble + "'; got: " + support::shown(outcome.err));
  const std::string relay = "HANDOFF:" + name + " target=";
  harness::assert_msg(!base::contains(outcome.err, relay),
                      "Fix D: stderr MUST NOT contain stdio-relay '" + relay +
                          "'; that would indicate the handoff-child wrongly spawned its own relay "
                          "child. Got: " +
                          support::shown(outcome.err));
}

HANDOFF_CHECK(handoff_child_does_not_wipe_inbox) {
  const std::string name = "inbox-preserve-test";
  const auto home = support::setup_home(std::nullopt);
  const auto inbox = support::seed_listener(home.path(), name) / "inbox";
  support::write_file_or_fail(inbox / "foo.msg", "hello from foo");
  support::write_file_or_fail(inbox / "bar.msg", "hello from bar");

  auto command = poll_command(home.path(), name, "2");
  command.env("KERV_HANDOFF_CHILD", "1");
  const auto outcome = support::run_or_fail(std::move(command), "failed to run kerv poll");

  harness::assert_ne(outcome.code, DUPLICATE_EXIT_CODE,
                     "exit code must not be 1 \u2014 bypass may have failed; stderr: " +
                         support::shown(outcome.err));
  harness::assert_msg(entry_exists(inbox / "foo.msg"),
                      "inbox/foo.msg must survive handoff child spawn (no --setup in argv)");
  harness::assert_msg(entry_exists(inbox / "bar.msg"),
                      "inbox/bar.msg must survive handoff child spawn (no --setup in argv)");
}

HANDOFF_CHECK(handoff_child_env_bypasses_duplicate_guard) {
  const std::string name = "dup-bypass-test";
  const auto home_a = support::setup_home(std::nullopt);
  support::seed_listener(home_a.path(), name);
  const auto control = support::run_or_fail(poll_command(home_a.path(), name, "2"),
                                            "failed to run control kerv poll");
  harness::assert_msg(base::contains(control.err, "DUPLICATE:"),
                      "control run must emit DUPLICATE (validates guard works); got: " +
                          support::shown(control.err));
  harness::assert_eq(control.code, DUPLICATE_EXIT_CODE, "control run must exit 1 on DUPLICATE");

  const auto home_b = support::setup_home(std::nullopt);
  support::seed_listener(home_b.path(), name);
  auto command = poll_command(home_b.path(), name, "2");
  command.env("KERV_HANDOFF_CHILD", "1");
  const auto fix = support::run_or_fail(std::move(command), "failed to run fix kerv poll");
  harness::assert_msg(
      !base::contains(fix.err, "DUPLICATE:"),
      "with KERV_HANDOFF_CHILD=1, DUPLICATE must NOT appear; got: " + support::shown(fix.err));
  harness::assert_ne(fix.code, DUPLICATE_EXIT_CODE,
                     "with bypass, exit must not be 1 (DUPLICATE); got code=" +
                         std::to_string(fix.code) + " stderr=" + support::shown(fix.err));
}

}  // namespace checks
