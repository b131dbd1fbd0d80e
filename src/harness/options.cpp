#include "harness/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "harness/subject.h"

namespace harness::detail {

namespace {

// Checks spend their time waiting on the processes they start, not on a core, so more of them run
// at once than there are cores; the pool never grows past the number of selected checks.
constexpr std::size_t MIN_DEFAULT_THREADS = 32;

std::size_t default_thread_count() {
  // hardware_concurrency may return 0 when the number of cores is unknown; the minimum covers that
  // too. With 8 cores the result is 32, with 64 it is 64.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), MIN_DEFAULT_THREADS);
}

// An empty pattern list matches nothing. That suits --skip, but for FILTERS an empty list means
// every check, so is_selected tests for it before calling. Without `exact`, a pattern may stand
// anywhere in the name and case counts.
bool matches_any(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
  return std::any_of(patterns.begin(), patterns.end(), [name, exact](const std::string& pattern) {
    return exact ? name == pattern : name.find(pattern) != name.npos;
  });
}

// "Report format: pretty (one line ...), terse (...)": from the table of formats.
std::string format_help() {
  std::string help = "Report format:";
  // The first format follows the colon after a space and later ones follow "; ", because the help
  // texts contain commas themselves.
  std::string_view separator = " ";
  for (const ReportFormat& format : report_formats()) {
    help += separator;
    help += format.name;
    help += " (";
    help += format.help;
    help += ')';
    separator = "; ";
  }
  return help;
}

// --help as written for people: each option with the name of its value alone, none of the
// parser's own notes (what an option excludes, how its value is checked, that it repeats), which
// the option's text says in words where they matter.
class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_type_size() == 0 || !option->nonpositional()) return {};
    const std::string type = option->get_type_name();
    return " " + type.substr(0, type.find(':'));
  }
};

// "N must be a whole number of at least 1, got 'x'", or empty for a count the option takes.
std::string thread_count_fault(const std::string& text) {
  std::int64_t count = 0;
  if (!CLI::detail::lexical_cast(text, count) || count < 1) {
    return "N must be a whole number of at least 1, got '" + text + "'";
  }
  return {};
}

