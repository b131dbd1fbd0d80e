#include "support/fixtures.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "base/own_program.h"
#include "base/path_text.h"
#include "base/system_error.h"
#include "base/text.h"
#include "harness/check.h"
#include "support/fixtures_platform.h"
#include "support/helper_programs.h"
#include "support/run_process.h"

namespace support {

namespace {

// The name the checks run kerv by, on every platform.
constexpr std::string_view KERV_EXE_NAME = "kerv.exe";

// Set by the entry before any check starts; empty for CLI_EXE_PATH.
std::string chosen_kerv_exe;

constexpr std::string_view LIVE_AGENT_IDS_TEXT = R"({"ids":[],"last_used":""})";
// The first half stops inside an open JSON string and the second begins with its closing quote, so
// the text put between them must already be escaped.
constexpr std::string_view MANIFEST_BEFORE_DIR =
    R"({"version":2,"plugins":{"qel@mirvox":[{"installPath":")";
constexpr std::string_view MANIFEST_AFTER_DIR = R"(","version":"test-bin-b","scope":"user"}]}})";

std::string host_settings_text() {
  std::string exe(kerv_exe());
  // With forward slashes a Windows path needs no backslash escaping in the JSON below:
  // C:\b\kerv.exe goes in as C:/b/kerv.exe.
  std::replace(exe.begin(), exe.end(), '\\', '/');
  return R"({"env":{"KERV":")" + exe + R"(","LIVE":")" + exe + R"( live"},"hooks":{}})";
}

// Drops the result of fclose, so it only serves the failure paths of write_file; the successful
// path closes the stream itself to see the error.
struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

}  // namespace

std::string_view kerv_exe() noexcept {
  // The view may point into chosen_kerv_exe, so a later use_kerv_exe can leave it dangling.
  return chosen_kerv_exe.empty() ? CLI_EXE_PATH : std::string_view(chosen_kerv_exe);
}

std::filesystem::path kerv_exe_path() {
  // A text that names no file gives the empty path, which every use refuses.
  return base::path_from_text(kerv_exe()).value_or(std::filesystem::path{});
}

void use_kerv_exe(std::string path) { chosen_kerv_exe = std::move(path); }

std::string default_kerv_exe() {
  const std::optional<std::filesystem::path> built = base::path_from_text(CLI_EXE_PATH);
  // A text that cannot be made a path is passed on unchanged instead of ending the program here.
  if (!built) return std::string(CLI_EXE_PATH);
  return base::path_text(beside_program(base::program_file(), *built));
}

const harness::Subject KERV_SUBJECT{
    "kerv",
    KERV_EXE_NAME,
    "Check this kerv.exe instead of the default: the one installed with this program, or in a "
    "build tree the one it was built with",
    &default_kerv_exe,
    &use_kerv_exe,
    "how a kerv.exe hands its run over to a newer copy of itself (forwarding to the copy that the "
    "plugin manifest names, the loop guard, a handoff child and a run under a wrapper deferring, "
    "the cases that pass straight through)",
    "HANDOFF_CHECKS_",
};

std::optional<FixtureHome> FixtureHome::create(std::error_code& error) {
  const std::filesystem::path parent = detail::system_temp_dir(error);
  if (error) return std::nullopt;
  return create_in(parent, error);
}

std::optional<FixtureHome> FixtureHome::create_in(const std::filesystem::path& parent,
                                                  std::error_code& error) {
  std::optional<std::filesystem::path> dir = detail::make_unique_dir(parent, error);
  if (!dir) return std::nullopt;
  return FixtureHome(std::move(*dir));
}

FixtureHome FixtureHome::create_or_fail() {
  std::error_code error;
  const std::filesystem::path parent = detail::system_temp_dir(error);
  harness::unwrap(error);
  return create_in_or_fail(parent);
}

FixtureHome FixtureHome::create_in_or_fail(const std::filesystem::path& parent) {
  std::error_code error;
  std::optional<FixtureHome> home = create_in(parent, error);
  // The error alone would not say which directory: a missing or read-only /tmp, a TMPDIR that
  // names nothing.
  if (error) {
    harness::fail_unwrap("cannot make a temporary directory in " + base::path_text(parent) + ": " +
                         harness::describe(error));
  }
  return std::move(*home);
}

FixtureHome::FixtureHome(FixtureHome&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from path has an unspecified value. The empty path is the mark for owning nothing, so
  // it is set explicitly; otherwise two homes could remove the same directory.
  other.path_.clear();
}

