#include "harness/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <thread>

namespace harness::detail {

namespace {

// Checks spend their time waiting on the processes they start, not on a core, so more of them run
// at once than there are cores; the pool never grows past the number of selected checks.
constexpr std::size_t MIN_DEFAULT_THREADS = 32;

std::size_t default_thread_count() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), MIN_DEFAULT_THREADS);
}

bool contains_any(std::string_view name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [name](const std::string& pattern) {
    return name.find(pattern) != name.npos;
  });
}

}  // namespace

CommandLine parse_command_line(std::string_view program, std::span<const std::string> args,
                               std::ostream& out, std::ostream& err) {
  Options options;
  options.suite_name = program.empty() ? "checks" : std::string(program);
  options.test_threads = default_thread_count();
  bool quiet = false;
  double timeout = 0;

  CLI::App app("Runs the checks of this program and reports each as passed, failed or ignored.",
               options.suite_name);
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.add_option("FILTERS", options.filters,
                 "Run only the checks whose name contains one of these texts (all when none)");
  app.add_flag("--exact", options.exact, "Match FILTERS as whole check names");
  app.add_option("--skip", options.skip,
                 "Leave out the checks whose name contains PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  auto* ignored = app.add_flag("--ignored", options.ignored, "Run only the ignored checks");
  auto* include_ignored =
      app.add_flag("--include-ignored", options.include_ignored, "Run the ignored checks too");
  ignored->excludes(include_ignored);
  app.add_flag("--list", options.list, "List the selected checks without running them");
  // Read as signed: an unsigned read would take "-1" for the largest count.
  std::int64_t threads = 0;
  auto* test_threads =
      app.add_option("--test-threads", threads,
                     "Run at most N checks at once (default: 32, or the number of cores when more)")
          ->type_name("N")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                std::int64_t count = 0;
                if (!CLI::detail::lexical_cast(text, count) || count < 1) {
                  return "N must be a whole number of at least 1, got '" + text + "'";
                }
                return {};
              },
              "N >= 1"));
  const std::map<std::string, Format> formats{{"pretty", Format::pretty},
                                              {"terse", Format::terse},
                                              {"json", Format::json},
                                              {"junit", Format::junit}};
  std::string format = "pretty";
  app.add_option("--format", format, "Report format: pretty, terse, json or junit")
      ->type_name("FORMAT")
      ->check(CLI::IsMember(formats));
  const std::map<std::string, ColorChoice> colors{{"auto", ColorChoice::automatic},
                                                  {"always", ColorChoice::always},
                                                  {"never", ColorChoice::never}};
  std::string color = "auto";
  app.add_option("--color", color,
                 "Colour the report: auto (on a terminal when NO_COLOR is unset), always or never")
      ->type_name("WHEN")
      ->check(CLI::IsMember(colors));
  app.add_flag("-q,--quiet", quiet, "Same as --format terse");
  app.add_flag("--show-output", options.show_output,
               "Show the captured output of passed checks too");
  app.add_flag("--nocapture", options.nocapture,
               "Print each check's output as it comes, each line prefixed with the check's name");
  app.add_flag("--report-time", options.report_time, "Show how long each check took");
  app.add_flag("--fail-fast", options.fail_fast, "Start no more checks after the first failure");
  auto* check_timeout =
      app.add_option(
             "--check-timeout", timeout,
             "Cancel and fail a check that runs longer than SECS seconds (default: no limit)")
          ->type_name("SECS")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                double seconds = 0;
                if (!CLI::detail::lexical_cast(text, seconds) || !std::isfinite(seconds) ||
                    seconds <= 0) {
                  return "SECS must be a positive number of seconds, got '" + text + "'";
                }
                return {};
              },
              "POSITIVE"));

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(std::move(reversed));
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& error) {
    err << "error: " << error.what() << '\n';
    return {std::nullopt, 101};
  }
  options.format = quiet ? Format::terse : formats.at(format);
  options.color = colors.at(color);
  if (check_timeout->count() > 0) options.check_timeout = timeout;
  if (test_threads->count() > 0) options.test_threads = static_cast<std::size_t>(threads);
  return {std::move(options), 0};
}

bool is_selected(const Entry& entry, const Options& options) {
  if (options.ignored && !entry.ignore) return false;
  if (!options.filters.empty()) {
    const bool matched = options.exact ? std::find(options.filters.begin(), options.filters.end(),
                                                   entry.name) != options.filters.end()
                                       : contains_any(entry.name, options.filters);
    if (!matched) return false;
  }
  return !contains_any(entry.name, options.skip);
}

bool is_reported_ignored(const Entry& entry, const Options& options) {
  return entry.ignore && !options.ignored && !options.include_ignored;
}

}  // namespace harness::detail
