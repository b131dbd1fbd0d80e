#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "harness/report.h"

// The harness's own command line: what to select, how to run and how to report.
namespace harness::detail {

enum class ColorChoice { automatic, always, never };

// What a run does when its selection leaves no check to run: a typo in a filter must not pass.
enum class NoChecksAction { fail, warn, pass };

struct Options {
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  bool ignored = false;
  bool include_ignored = false;
  bool list = false;
  std::size_t test_threads = 1;
  const ReportFormat* format = &report_formats().front();
  // Also write a JUnit report to this file when the run ends.
  std::optional<std::filesystem::path> junit_path;
  ColorChoice color = ColorChoice::automatic;
  bool show_output = false;
  bool nocapture = false;
  bool report_time = false;
  bool fail_fast = false;
  NoChecksAction no_checks = NoChecksAction::fail;
  // Seconds a check may run before it is cancelled; none by default.
  std::optional<double> check_timeout;
  // What every generated case of the run is drawn from (--seed).
  std::uint64_t seed = DEFAULT_SEED;
  // The suite's name in reports.
  std::string suite_name = "checks";
  // The program the checks run, if they run one, and its absolute path (given or the default).
  const Subject* subject = nullptr;
  std::string subject_path;
  // The registry whose flag was given to run in place of the program's own, if any.
  const FlaggedRegistry* instead = nullptr;
  // The registries whose flags were given to run beside the program's own, in the order given.
  std::vector<const FlaggedRegistry*> beside;
};

// Either the options to run with, or the exit status of a command line that runs nothing (help or
// version printed: 0; invalid, with "error: ..." written to err: 101).
struct CommandLine {
  std::optional<Options> options;
  int status = 0;
};

// With a `subject`, its option is taken too; a path it names that cannot be the subject makes the
// command line invalid. The flag of each `flagged` registry is taken too (one run instead needs
// the subject).
CommandLine parse_command_line(std::string_view program, std::span<const std::string> args,
                               std::ostream& out, std::ostream& err,
                               const Subject* subject = nullptr,
                               std::span<const FlaggedRegistry* const> flagged = {});

// The entries that the options run: the program's own `registry` followed by those of the
// registries beside it, or the one registry run instead.
std::vector<const Entry*> chosen_entries(std::span<const Entry* const> registry,
                                         const Options& options);

// Whether the options select the entry: by name (FILTERS, then --skip, both whole names with
// --exact), then by its ignored flag.
bool is_selected(const Entry& entry, const Options& options);

// Whether to colour a report: `terminal` says whether it goes to one, `no_color` is NO_COLOR's
// value (nullptr when unset; only a non-empty value turns colour off).
bool wants_color(ColorChoice choice, bool terminal, const char* no_color) noexcept;

// Whether a selected entry is reported as ignored instead of run.
bool is_reported_ignored(const Entry& entry, const Options& options);

}  // namespace harness::detail
