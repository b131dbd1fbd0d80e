// Checks of forwarding: kerv hands its run to the copy that the manifest names, unless the guard
// variable says a forward already happened.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "checks/check_entry.h"
#include "checks/manifests.h"
#include "harness/check.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace checks {
namespace {

// A home whose manifest names a separate install directory holding a copy of the tool. Members are
// released in reverse order: the install directory before the home.
struct ForwardingFixture {
  support::FixtureHome home;
  support::TempDir install_dir;
  std::filesystem::path binary_b;
};

ForwardingFixture make_forwarding_fixture() {
  auto home = support::setup_home(std::nullopt);
  auto install_dir = support::TempDir::create_or_fail();
  auto binary_b = support::copy_cli_to(install_dir.path());
  write_manifest(home.path(), support::manifest_pointing_to(install_dir.path()));
  return {std::move(home), std::move(install_dir), std::move(binary_b)};
}

// A path as text: its bytes decoded lossily where paths are bytes, its UTF-16 as UTF-8 (unpaired
// surrogates replaced) where they are UTF-16. The one that fits the platform's native string is
// used.
[[maybe_unused]] std::string lossy_text_of(std::string_view bytes) {
  return base::decode_lossy(bytes);
}
[[maybe_unused]] std::string lossy_text_of(std::wstring_view units) { return base::to_utf8(units); }

std::string lossy_text(const std::filesystem::path& path) { return lossy_text_of(path.native()); }

}  // namespace

HANDOFF_CHECK(trampoline_forwards_to_new_binary) {
  const auto fixture = make_forwarding_fixture();
  const auto outcome = support::run_or_fail(
      support::kerv_command(fixture.home.path()).arg("whoami"), "failed to run kerv whoami");
  const auto& err = outcome.err;
  const auto& out = outcome.out;

  harness::assert_msg(
      base::contains(err, "HANDOFF: trampoline ->"),
      "expected 'HANDOFF: trampoline ->' marker proving exec happened; got stderr='" +
          support::shown(err) + "' stdout='" + support::shown(out) + "'");
  const bool names_target = base::contains(err, lossy_text(fixture.binary_b.filename())) ||
                            base::contains(err, lossy_text(fixture.binary_b.parent_path()));
  harness::assert_msg(
      names_target,
      "HANDOFF marker should reference binary_b's path; got stderr='" + support::shown(err) + "'");
  harness::assert_msg(!base::contains(err, "trampoline exec failed"),
                      "trampoline should succeed, stderr: " + support::shown(err));
  harness::assert_msg(!base::contains(err, "trampoline spawn failed"),
                      "trampoline should succeed, stderr: " + support::shown(err));
  harness::assert_msg(outcome.code == 0 || outcome.code == 1,
                      "exit code " + std::to_string(outcome.code) + " unexpected; stderr: " +
                          support::shown(err) + "; stdout: " + support::shown(out));
}

HANDOFF_CHECK(trampoline_guard_breaks_infinite_loop) {
  const auto fixture = make_forwarding_fixture();
  const auto outcome = support::run_or_fail(
      support::kerv_command(fixture.home.path()).env("QEL_TRAMPOLINE_GUARD", "1").arg("--help"),
      "failed to run kerv --help");
  const auto& err = outcome.err;
  const auto& out = outcome.out;
  // A line feed between the streams keeps a banner split across them from counting.
  const std::string combined = out + "\n" + err;

  harness::assert_eq(outcome.code, 0);
  harness::assert_msg(base::contains(combined, "Revuzar kerv messaging"),
                      "expected help banner, got stdout='" + support::shown(out) + "' stderr='" +
                          support::shown(err) + "'");
  harness::assert_msg(
      !base::contains(err, "HANDOFF: trampoline ->"),
      "HANDOFF marker must not appear when guard is set, got stderr: " + support::shown(err));
  harness::assert_msg(!base::contains(err, "trampoline"),
                      "trampoline should be guarded, got stderr: " + support::shown(err));
}

}  // namespace checks