// PREFIX_NAME: the environment variable that sets option --name per machine.
std::string variable_name(std::string_view prefix, std::string_view name) {
  std::string variable(prefix);
  for (const char c : name) {
    variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return variable;
}

// That variable's value, or none when there is no prefix or it is unset or empty.
std::optional<std::string> setting(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::nullopt;
  const char* value = std::getenv(variable_name(prefix, name).c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// "json or junit": the formats that programs parse, from the table.
std::string machine_readable_formats() {
  std::vector<std::string_view> names;
  for (const ReportFormat& format : report_formats()) {
    if (format.machine_readable) names.push_back(format.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with " or " and those between with ", ", so three names would read
    // "a, b or c" and a single one stands alone.
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// --seed N: a decimal number of 0 to 2^64 - 1, nothing around it (no sign, no spaces, no base).
std::optional<std::uint64_t> seed_value(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// --seed, whose text goes to `text`: refused unless seed_value takes it.
CLI::Option* add_seed_option(CLI::App& app, std::string& text) {
  const std::string most = std::to_string(std::numeric_limits<std::uint64_t>::max());
  return app
      .add_option("--seed", text,
                  "Draw the run's generated cases from seed N (a whole number from 0 to " + most +
                      "; default: " + std::to_string(DEFAULT_SEED) +
                      "), which every report names: the same seed draws the same cases again")
      ->type_name("N")
      ->check(CLI::Validator(
          [most](std::string& given) -> std::string {
            if (seed_value(given)) return {};
            return "N must be a whole number from 0 to " + most + ", got '" + given + "'";
          },
          ""));
}

}  // namespace

CommandLine parse_command_line(std::string_view program, std::span<const std::string> args,
                               std::ostream& out, std::ostream& err, const Subject* subject,
                               std::span<const FlaggedRegistry* const> flagged) {
  Options options;
  options.suite_name = program.empty() ? "checks" : std::string(program);
  options.test_threads = default_thread_count();
  bool quiet = false;
  bool version = false;
  double timeout = 0;

  const std::string_view prefix = subject != nullptr ? subject->environment_prefix : "";
  std::string description = subject != nullptr && !subject->checked.empty()
                                ? "Checks " + std::string(subject->checked) + "."
                                : std::string("Runs the checks of this program.");
  description +=
      " Reports each check as passed, failed or ignored; exits 0 when none failed, 101 otherwise.";
  CLI::App app(description, options.suite_name);
  app.formatter(std::make_shared<HelpFormatter>());
  std::string footer = "Environment: NO_COLOR (see --color)";
  if (!prefix.empty() && subject != nullptr) {
    footer += ", $" + variable_name(prefix, subject->name) + " (as --" +
              std::string(subject->name) + "), $" + variable_name(prefix, "test-threads") +
              " (as --test-threads); an option given wins";
  }
  const std::string page = options.suite_name.ends_with(".exe")
                               ? options.suite_name.substr(0, options.suite_name.size() - 4)
                               : options.suite_name;
  footer +=
      ". The manual (man " + page + ") explains each word the messages use, and the exit status.";
  app.footer(footer);
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.add_flag("--version", version, "Print the program's name and version and exit");
  // The program the checks run comes first: it is what a user of an installed program sets.
  std::string subject_path;
  CLI::Option* subject_option = nullptr;
  if (subject != nullptr) {
    subject_option =
        app.add_option("--" + std::string(subject->name), subject_path,
                       std::string(subject->help) +
                           (prefix.empty() ? std::string()
                                           : " ($" + variable_name(prefix, subject->name) +
                                                 " names one too, for the checks but not for a "
                                                 "registry run in their place)"))
            ->type_name("PATH");
  }
  // One flag per registry; a registry that runs instead of the program's own takes no other.
  std::vector<std::pair<const FlaggedRegistry*, CLI::Option*>> registry_flags;
  for (const FlaggedRegistry* registry : flagged) {
    std::string help(registry->help);
    if (registry->use == FlaggedRegistry::Use::instead) {
      for (const FlaggedRegistry* other : flagged) {
        if (other != registry) help += "; not with --" + std::string(other->flag);
      }
    }
    // A const text: add_flag takes a mutable string for the flag's value instead.
    const std::string& flag_help = help;
    registry_flags.emplace_back(registry,
                                app.add_flag("--" + std::string(registry->flag), flag_help));
  }
  for (const auto& [registry, flag] : registry_flags) {
    if (registry->use != FlaggedRegistry::Use::instead) continue;
    for (const auto& [other, other_flag] : registry_flags) {
      if (other != registry) flag->excludes(other_flag);
    }
  }
  app.add_option("FILTERS", options.filters,
                 "Run only the checks whose name contains one of these texts (all when none)");
  app.add_flag("--exact", options.exact, "Match FILTERS as whole check names");
  app.add_option("--skip", options.skip,
                 "Leave out the checks whose name contains PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  auto* ignored = app.add_flag("--ignored", options.ignored,
                               "Run only the ignored checks (not with --include-ignored)");
  auto* include_ignored = app.add_flag("--include-ignored", options.include_ignored,
                                       "Run the ignored checks too (not with --ignored)");
  ignored->excludes(include_ignored);
  app.add_flag("--list", options.list, "List the selected checks without running them");
  // Read as signed: an unsigned read would take "-1" for the largest count.
  std::int64_t threads = 0;
  auto* test_threads =
      app.add_option("--test-threads", threads,
                     "Run at most N checks at once (default: " +
                         (prefix.empty()
                              ? std::string()
                              : "$" + variable_name(prefix, "test-threads") + " when set, else ") +
                         "32, or the number of cores when more)")
          ->type_name("N")
          ->check(CLI::Validator(thread_count_fault, ""));
  std::vector<std::string> format_names;
  for (const ReportFormat& format : report_formats()) format_names.emplace_back(format.name);
  std::string format_name;
  auto* format = app.add_option("--format", format_name, format_help())
                     ->type_name("FORMAT")
                     ->check(CLI::IsMember(format_names));
  std::string junit_path;
  auto* junit = app.add_option("--junit-path", junit_path,
                               "Also write a JUnit report to FILE when the run ends, replacing it "
                               "in one step; the report on standard output is unchanged")
                    ->type_name("FILE");
  const std::map<std::string, ColorChoice> colors{{"auto", ColorChoice::automatic},
                                                  {"always", ColorChoice::always},
                                                  {"never", ColorChoice::never}};
  std::string color = "auto";
  app.add_option("--color", color,
                 "Colour the report: auto (on a terminal, unless NO_COLOR is set and not empty), "
                 "always or never")
      ->type_name("WHEN")
      ->check(CLI::IsMember(colors));
  app.add_flag("-q,--quiet", quiet, "Same as --format terse, unless --format is given");
  app.add_flag("--show-output", options.show_output,
               "Show the captured output of passed checks too");
  app.add_flag("--nocapture,--no-capture", options.nocapture,
               "Print each check's output as it comes, each line prefixed with the check's name "
               "(on standard error when the format is " +
                   machine_readable_formats() + ")");
  // Tools that drive libtest pass this to reach its json output; every format here is stable.
  std::vector<std::string> unstable;
  app.add_option("-Z", unstable, "Accepted for libtest's compatibility; no effect")
      ->type_name("unstable-options")
      ->check(CLI::IsMember({"unstable-options"}))
      ->allow_extra_args(false);
  app.add_flag("--report-time", options.report_time, "Show how long each check took");
  app.add_flag("--fail-fast", options.fail_fast, "Start no more checks after the first failure");
  const std::map<std::string, NoChecksAction> no_checks_actions{{"fail", NoChecksAction::fail},
                                                                {"warn", NoChecksAction::warn},
                                                                {"pass", NoChecksAction::pass}};
  std::string no_checks = "fail";
  app.add_option("--no-tests", no_checks,
                 "When the filters select no check: fail (the default: exit 101, saying so), warn "
                 "(say so and pass) or pass")
      ->type_name("ACTION")
      ->check(CLI::IsMember(no_checks_actions));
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
  std::string seed_text;
  CLI::Option* seed = add_seed_option(app, seed_text);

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
  if (version) {
    out << options.suite_name << ' ' << HARNESS_VERSION << '\n';
    return {std::nullopt, 0};
  }
  // An explicit --format wins over -q.
  if (format->count() > 0) {
    options.format = find_report_format(format_name);
  } else if (quiet) {
    options.format = find_report_format("terse");
  }
  if (junit->count() > 0) options.junit_path = junit_path;
  options.color = colors.at(color);
  options.no_checks = no_checks_actions.at(no_checks);
  if (check_timeout->count() > 0) options.check_timeout = timeout;
  if (test_threads->count() > 0) {
    options.test_threads = static_cast<std::size_t>(threads);
  } else if (const auto set = setting(prefix, "test-threads")) {
    if (const std::string fault = thread_count_fault(*set); !fault.empty()) {
      err << "error: " << variable_name(prefix, "test-threads") << ": " << fault << '\n';
      return {std::nullopt, 101};
    }
    options.test_threads = static_cast<std::size_t>(std::stoll(*set));
  }
  if (seed->count() > 0) options.seed = *seed_value(seed_text);
  for (const auto& [registry, flag] : registry_flags) {
    if (flag->count() == 0) continue;
    if (registry->use == FlaggedRegistry::Use::instead) {
      options.instead = registry;
    } else {
      options.beside.push_back(registry);
    }
  }
  if (subject != nullptr) {
    options.subject = options.instead != nullptr ? options.instead->subject : subject;
    // The machine's own choice counts for the checks, not for a registry run in their place
    // (the self-test's rows run their own subject unless the command line names another).
    std::string given_by = "--" + std::string(subject->name);
    std::optional<std::string> given;
    if (subject_option->count() > 0) {
      given = subject_path;
    } else if (options.instead == nullptr) {
      given = setting(prefix, subject->name);
      given_by = variable_name(prefix, subject->name);
    }
    if (given) {
      SubjectPath resolved = resolve_subject_path(*given, subject->file_name);
      if (!resolved.fault.empty()) {
        err << "error: " << given_by << ' ' << (resolved.path.empty() ? *given : resolved.path)
            << ": " << resolved.fault << '\n';
        return {std::nullopt, 101};
      }
      options.subject_path = std::move(resolved.path);
    } else {
      options.subject_path = options.subject->default_path();
      // A run against a default that is not there would fail every check that runs it, each
      // for the same reason: say it once, before any starts. A listing runs nothing.
      if (!options.list) {
        if (options.subject_path.empty()) {
          // The default lies beside this program, and the system does not say where that is.
          const std::string wanted = options.instead != nullptr
                                         ? "--" + std::string(options.instead->flag) + " needs " +
                                               std::string(options.instead->default_description)
                                         : "no default " + std::string(subject->file_name);
          err << "error: " << wanted << ": this program cannot tell its own folder, where it "
              << "looks for it (name one with --" << subject->name << " PATH)\n";
          return {std::nullopt, 101};
        }
        const SubjectPath resolved =
            resolve_subject_path(options.subject_path, options.subject->file_name);
        if (!resolved.fault.empty()) {
          if (options.instead != nullptr) {
            err << "error: --" << options.instead->flag << " needs "
                << options.instead->default_description << " at " << options.subject_path << ": "
                << resolved.fault << '\n';
          } else {
            err << "error: the default " << subject->file_name << ' '
                << (resolved.path.empty() ? options.subject_path : resolved.path) << ": "
                << resolved.fault << " (name another with --" << subject->name << " PATH)\n";
          }
          return {std::nullopt, 101};
        }
      }
    }
  }
  return {std::move(options), 0};
}

std::vector<const Entry*> chosen_entries(std::span<const Entry* const> registry,
                                         const Options& options) {
  if (options.instead != nullptr)
    return {options.instead->entries.begin(), options.instead->entries.end()};
  std::vector<const Entry*> entries(registry.begin(), registry.end());
  for (const FlaggedRegistry* extra : options.beside) {
    entries.insert(entries.end(), extra->entries.begin(), extra->entries.end());
  }
  return entries;
}

// --skip wins over FILTERS: with filter "net" and skip "slow", "net_slow" is left out. Without
// --ignored, ignored entries are selected like others, and is_reported_ignored decides whether
// they run.
bool is_selected(const Entry& entry, const Options& options) {
  if (options.ignored && !entry.ignore) return false;
  if (!options.filters.empty()) {
    if (!matches_any(entry.name, options.filters, options.exact)) return false;
  }
  return !matches_any(entry.name, options.skip, options.exact);
}

bool wants_color(ColorChoice choice, bool terminal, const char* no_color) noexcept {
  switch (choice) {
    case ColorChoice::always:
      return true;
    case ColorChoice::never:
      return false;
    case ColorChoice::automatic:
      break;
  }
  // The null test must precede the read of the first character. An empty NO_COLOR counts as unset.
  return terminal && (no_color == nullptr || *no_color == '\0');
}

// Either flag makes ignored entries run; --ignored has also dropped the others in is_selected.
bool is_reported_ignored(const Entry& entry, const Options& options) {
  return entry.ignore && !options.ignored && !options.include_ignored;
}

}  // namespace harness::detail
