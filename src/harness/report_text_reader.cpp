/*
 * Turns the text of a finished report back into data: the subject's path, the seed, the outcome of
 * each check and the totals. It goes through the lines once, recognises the forms it knows by how
 * they begin and skips the others. A repeated name, a summary line that is missing or malformed,
 * or totals that contradict the checks' lines do not stop it; they are collected in the result, so
 * a caller has to look at `faults` and `duplicates` too.
 */
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/report_common.h"
#include "harness/report_readers.h"

namespace harness {

namespace {

// The number at the start of `text` and what follows it; nothing when it does not start with one.
std::optional<std::int64_t> leading_count(std::string_view& text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Leading blanks, a plus sign or a number too large for 64 bits end here as well, with `text`
  // left as it was.
  if (error != std::errc{}) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// "test result: ok. 16 passed; 0 failed; 1 ignored; ..." read into `report`; false when the line
// has another form.
bool read_summary(std::string_view line, ReadReport& report) {
  constexpr std::string_view HEAD = "test result: ";
  // Cut off without a test: the caller has to have checked that the line starts with HEAD.
  line.remove_prefix(HEAD.size());
  if (line.starts_with("ok. ")) {
    report.run_failed = false;
    line.remove_prefix(4);
  } else if (line.starts_with("FAILED. ")) {
    report.run_failed = true;
    line.remove_prefix(8);
  } else {
    return false;
  }
  // Filled apart from `report`, so that a line that breaks off after the first count leaves no
  // half-read totals behind.
  ReportedCounts counts;
  for (auto [field, into] :
       {std::pair<std::string_view, std::int64_t*>{" passed; ", &counts.passed},
        {" failed; ", &counts.failed},
        {" ignored; ", &counts.ignored}}) {
    // From "16 passed; 0 failed; " this takes 16, then the field " passed; " goes, and the next
    // round starts at "0 failed; ".
    const auto value = leading_count(line);
    if (!value || !line.starts_with(field)) return false;
    *into = *value;
    line.remove_prefix(field.size());
  }
  report.counts = counts;
  return true;
}

}  // namespace

ReadReport read_text_report(std::string_view text, std::string_view subject_name) {
  ReadReport report;
  std::istringstream lines{std::string(text)};
  const std::string subject_head = std::string(subject_name) + " under check: ";
  bool first = true;
  // The lines before "running N tests": the subject, then the seed.
  bool in_header = true;
  for (std::string line; std::getline(lines, line);) {
    if (first && line.starts_with(subject_head))
      report.subject_path = line.substr(subject_head.size());
    first = false;
    // From here on a line that looks like the seed is some check's output and must not replace the
    // real one.
    if (line.starts_with("running ")) in_header = false;
    if (in_header && line.starts_with(detail::SEED_HEAD))
      report.seed = line.substr(detail::SEED_HEAD.size());
    if (line.starts_with("test result: ")) {
      // A second summary line is a fault even when well formed, and the counts of the first one
      // stay.
      if (report.counts || !read_summary(line, report)) {
        report.faults.push_back("a summary line of another form: " + line);
      }
      continue;
    }
    // "test NAME ... ok", "... FAILED", "... ignored[, reason]", "... not run", perhaps " <T s>".
    if (!line.starts_with("test ")) continue;
    // In "test a::b ... ok" the dots are found at 9, so the name is the 4 characters from 5 on and
    // the result starts at 14.
    const std::size_t dots = line.find(" ... ");
    if (dots == std::string::npos) continue;
    const std::string name = line.substr(5, dots - 5);
    std::string result = line.substr(dots + 5);
    // "ok <0.012s>" becomes "ok", so that the comparisons below need not know about times.
    if (const std::size_t time = result.find(" <");
        time != std::string::npos && result.ends_with("s>")) {
      result.erase(time);
    }
    ReportedCheck check;
    if (result == "ok") {
      check.outcome = "ok";
    } else if (result == "FAILED") {
      check.outcome = "failed";
    } else if (result == "not run") {
      check.outcome = "not run";
    } else if (result == "ignored" || result.starts_with("ignored, ")) {
      check.outcome = "ignored";
      // 9 is the length of "ignored, "; a bare "ignored" has 7 characters and so gets no message.
      if (result.size() > 9) check.message = result.substr(9);
    } else {
      continue;
    }
    // The first line for a name wins; each repeat only adds the name to `duplicates`.
    const auto [where, fresh] = report.checks.try_emplace(name, std::move(check));
    if (!fresh) report.duplicates.push_back(name);
  }
  if (!report.counts) {
    report.faults.emplace_back("no summary line");
  } else {
    // Recounted from the distinct names. A check that was not run enters none of the three totals,
    // just as the summary line keeps it out of them.
    ReportedCounts lines_say;
    for (const auto& [name, check] : report.checks) {
      if (check.outcome == "ok") ++lines_say.passed;
      if (check.outcome == "failed") ++lines_say.failed;
      if (check.outcome == "ignored") ++lines_say.ignored;
    }
    if (!(lines_say == *report.counts)) {
      report.faults.emplace_back("the summary's counts disagree with the checks' lines");
    }
  }
  return report;
}

}  // namespace harness
