// The rows of the recorded family: each fault of the trampoline parts what the recorder received
// or answered from the run in exactly the cases listed, with the message given. Each row's
// failures are made from the cases themselves and from what its fault does to them (the faulty
// kerv's own conversions and texts), through the family's own words for a difference.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_environment.h"
#include "base/path_text.h"
#include "contract/contract.h"
#include "contract/recorded_cases.h"
#include "faulty_kerv/platform.h"
#include "faulty_kerv/texts.h"
#include "harness/shrink.h"
#include "selftest/contract_rows.h"

namespace selftest {

namespace {

using contract::Answer;
using contract::RecordedCase;
using contract::RecordedRun;
using contract::Stream;
using faulty_kerv::Fault;
namespace texts = faulty_kerv::texts;

constexpr std::string_view RECORDED = "contract::recorded::";
constexpr std::string_view GENERATED = "contract::recorded::generated_";
constexpr std::string_view GUARD_NAME = "QEL_TRAMPOLINE_GUARD";
// What a trampoline that waits for its copy exits with when a signal ended it.
constexpr int SIGNAL_EXIT_BASE = 128;

// How a fault parts a run from what the recorder received or answered: the words after "the
// forwarded run ", or nothing where the case passes.
using How = std::function<std::optional<std::string>(const RecordedRun&)>;

// The arguments a case's run is given. The widest command line's last argument depends on the
// paths of the case's run on Windows; no row's difference reaches it.
std::vector<std::string> given(const RecordedRun& run) {
  std::vector<std::string> args = run.args;
  if (run.widest_command_line) {
    for (std::string& wide : contract::widest_arguments({}, {})) args.push_back(std::move(wide));
  }
  return args;
}

std::string failure(const RecordedRun& run, std::string_view how) {
  return contract::recorded_built(run) + ": the forwarded run " + std::string(how);
}

// The written cases, each failing by what `how` says of it.
Failures each_case(const How& how) {
  Failures failures;
  for (const RecordedCase& c : contract::recorded_cases()) {
    if (const auto parted = how(c.run)) failures.emplace(c.name, failure(c.run, *parted));
  }
  return failures;
}

// The arguments as the fault hands them on, each through `handed`, against those given.
How arguments_handed(std::function<std::vector<std::string>(std::vector<std::string>)> handed) {
  return [handed](const RecordedRun& run) -> std::optional<std::string> {
    const std::vector<std::string> args = given(run);
    const std::vector<std::string> received = handed(args);
    if (received == args) return std::nullopt;
    return contract::arguments_parted(received, args);
  };
}

std::vector<std::string> first_eight(std::vector<std::string> args) {
  if (args.size() > texts::KEPT_ARGUMENTS) args.resize(texts::KEPT_ARGUMENTS);
  return args;
}

std::optional<std::pair<std::string, std::string>> guard_setting(const RecordedRun& run) {
  for (const auto& [name, value] : run.env) {
    if (base::names_variable(name + "=" + value, GUARD_NAME)) return std::pair{name, value};
  }
  return std::nullopt;
}

// The run's own names: the home's variables, the case's, the guard.
std::vector<std::string> own_names(const RecordedRun& run) {
  std::vector<std::string> names{std::string(GUARD_NAME), "HOME", "USERPROFILE", "QEL_HOME"};
  for (const auto& setting : run.env) names.push_back(setting.first);
  return names;
}

// The check program's directory as a message names it (see contract::require_recorded).
std::string check_program_directory() {
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::current_path(error);
  return directory.has_relative_path() ? "<the check program's directory>"
                                       : base::path_text(directory);
}

std::optional<std::string> ended_by_signal_as_exit(const Answer& answer) {
  if (!answer.signal) return std::nullopt;
  return contract::end_parted("exit " + std::to_string(SIGNAL_EXIT_BASE + *answer.signal),
                              contract::signal_named(*answer.signal));
}

std::string all_written(const Answer& answer) {
  std::string bytes;
  for (const contract::Write& write : answer.writes) bytes += write.bytes;
  return bytes;
}

// The generated cases that fail under the fault that keeps eight arguments, from `seed`: those
// drawn with more, each shrunk as the check shrinks it (every smaller run with more than eight
// arguments fails the same way) and shown with its note.
Failures generated_beyond_eight(std::uint64_t seed) {
  const auto& generated = contract::generated_recorded_runs();
  const auto beyond_eight = [](const RecordedRun& run) {
    return run.args.size() > texts::KEPT_ARGUMENTS;
  };
  Failures failures;
  for (std::size_t index = 0; index < contract::GENERATED_RECORDED_RUNS; ++index) {
    const RecordedRun drawn = generated.draw(seed, index);
    if (!beyond_eight(drawn)) continue;
    const harness::Shrunk<RecordedRun> shrunk = harness::shrink(
        drawn, &contract::smaller_recorded_run, beyond_eight, contract::GENERATED_SHRINK_TRIES);
    const std::string name(generated.name(index));
    failures.emplace(
        name, failure(shrunk.smallest, contract::arguments_parted(first_eight(shrunk.smallest.args),
                                                                  shrunk.smallest.args)) +
                  "\n" +
                  harness::generated_case_note(
                      name, seed, "--" + std::string(contract::THOROUGH_FLAG), shrunk.counts));
  }
  return failures;
}

Row recorded_row(Fault fault, const How& how) {
  return {.fault = fault,
          .failures = each_case(how),
          .thorough = true,
          .selection = RECORDED,
          .skipping = GENERATED};
}

}  // namespace

std::vector<Row> recorded_rows() {
  Row beyond_eight =
      recorded_row(Fault::trampoline_keeps_eight_arguments, arguments_handed(&first_eight));
  // The generated cases too: they are drawn, failed and shrunk as the row foresees.
  beyond_eight.skipping = {};
  beyond_eight.seeded_failures = &generated_beyond_eight;
  return {
      std::move(beyond_eight),
      recorded_row(Fault::trampoline_cuts_long_arguments,
                   arguments_handed([](std::vector<std::string> args) {
                     for (std::string& arg : args)
                       arg = arg.substr(0, texts::ARGUMENT_BUFFER_BYTES);
                     return args;
                   })),
      recorded_row(Fault::trampoline_lossy_arguments,
                   arguments_handed([](std::vector<std::string> args) {
                     for (std::string& arg : args) arg = faulty_kerv::through_legacy_text(arg);
                     return args;
                   })),
      // A setting of the guard by its own bytes is kept as the run had it; on Windows one in other
      // letters stays beside the guard the trampoline adds.
      recorded_row(Fault::trampoline_guard_not_overwritten,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     const auto setting = guard_setting(run);
                     if (!setting) return std::nullopt;
                     const std::string set = setting->first + "=" + setting->second;
                     const std::string guard = std::string(GUARD_NAME) + "=1";
                     if (setting->first == GUARD_NAME) {
                       return contract::environment_parted({set}, {guard}, own_names(run));
                     }
                     return contract::environment_parted({guard, set}, {guard}, own_names(run));
                   }),
      // Every case: the rows' runs inherit KERV_ID set empty (see row_command), which goes too.
      recorded_row(Fault::trampoline_drops_empty_variables,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     std::vector<std::string> empty;
                     for (const auto& [name, value] : run.env) {
                       if (value.empty()) empty.push_back(name + "=");
                     }
                     if (empty.empty()) {
                       return contract::environment_parted({}, {"KERV_ID="}, own_names(run));
                     }
                     return contract::environment_parted({}, empty, own_names(run));
                   }),
      recorded_row(Fault::trampoline_changes_directory,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     return contract::directory_parted(
                         "<copy dir>",
                         run.place.directory ? "<work dir>" : check_program_directory());
                   }),
      recorded_row(Fault::trampoline_loses_standard_input,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     if (run.input.empty()) return std::nullopt;
                     return contract::input_parted("", run.input);
                   }),
      // The home it loses holds the only manifest: the double runs the case's whoami itself.
      recorded_row(Fault::home_read_lossily,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     const auto& home = run.place.home_folder;
                     if (!home || faulty_kerv::through_legacy_text(*home) == *home)
                       return std::nullopt;
                     if (run.args != std::vector<std::string>{"whoami"}) {
                       throw std::logic_error("a case of a home elsewhere that runs no whoami");
                     }
                     return contract::left_no_record(
                         "exit 0, stdout " +
                         contract::bytes_shown(std::string(texts::ANONYMOUS) + "\n") +
                         ", stderr \"\"");
                   }),
      recorded_row(Fault::trampoline_squeezes_status,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     if (auto signal = ended_by_signal_as_exit(run.answer)) return signal;
                     if (run.answer.status <= 0xFF) return std::nullopt;
                     return contract::end_parted(contract::exit_named(run.answer.status & 0xFF),
                                                 contract::exit_named(run.answer.status));
                   }),
      recorded_row(Fault::trampoline_joins_streams,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     if (contract::written(run.answer, Stream::err).empty()) return std::nullopt;
                     return contract::stream_parted(Stream::out, all_written(run.answer),
                                                    contract::written(run.answer, Stream::out));
                   }),
      recorded_row(Fault::trampoline_relays_text,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     if (auto signal = ended_by_signal_as_exit(run.answer)) return signal;
                     const std::string out = contract::written(run.answer, Stream::out);
                     const std::string relayed = faulty_kerv::relayed_as_text(out);
                     if (relayed == out) return std::nullopt;
                     return contract::stream_parted(Stream::out, relayed, out);
                   }),
      recorded_row(Fault::trampoline_says_more,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     const std::string err = contract::written(run.answer, Stream::err);
                     return contract::stream_parted(
                         Stream::err, std::string(texts::SAYS_MORE) + "\n" + err, err);
                   }),
      recorded_row(Fault::trampoline_marker_split,
                   [](const RecordedRun& run) -> std::optional<std::string> {
                     return "printed no trampoline marker line; stderr " +
                            contract::bytes_shown(std::string(texts::MARKER_BROKEN_FIRST) + "\n" +
                                                  std::string(texts::MARKER_BROKEN_SECOND) +
                                                  std::string(texts::TARGET) + "\n" +
                                                  contract::written(run.answer, Stream::err));
                   }),
  };
}

}  // namespace selftest
