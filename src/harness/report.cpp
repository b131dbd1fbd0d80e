/*
 * Holds the table of report formats and the helpers that turn results into the numbers and phrases
 * a report shows. A format found by name carries the factory that makes its reporter. The tallies
 * come from count, which run_failed uses too, so the verdict and the totals rest on the same
 * outcomes. The text helpers keep no state; those that return a view of their argument's text are
 * good for as long as that text is.
 */
#include "harness/report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/report_common.h"

namespace harness::detail {

namespace {

// The command line's --format choices and help come from this table.
constexpr std::array<ReportFormat, 4> FORMATS{{
    {"pretty", "one line per check, then the failures and a summary", false, &make_pretty_reporter},
    {"terse", "one character per check, then the failures and a summary", false,
     &make_terse_reporter},
    {"json", "libtest's json events, one object per line, each written as it happens", true,
     &make_json_reporter},
    {"junit", "one JUnit XML document at the end", true, &make_junit_reporter},
}};

}  // namespace

std::span<const ReportFormat> report_formats() noexcept { return FORMATS; }

const ReportFormat* find_report_format(std::string_view name) noexcept {
  const auto found =
      std::find_if(FORMATS.begin(), FORMATS.end(),
                   [name](const ReportFormat& format) { return format.name == name; });
  // The pointer goes into the static table, so it stays valid for the whole program.
  return found == FORMATS.end() ? nullptr : &*found;
}

Counts count(std::span<const CheckResult> results) {
  Counts counts;
  for (const CheckResult& result : results) {
    switch (result.outcome) {
      case Outcome::passed:
        ++counts.passed;
        break;
      case Outcome::failed:
        ++counts.failed;
        break;
      case Outcome::ignored:
        ++counts.ignored;
        break;
      case Outcome::not_run:
        ++counts.not_run;
        // An interrupted check is counted twice, here and in not_run, so the other four counts add
        // up to the number of results and this one must not be added to them.
        if (result.interrupted) ++counts.interrupted;
        break;
    }
  }
  return counts;
}

bool run_failed(const RunSummary& summary) {
  return summary.interrupted || count(summary.results).failed > 0;
}

std::string seconds_text(std::chrono::nanoseconds duration, int decimals) {
  char buffer[32];
  // The precision comes from `decimals`, and the last digit is rounded: 1234567890 ns with 3
  // decimals gives "1.235".
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, seconds(duration));
  return {buffer, static_cast<std::size_t>(length)};
}

double seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

std::string location(const CheckResult& result) {
  return std::string(result.file) + ':' + std::to_string(result.line) + ':' +
         std::to_string(result.column);
}

std::string failure_text(const Entry& entry, const CheckResult& result) {
  return "check '" + std::string(entry.name) + "' failed at " + location(result) + ":\n" +
         result.message + '\n';
}

std::string_view plural_tests(std::size_t count) { return count == 1 ? " test" : " tests"; }

std::string_view what_it_runs(const ReportSettings& settings, const Entry& entry) {
  if (settings.subject_file.empty()) return {};
  return entry.in_process ? std::string_view("this process") : settings.subject_file;
}

namespace {

// "contract::json" of "contract::json::number": where a check's name says it belongs; empty for
// a name of no family.
std::string_view family_of(std::string_view name) {
  // Cuts at the last "::", so "a::b::c" belongs to "a::b" and not to "a".
  const std::size_t end = name.rfind("::");
  return end == std::string_view::npos ? std::string_view{} : name.substr(0, end);
}

}  // namespace

std::string in_process_checks(const ReportSettings& settings) {
  if (settings.subject_file.empty()) return {};
  // Families are compared whole, so a check in "x::y" has no say about "x". Just the selected
  // checks are asked: a filter that leaves out the one check running the subject lets its family
  // be shown as a whole.
  const auto whole_family_in_process = [&settings](std::string_view family) {
    return std::all_of(settings.selected.begin(), settings.selected.end(),
                       [family](const Entry* entry) {
                         return entry->in_process || family_of(entry->name) != family;
                       });
  };
  std::string text;
  std::vector<std::string_view> families_shown;
  for (const Entry* entry : settings.selected) {
    if (!entry->in_process) continue;
    const std::string_view family = family_of(entry->name);
    // With x::p, x::q and y::r in process but y::s running the subject, the text is "x::*, y::r".
    // A name without a family is written out by itself.
    const bool as_family = !family.empty() && whole_family_in_process(family);
    if (as_family &&
        std::find(families_shown.begin(), families_shown.end(), family) != families_shown.end()) {
      continue;
    }
    // Comes after the skip above, so a family already shown adds no stray comma.
    if (!text.empty()) text += ", ";
    if (as_family) {
      families_shown.push_back(family);
      text += std::string(family) + "::*";
    } else {
      text += entry->name;
    }
  }
  return text;
}

std::string_view singular(std::string_view plural) {
  // Takes off one s at most; a word without it, or an empty one, comes back unchanged.
  return plural.ends_with('s') ? plural.substr(0, plural.size() - 1) : plural;
}

void write_plain_list(std::ostream& out, std::span<const ListedCheck> checks, bool with_count) {
  for (const ListedCheck& check : checks) out << check.entry->name << ": test\n";
  if (!with_count) return;
  // The noun brings its own leading space: "1 test, 0 benchmarks", but "0 tests, 0 benchmarks".
  out << '\n' << checks.size() << plural_tests(checks.size()) << ", 0 benchmarks\n";
}

}  // namespace harness::detail
