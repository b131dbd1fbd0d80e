// Checks of a poll run under a wrapper (KERV_UNDER_WRAPPER=1): with a pending handoff it defers to
// the wrapper with exit code 2; without one it polls normally.

#include <filesystem>
#include <optional>
#include <string>

#include "base/text.h"
#include "checks/check_entry.h"
#include "checks/manifests.h"
#include "harness/check.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace checks {
namespace {

constexpr int WRAPPER_DEFER_EXIT_CODE = 2;

// Both checks poll with the same arguments and differ only in name, interval and environment, so a
// difference in outcome comes from those and from the home. The interval is handed over as text,
// unparsed.
support::CliCommand psyche_poll_command(const std::filesystem::path& home, const std::string& name,
                                        const char* pulse_interval) {
  auto command = support::kerv_command(home);
  command.args({"poll", name, "listen", "--once", "--psyche", "--pulse-interval", pulse_interval});
  return command;
}

}  // namespace

// Makes a handoff pending by pointing the home's manifest at a directory that holds a copy of the
// tool, then expects the poll to leave the handoff to its wrapper.
HANDOFF_CHECK(under_wrapper_env_causes_exit_2_and_defer_tag) {
  const std::string name = "under-wrap-defer-test";
  const auto install_dir = support::TempDir::create_or_fail();
  support::copy_cli_to(install_dir.path());
  // The manifest is written from the install directory's path, so that directory has to exist
  // first; declared earlier, it also outlives the home.
  const auto home = support::setup_home(support::manifest_pointing_to(install_dir.path()));

  auto command = psyche_poll_command(home.path(), name, "5");
  // The guard keeps the trampoline from forwarding this run to the copy, so the poll itself has to
  // deal with the handoff.
  command.env("KERV_UNDER_WRAPPER", "1").env("QEL_TRAMPOLINE_GUARD", "1");
  const auto outcome = support::run_or_fail(std::move(command), "failed to run kerv poll");

  harness::assert_eq(outcome.code, WRAPPER_DEFER_EXIT_CODE,
                     "exit code must be 2 for HANDOFF_DEFER; stderr='" +
                         support::shown(outcome.err) + "' stdout='" + support::shown(outcome.out) +
                         "'");
  const std::string defer = "HANDOFF_DEFER:" + name;
  harness::assert_msg(base::contains(outcome.err, defer),
                      "stderr must contain '" + defer + "'; got: " + support::shown(outcome.err));
  // The defer tag cannot trip this: in it HANDOFF is followed by an underscore, not by a colon.
  harness::assert_msg(!base::contains(outcome.err, "HANDOFF:" + name + " target="),
                      "stderr must NOT contain stdio-relay 'HANDOFF:" + name +
                          " target='; got: " + support::shown(outcome.err));
}

// The counterpart of the check above: the same wrapper variable, but a home set up with no
// manifest, so the variable alone must not cause a deferral.
HANDOFF_CHECK(under_wrapper_env_without_handoff_polls_normally) {
  const std::string name = "under-wrap-no-handoff-test";
  const auto home = support::setup_home(std::nullopt);

  auto command = psyche_poll_command(home.path(), name, "2");
  command.env("KERV_UNDER_WRAPPER", "1");
  const auto outcome = support::run_or_fail(std::move(command), "failed to run kerv poll");

  harness::assert_eq(outcome.code, 0,
                     "without handoff, poll must exit 0 on PULSE_TRIGGER; stderr='" +
                         support::shown(outcome.err) + "' stdout='" + support::shown(outcome.out) +
                         "'");
  harness::assert_msg(base::contains(outcome.out, "PULSE_TRIGGER"),
                      "stdout must contain PULSE_TRIGGER; got: " + support::shown(outcome.out));
  // Searched for without the poll's name, so a deferral under another name fails the check too.
  harness::assert_msg(!base::contains(outcome.err, "HANDOFF_DEFER:"),
                      "stderr must NOT contain HANDOFF_DEFER when no handoff is pending; got: " +
                          support::shown(outcome.err));
}

}  // namespace checks
