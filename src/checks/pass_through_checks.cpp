// Checks of the cases in which kerv must not hand off: the manifest leads to no other copy of the
// tool, so `kerv list` runs itself, exits 0 and prints no handoff text.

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

constexpr std::string_view LIST_HINT = "No online listeners. Pass --all to include offline.";

// Runs `kerv list` in the home; every pass-through check requires exit code 0 before it looks at
// standard error.
support::CliOutcome run_list(const std::filesystem::path& home) {
  auto outcome =
      support::run_or_fail(support::kerv_command(home).arg("list"), "failed to run kerv list");
  harness::assert_eq(outcome.code, 0);
  return outcome;
}

}  // namespace

HANDOFF_CHECK(handoff_none_when_installpath_has_no_binary) {
  const auto home = support::setup_home(std::nullopt);
  const auto install_dir = home.path() / "empty_install_dir";
  std::error_code error;
  std::filesystem::create_directories(install_dir, error);
  harness::unwrap(error);
  write_manifest(home.path(), support::manifest_pointing_to(install_dir));

  const auto outcome = run_list(home.path());
  harness::assert_msg(!base::contains(outcome.err, "HANDOFF:"),
                      "no HANDOFF marker expected when installPath has no kerv.exe, got: " +
                          support::shown(outcome.err));
}

HANDOFF_CHECK(handoff_none_when_installpath_points_to_same_binary) {
  const auto home = support::setup_home(std::nullopt);
  // The directory of the executable as the build wrote it, not resolved.
  const auto install_dir = support::kerv_exe_path().parent_path();
  std::error_code error;
  harness::assert_msg(std::filesystem::exists(install_dir / "kerv.exe", error),
                      "expected kerv.exe in install_dir for this test");
  write_manifest(home.path(), support::manifest_pointing_to(install_dir));

  const auto outcome = run_list(home.path());
  harness::assert_msg(!base::contains(outcome.err, "HANDOFF: trampoline ->"),
                      "HANDOFF marker must not appear when target == current_exe, got: " +
                          support::shown(outcome.err));
}

HANDOFF_CHECK(handoff_none_when_manifest_malformed_passes_through) {
  const auto home = support::setup_home("NOT JSON");
  const auto outcome = run_list(home.path());
  harness::assert_msg(
      !base::contains(outcome.err, "trampoline"),
      "malformed manifest must not produce trampoline output, got: " + support::shown(outcome.err));
  harness::assert_msg(
      !base::contains(outcome.err, "HANDOFF:"),
      "no HANDOFF marker expected with malformed manifest, got: " + support::shown(outcome.err));
}

HANDOFF_CHECK(handoff_none_when_manifest_missing_passes_through) {
  const auto home = support::setup_home(std::nullopt);
  const auto outcome = run_list(home.path());
  harness::assert_msg(
      !base::contains(outcome.err, "trampoline"),
      "no trampoline output expected with missing manifest, got: " + support::shown(outcome.err));
  harness::assert_msg(
      !base::contains(outcome.err, "HANDOFF:"),
      "no HANDOFF marker expected with missing manifest, got: " + support::shown(outcome.err));
  harness::assert_msg(base::contains(outcome.err, LIST_HINT),
                      "expected LIST-05 hint in stderr, got: " + support::shown(outcome.err));
}

HANDOFF_CHECK(handoff_none_when_qel_mirvox_missing) {
  const auto home = support::setup_home(MANIFEST_WITHOUT_PLUGIN);
  const auto outcome = run_list(home.path());
  harness::assert_msg(
      !base::contains(outcome.err, "HANDOFF:"),
      "no HANDOFF marker expected with missing qel@mirvox, got: " + support::shown(outcome.err));
}

}  // namespace checks
