/*
 * Reports each finished check at once as a complete line: its name, a status in colour and, if
 * asked for, its time. The header, the note on long-running checks and the closing sections come
 * from TextReporter, which also holds the settings and the stream.
 */
#include <memory>
#include <ostream>

#include "harness/report_common.h"
#include "harness/report_text.h"

namespace harness::detail {

namespace {

// One line per check as it finishes, then the failures and the summary.
class PrettyReporter final : public TextReporter {
 public:
  using TextReporter::TextReporter;

  void list(std::span<const ListedCheck> checks) override { write_plain_list(out_, checks, true); }

  void run_started(std::size_t count) override { write_header(count); }

  void check_finished(const Entry& entry, const CheckResult& result) override {
    out_ << "test " << entry.name << " ... ";
    switch (result.outcome) {
      case Outcome::passed:
        paint("ok", GREEN);
        break;
      case Outcome::failed:
        paint("FAILED", RED);
        break;
      case Outcome::ignored:
        paint("ignored", YELLOW);
        // Without a reason the line ends at the bare status.
        if (!result.reason.empty()) out_ << ", " << result.reason;
        break;
      case Outcome::not_run:
        paint("not run", YELLOW);
        break;
    }
    // An ignored check has no run to time. For others, 20 ms shows as `<0.020s>`.
    if (settings_.report_time && result.outcome != Outcome::ignored) {
      out_ << " <" << seconds_text(result.duration, 3) << "s>";
    }
    out_ << '\n';
  }

  // Takes no result, so unlike the `not_run` case above it has no time to show.
  void check_not_run(const Entry& entry) override {
    out_ << "test " << entry.name << " ... ";
    paint("not run", YELLOW);
    out_ << '\n';
  }

  void check_long_running(const Entry& entry, std::chrono::nanoseconds running_for) override {
    write_long_running(entry, running_for);
  }

  void run_finished(const RunSummary& summary) override { write_sections(summary); }
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(ReportSettings settings, std::ostream& out) {
  return std::make_unique<PrettyReporter>(std::move(settings), out);
}

}  // namespace harness::detail
