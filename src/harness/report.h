#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "harness/harness.h"
#include "harness/options.h"

// The reports of a run in each format. A reporter is called by one thread at a time.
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
  // Captured output.
  std::string output;
};

struct RunSummary {
  std::span<const Entry* const> selected;
  // One per selected entry, in the same order.
  std::span<const CheckResult> results;
  std::size_t filtered_out = 0;
  bool interrupted = false;
  std::chrono::nanoseconds elapsed{};
};

struct ReportSettings {
  bool color = false;
  bool report_time = false;
  bool show_output = false;
  std::string suite_name = "checks";
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_started(std::size_t count) = 0;
  // Whether check_started is worth calling (it costs a lock per check).
  virtual bool wants_check_started() const { return false; }
  virtual void check_started(const Entry& /*entry*/) {}
  virtual void check_finished(const Entry& entry, const CheckResult& result) = 0;
  virtual void check_long_running(const Entry& /*entry*/) {}
  virtual void run_finished(const RunSummary& summary) = 0;
};

std::unique_ptr<Reporter> make_reporter(Format format, ReportSettings settings, std::ostream& out);

// The --list output of the selected entries.
void write_list(std::span<const Entry* const> selected, Format format, std::ostream& out);

// Text made safe for an XML document: markup characters escaped, characters that XML forbids and
// invalid UTF-8 replaced by U+FFFD; `attribute` also escapes quotes and line breaks.
std::string xml_escape(std::string_view text, bool attribute);

}  // namespace harness::detail
