/*
 * Shows progress as single characters that share a line, and breaks that line before anything that
 * needs its own. at_line_start_ records whether such a line is open; code that writes full lines
 * calls end_line first.
 */
#include <memory>
#include <ostream>

#include "harness/report_common.h"
#include "harness/report_text.h"

namespace harness::detail {

namespace {

// A character per passed or ignored check, a line per failure, then the failures and the summary.
class TerseReporter final : public TextReporter {
 public:
  using TextReporter::TextReporter;

  void list(std::span<const ListedCheck> checks) override { write_plain_list(out_, checks, false); }

  void run_started(std::size_t count) override { write_header(count); }

  void check_finished(const Entry& entry, const CheckResult& result) override {
    switch (result.outcome) {
      case Outcome::passed:
        paint(".", GREEN);
        at_line_start_ = false;
        break;
      case Outcome::ignored:
        paint("i", YELLOW);
        at_line_start_ = false;
        break;
      case Outcome::failed:
        write_line(entry, "FAILED", RED);
        break;
      case Outcome::not_run:
        check_not_run(entry);
        break;
    }
  }

  void check_not_run(const Entry& entry) override { write_line(entry, "not run", YELLOW); }

  void check_long_running(const Entry& entry, std::chrono::nanoseconds running_for) override {
    // The shared writer knows nothing of an open line of dots.
    end_line();
    write_long_running(entry, running_for);
  }

  void run_finished(const RunSummary& summary) override {
    // The sections begin with a newline meant as a blank line. After open dots it would merely end
    // their line.
    end_line();
    write_sections(summary);
  }

 private:
  void write_line(const Entry& entry, std::string_view status, std::string_view color) {
    end_line();
    out_ << entry.name << " --- ";
    paint(status, color);
    out_ << '\n';
  }

  // Calling this twice writes one newline at most. A pass, an ignored check and a failure give
  // `.i`, then the failure on the next line.
  void end_line() {
    if (!at_line_start_) out_ << '\n';
    at_line_start_ = true;
  }

  // True at first because the header ends with a newline.
  bool at_line_start_ = true;
};

}  // namespace

std::unique_ptr<Reporter> make_terse_reporter(ReportSettings settings, std::ostream& out) {
  return std::make_unique<TerseReporter>(std::move(settings), out);
}

}  // namespace harness::detail
