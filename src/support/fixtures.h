#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/harness.h"
#include "support/cli_command.h"

// Fixtures of the checks that launch kerv: temporary homes and install directories, the host's
// files, manifests, listener registrations, and the command bound to a home. A fixture step that
// fails ends the running check with its message (harness::CheckFailure).
namespace support {

// Path of the kerv executable under check, fixed by the build of the program that links it:
// absolute in a build tree; in an installed program relative to the program's own folder
// (../libexec/handoff-checks/kerv.exe), so that no path of the build machine is compiled in.
extern const std::string_view CLI_EXE_PATH;

// The kerv executable that the checks run, as text (UTF-8 on Windows) and as a path: CLI_EXE_PATH
// unless the program's entry chose another before any check started.
std::string_view kerv_exe() noexcept;
std::filesystem::path kerv_exe_path();

// Makes the absolute `path` the kerv executable that the checks run. Only a program's entry calls
// it, before any check starts: the checks read it without a lock.
void use_kerv_exe(std::string path);

// The kerv.exe that a check program runs when its command line names none: CLI_EXE_PATH, a
// relative one taken against the running program's own folder; empty when that folder cannot be
// told.
std::string default_kerv_exe();

// kerv as the harness's subject: --kerv PATH names the kerv.exe to check, default_kerv_exe is the
// default, and the choice goes to use_kerv_exe.
extern const harness::Subject KERV_SUBJECT;

// Owns one new directory directly under the system's temporary directory (TMPDIR honoured), named
// ".tmp" and random characters, mode 0700; removes it with all its contents when released, ignoring
// a failure to remove. Move-only.
class FixtureHome {
 public:
  // Creates the directory; the error tells why it could not be.
  static std::optional<FixtureHome> create(std::error_code& error);
  // Creates the directory, ending the running check with the unwrap message when it cannot, its
  // description naming the directory it could not make one in.
  static FixtureHome create_or_fail();
  // The same two directly under `parent` instead of the system's temporary directory.
  static std::optional<FixtureHome> create_in(const std::filesystem::path& parent,
                                              std::error_code& error);
  static FixtureHome create_in_or_fail(const std::filesystem::path& parent);

  FixtureHome(FixtureHome&& other) noexcept;
  FixtureHome& operator=(FixtureHome&& other) noexcept;
  FixtureHome(const FixtureHome&) = delete;
  FixtureHome& operator=(const FixtureHome&) = delete;
  ~FixtureHome();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit FixtureHome(std::filesystem::path path) : path_(std::move(path)) {}
  void release() noexcept;
  std::filesystem::path path_;
};

// A temporary install directory is the same kind of owned directory as a home.
using TempDir = FixtureHome;

// How the self-test proves that a check ended by an exception other than a failed expectation is
// reported failed: when the variable names the running check, that check's first setup_home throws
// such an exception, with the message. It can make a check fail, never pass.
inline constexpr std::string_view PLANTED_FIXTURE_FAULT_VARIABLE = "HANDOFF_PLANTED_FIXTURE_FAULT";
inline constexpr std::string_view PLANTED_FIXTURE_FAULT_MESSAGE =
    "a fixture fault planted by the self-test";
void commit_planted_fixture_fault();

// The plugin manifest that kerv reads in `home`: {home}/.revuzar/plugins/installed_plugins.json.
std::filesystem::path manifest_file(const std::filesystem::path& home);

// A fixture home with .revuzar/plugins, the host settings, the live ids file and, when given, the
// manifest text written unchanged.
FixtureHome setup_home(std::optional<std::string_view> manifest);
// The same, with the home made directly under `parent`.
FixtureHome setup_home_in(const std::filesystem::path& parent,
                          std::optional<std::string_view> manifest);

// A command for kerv_exe() with HOME and USERPROFILE set to home and QEL_HOME to home/.qel.
CliCommand kerv_command(const std::filesystem::path& home);

// Copies kerv_exe() into dir under its own file name (replacing any file there), runnable;
// returns the copy's path. Fails the check with "failed to copy test binary: {error}".
std::filesystem::path copy_cli_to(const std::filesystem::path& dir);

// Copies the program `from` to `to` (replacing any file there), runnable; fails the check with
// "failed to copy test binary: {error}".
void copy_program(const std::filesystem::path& from, const std::filesystem::path& to);

// The fixture manifest text naming dir as the qel@mirvox install path.
std::string manifest_pointing_to(const std::filesystem::path& dir);

// A path as a manifest's JSON string holds it, without the quotes: its text (invalid UTF-8
// replaced) with backslash, double quote and control characters escaped.
std::string json_path_text(const std::filesystem::path& path);

// Registers a live listener `name` (this process's pid) under home/.qel/kervery; returns its
// directory.
std::filesystem::path seed_listener(const std::filesystem::path& home, std::string_view name);

// Writes text as a whole file, creating it or replacing its content.
std::error_code write_file(const std::filesystem::path& file, std::string_view text);

// Writes text as a whole file, ending the check with the unwrap message on failure.
void write_file_or_fail(const std::filesystem::path& file, std::string_view text);

// Runs the command to completion and forms its outcome; when it cannot be run, ends the check with
// "{failure_message}: {error}" (failure_message being e.g. "failed to run kerv list"). A run that
// crashed, or wrote more on a stream than the command keeps, ends the check too: no verdict can
// rest on it.
CliOutcome run_or_fail(CliCommand command, std::string_view failure_message);

// What a check keeps of each output stream of a kerv.exe run (the first and last halves; a longer
// stream fails the check): far more than any run of the contract prints, little enough that a
// flood cannot take the checker's memory.
inline constexpr std::size_t TOOL_STREAM_KEEP_BYTES = std::size_t{4} << 20;

}  // namespace support
