/*
 * Writes the parts of a run's text report that frame the lines of the single checks: first the
 * subject, seed and number of checks, at the end the captured output, the sorted name lists and
 * the result line. All of it goes straight to the stream given at construction, and the settings
 * decide on colour, the subject lines and the successes section. The closing part needs the
 * summary's results and selected entries to be parallel, since one index is used for both.
 */
#include "harness/report_text.h"

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include "harness/report_common.h"

namespace harness::detail {

namespace {

constexpr std::string_view RESET = "\x1b[0m";

// Writes the captured output so that whatever follows starts on a line of its own.
void write_output(std::ostream& out, std::string_view output) {
  out << output;
  if (!output.empty() && output.back() != '\n') out << '\n';
}

// The views point into the entries' names, which therefore have to outlive this call. Sorting
// makes the list independent of the order in which the checks were selected.
void write_sorted_names(std::ostream& out, const RunSummary& summary, Outcome outcome) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < summary.results.size(); ++i) {
    if (summary.results[i].outcome == outcome) names.push_back(summary.selected[i]->name);
  }
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) out << "    " << name << '\n';
}

}  // namespace

TextReporter::TextReporter(ReportSettings settings, std::ostream& out)
    : settings_(std::move(settings)), out_(out) {}

// The reset follows the text at once, so that the colour does not run on into whatever is written
// next.
void TextReporter::paint(std::string_view text, std::string_view color) {
  if (settings_.color) {
    out_ << color << text << RESET;
  } else {
    out_ << text;
  }
}

void TextReporter::write_header(std::size_t count) {
  if (!settings_.subject_path.empty()) {
    out_ << settings_.subject_name << " under check: " << settings_.subject_path << '\n';
    if (const std::string checks = in_process_checks(settings_); !checks.empty()) {
      out_ << "in this process, not " << settings_.subject_file << ": " << checks << '\n';
    }
  }
  out_ << SEED_HEAD << settings_.seed << '\n';
  out_ << "\nrunning " << count << plural_tests(count) << '\n';
}

void TextReporter::write_long_running(const Entry& entry, std::chrono::nanoseconds running_for) {
  // The cast drops the fraction: 61.9 s is printed as "over 61 seconds", which still holds.
  out_ << "test " << entry.name << " has been running for over "
       << std::chrono::duration_cast<std::chrono::seconds>(running_for).count() << " seconds";
  // A check that hangs would hang the run: say how to bound it.
  if (!settings_.time_limited) out_ << " (--check-timeout SECS fails a check that runs longer)";
  out_ << '\n';
}

void TextReporter::write_sections(const RunSummary& summary) {
  const Counts counts = count(summary.results);
  // A passed check that printed nothing gets no block of its own, but its name is still in the
  // list below.
  if (settings_.show_output && counts.passed > 0) {
    out_ << "\nsuccesses:\n";
    for (std::size_t i = 0; i < summary.results.size(); ++i) {
      const CheckResult& result = summary.results[i];
      if (result.outcome != Outcome::passed || result.output.empty()) continue;
      out_ << "\n---- " << summary.selected[i]->name << " stdout ----\n";
      write_output(out_, result.output);
    }
    out_ << "\nsuccesses:\n";
    write_sorted_names(out_, summary, Outcome::passed);
  }
  if (counts.failed > 0) {
    out_ << "\nfailures:\n";
    for (std::size_t i = 0; i < summary.results.size(); ++i) {
      const CheckResult& result = summary.results[i];
      // Unlike a passed check, a failed one gets its block even with empty output, because the
      // failure text has to appear.
      if (result.outcome != Outcome::failed) continue;
      const Entry& entry = *summary.selected[i];
      out_ << "\n---- " << entry.name << " stdout ----\n";
      write_output(out_, result.output);
      out_ << '\n' << failure_text(entry, result);
    }
    out_ << "\nfailures:\n";
    write_sorted_names(out_, summary, Outcome::failed);
  }
  out_ << "\ntest result: ";
  if (run_failed(summary)) {
    paint("FAILED", RED);
  } else {
    paint("ok", GREEN);
  }
  // `read_summary` parses this line from the verdict up to the ignored count, so the words and
  // separators here and there have to change together.
  out_ << ". " << counts.passed << " passed; " << counts.failed << " failed; " << counts.ignored
       << " ignored; 0 measured; " << summary.filtered_out << " filtered out; finished in "
       << seconds_text(summary.elapsed, 2) << "s\n";
  if (summary.interrupted) {
    // What the interrupt left undone is neither passed nor failed: it was not run.
    out_ << "interrupted: " << counts.not_run << ' '
         << (counts.not_run == 1 ? singular(summary.entries_noun) : summary.entries_noun)
         << " not run\n";
  }
  // The blank line at the end sets the summary off from whatever the shell prints next.
  out_ << '\n';
}

}  // namespace harness::detail
