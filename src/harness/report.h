#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"

// The reports of a run in each format, and the table of formats the command line offers. A reporter
// is called by one thread at a time; the runner flushes the stream after each call, so every event
// reaches a pipe as it happens.
namespace harness::detail {

enum class Outcome { not_run, passed, failed, ignored };

// What the harness keeps of one selected check.
struct CheckResult {
  Outcome outcome = Outcome::not_run;
  std::chrono::nanoseconds duration{};
  // For a failure: its message and where it was raised.
  std::string message;
  std::string_view file;
  std::size_t line = 0;
  std::size_t column = 0;
  // For an ignored check: its reason, if any.
  std::string_view reason;
  // Not run: it had started when an interrupt cut it short (reported when it ended), rather than
  // never started (reported with the summary).
  bool interrupted = false;
  // Captured output.
  std::string output;
  // The failures of the attempts before the one the outcome is of, when the check ran again.
  std::vector<std::string> earlier_failures;
};

struct RunSummary {
  std::span<const Entry* const> selected;
  // One per selected entry, in the same order.
  std::span<const CheckResult> results;
  std::size_t filtered_out = 0;
  bool interrupted = false;
  // What the entries are called in the summary's line about those an interrupt left not run:
  // "checks", or for a registry run instead of them its own word ("rows").
  std::string_view entries_noun = "checks";
  std::chrono::nanoseconds elapsed{};
};

struct ReportSettings {
  bool color = false;
  bool report_time = false;
  bool show_output = false;
  // Whether --check-timeout limits the checks (a long-running notice names the option otherwise).
  bool time_limited = false;
  std::string suite_name = "checks";
  // The program the checks run, named in every report when there is one: the name of its option
  // and its path.
  std::string_view subject_name;
  std::string subject_path;
  // Its file name ("kerv.exe"), what a check that runs it is said to run; and the selected checks,
  // some of which may run none but call a library in this process instead (Entry::in_process).
  std::string_view subject_file;
  std::span<const Entry* const> selected;
  // The run's seed, named in every report so that its generated cases can be drawn again.
  std::uint64_t seed = DEFAULT_SEED;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // The wall-clock time of the start, for reports that carry a timestamp.
  std::chrono::system_clock::time_point started_at = std::chrono::system_clock::now();
};

// One selected check as --list shows it: `ignored` when the run would report it ignored.
struct ListedCheck {
  const Entry* entry = nullptr;
  bool ignored = false;
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  // The whole --list output of the selected checks.
  virtual void list(std::span<const ListedCheck> checks) = 0;
  virtual void run_started(std::size_t count) = 0;
  // Whether check_started is worth calling (it costs a lock and a flush per check).
  virtual bool wants_check_started() const { return false; }
  virtual void check_started(const Entry& /*entry*/) {}
  virtual void check_finished(const Entry& entry, const CheckResult& result) = 0;
  // A selected check that never started: the run stopped first (--fail-fast or an interrupt).
  virtual void check_not_run(const Entry& /*entry*/) {}
  virtual void check_long_running(const Entry& /*entry*/,
                                  std::chrono::nanoseconds /*running_for*/) {}
  virtual void run_finished(const RunSummary& summary) = 0;
};

// One report format: its name on the command line, its help text and how to make its reporter.
struct ReportFormat {
  std::string_view name;
  std::string_view help;
  // A format that programs parse: nothing else may be written into its stream.
  bool machine_readable = false;
  std::unique_ptr<Reporter> (*make)(ReportSettings settings, std::ostream& out) = nullptr;
};

// Every format, the default (pretty) first.
std::span<const ReportFormat> report_formats() noexcept;

// The format of that name, or nullptr.
const ReportFormat* find_report_format(std::string_view name) noexcept;

}  // namespace harness::detail