FixtureHome& FixtureHome::operator=(FixtureHome&& other) noexcept {
  // Without this test, assigning a home to itself would delete its directory in release().
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

FixtureHome::~FixtureHome() { release(); }

void FixtureHome::release() noexcept {
  if (path_.empty()) return;
  detail::remove_tree(path_);  // what cannot be removed stays behind
  path_.clear();
}

void commit_planted_fixture_fault() {
  static const std::string planted = [] {
    const char* value = std::getenv(std::string(PLANTED_FIXTURE_FAULT_VARIABLE).c_str());
    return std::string(value == nullptr ? "" : value);
  }();
  if (!planted.empty() && planted == harness::current_check_name()) {
    throw std::runtime_error(std::string(PLANTED_FIXTURE_FAULT_MESSAGE));
  }
}

FixtureHome setup_home(std::optional<std::string_view> manifest) {
  commit_planted_fixture_fault();
  std::error_code error;
  const std::filesystem::path parent = detail::system_temp_dir(error);
  harness::unwrap(error);
  return setup_home_in(parent, manifest);
}

std::filesystem::path manifest_file(const std::filesystem::path& home) {
  return home / ".revuzar" / "plugins" / "installed_plugins.json";
}

FixtureHome setup_home_in(const std::filesystem::path& parent,
                          std::optional<std::string_view> manifest) {
  FixtureHome home = FixtureHome::create_in_or_fail(parent);
  // From here a failing step unwinds through `home`, which removes the directory.
  const std::filesystem::path host_dir = home.path() / ".revuzar";
  std::error_code error;
  std::filesystem::create_directories(manifest_file(home.path()).parent_path(), error);
  harness::unwrap(error);
  if (manifest) write_file_or_fail(manifest_file(home.path()), *manifest);
  write_file_or_fail(host_dir / "settings.json", host_settings_text());
  write_file_or_fail(host_dir / "LIVE_AGENT_IDS.json", LIVE_AGENT_IDS_TEXT);
  return home;
}

CliCommand kerv_command(const std::filesystem::path& home) {
  CliCommand command{kerv_exe_path()};
  const std::string home_text = base::path_text(home);
  command.env("HOME", home_text)
      .env("USERPROFILE", home_text)
      .env("QEL_HOME", base::path_text(home / ".qel"))
      .keep_at_most(TOOL_STREAM_KEEP_BYTES);
  return command;
}

std::filesystem::path copy_cli_to(const std::filesystem::path& dir) {
  const std::filesystem::path exe = kerv_exe_path();
  if (!exe.has_filename()) harness::fail("called `Option::unwrap()` on a `None` value");
  std::filesystem::path destination = dir / exe.filename();
  copy_program(exe, destination);
  return destination;
}

void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
  harness::expect(detail::copy_executable(from, to), "failed to copy test binary");
}

std::string json_path_text(const std::filesystem::path& path) {
  const std::string quoted = nlohmann::json(base::decode_lossy(base::path_text(path))).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::string manifest_pointing_to(const std::filesystem::path& dir) {
  std::string text(MANIFEST_BEFORE_DIR);
  text += json_path_text(dir);
  text += MANIFEST_AFTER_DIR;
  return text;
}

std::filesystem::path seed_listener(const std::filesystem::path& home, std::string_view name) {
  // value() throws when the name cannot be made a path, before anything is created.
  std::filesystem::path listener_dir =
      home / ".qel" / "kervery" / base::path_from_text(name).value();
  std::error_code error;
  // Directories that already exist are no error, so registering a name again keeps the messages in
  // its inbox.
  std::filesystem::create_directories(listener_dir / "inbox", error);
  harness::unwrap(error);
  write_file_or_fail(listener_dir / "ready", "");
  std::string record = R"({"kerv_id":")";
  // The name goes into the JSON as it is, so it must hold no character that needs escaping.
  record += name;
  record += R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)";
  record += std::to_string(base::current_process_id());
  record += R"(,"session_id":"test","state":"listener"})";
  write_file_or_fail(listener_dir / "info.json", record);
  return listener_dir;
}

std::error_code write_file(const std::filesystem::path& file, std::string_view text) {
  // Cleared so that failure() does not report a leftover number from an earlier call. If the
  // runtime sets none, EIO stands in, and a failure never looks like success.
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> stream(detail::open_for_writing(file));
  // The C runtime's errno: on Windows its numbers are not the system's.
  const auto failure = [] { return base::errno_error(errno != 0 ? errno : EIO); };
  if (!stream) return failure();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream.get()) != text.size()) {
    return failure();
  }
  // Closing flushes: a full disk shows up here.
  if (std::fclose(stream.release()) != 0) return failure();
  return {};
}

void write_file_or_fail(const std::filesystem::path& file, std::string_view text) {
  harness::unwrap(write_file(file, text));
}

CliOutcome run_or_fail(CliCommand command, std::string_view failure_message) {
  const RunOutput output = command.output();
  if (!output) harness::expect(output.error, failure_message);
  // Before any expectation of the check: a crash may happen to meet one ("exit not 1").
  const RunResult& result = *output.result;
  if (!result.crash.empty()) harness::fail(crash_message(failure_message, result.crash));
  for (const auto& [name, kept, left_out] :
       {std::tuple{"stdout", &result.stdout_bytes, result.stdout_left_out},
        std::tuple{"stderr", &result.stderr_bytes, result.stderr_left_out}}) {
    if (left_out == 0) continue;
    harness::fail(std::string(failure_message) + ": the run wrote " +
                  std::to_string(kept->size() + left_out) + " bytes on " + name +
                  ", more than the " + std::to_string(result.kept_at_most) +
                  " a check reads of a stream: no verdict can rest on what it did not read");
  }
  return CliOutcome::from(*output.result);
}

}  // namespace support
