#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/recording.h"
#include "support/cli_command.h"

// One run of the kerv under check as the trampoline to the recorder: the recorder is the copy that
// the home's manifest names, and says exactly what it received; the run's outcome must be the
// recorder's answer. What the run is given, where it runs and what the recorder answers are a
// case's; the comparison and its messages are here, for the cases and for the rows that prove them.
namespace contract {

// Where a run is. Each folder is made in the case's scratch folder under the name given.
struct Place {
  // The run's current directory; none: the check program's own.
  std::optional<std::string> directory = "work dir";
  // The running kerv: the kerv under check where it is, or a copy of it in this folder.
  std::optional<std::string> kerv_folder{};
  // The home: directly under the system's temporary directory, or in this folder.
  std::optional<std::string> home_folder{};
};

// A run handed to the recorder: the arguments and environment settings of the run (on top of the
// home's), the bytes on its standard input, where it runs, and what the recorder answers.
struct RecordedRun {
  std::vector<std::string> args{};
  // The arguments are followed by widest_arguments(), as wide as the system allows.
  bool widest_command_line = false;
  std::vector<std::pair<std::string, std::string>> env{};
  std::string input{};
  Answer answer{};
  Place place{};
};

// Arguments that make a command line as wide as the system allows, for a run of `kerv` forwarded to
// `copy`: on POSIX systems arguments of 100 KiB that fill three quarters of the argument space
// (paths aside); on Windows eight arguments that bring the longer of the two command lines (the
// run's, and the copy's as the trampoline quotes it the same way) within a few characters of the
// 32,767 that the system allows, of which the first seven hold 4,000 characters each.
std::vector<std::string> widest_arguments(const std::filesystem::path& kerv,
                                          const std::filesystem::path& copy);

// A run is given this long: a sound one ends in a fraction of it.
inline constexpr std::chrono::seconds RECORDED_RUN_LIMIT{60};

// The case as its message begins: what the run was given and where, in the names of what the
// case made: KERV_ID="a" kerv ["whoami"] < 3 bytes, in <work dir>, the recorder as the kerv.exe
// of <copy dir>, which the manifest of <home> names.
std::string recorded_built(const RecordedRun& run);

// A text of a run as a message shows it: quoted, every byte that is not printable UTF-8 escaped
// (\n, \0, \x{FF}, control characters and noncharacters as \u{7F}); one longer than 100 bytes by
// its size alone.
std::string bytes_shown(std::string_view bytes);

// How a run parted from what the recorder received or answered, each as the message says it
// after "the forwarded run ": the first argument to differ (after the program's name), the
// environment entries that differ (those of the run's own names: what the case and the home set,
// and the guard; only when none of those differ, that inherited ones do, which depend on where the
// check runs, as a message that must read the same everywhere cannot name), the current directory,
// standard input, the end (exit status or signal), and each stream.
std::string arguments_parted(const std::vector<std::string>& received,
                             const std::vector<std::string>& given);
std::string environment_parted(const std::vector<std::string>& received,
                               const std::vector<std::string>& expected,
                               const std::vector<std::string>& own_names);
std::string directory_parted(std::string_view received, std::string_view given);
std::string input_parted(std::string_view received, std::string_view given);
std::string input_failed(std::string_view reason);
std::string end_parted(std::string_view run_end, std::string_view answer_end);
std::string stream_parted(Stream stream, std::string_view run, std::string_view answered);
std::string left_no_record(std::string_view run_outcome);

// An end as the messages name it: "exit 42", "exit 0xC0000005" (a status beyond 16 bits, in
// hexadecimal), "death by signal 15".
std::string exit_named(std::uint32_t status);
std::string signal_named(int signal);
std::string answer_end(const Answer& answer);

// Runs `run` as its case says (see Place), with the recorder as the copy, and ends the check at
// the first difference, its message led by recorded_built(run).
void require_recorded(const RecordedRun& run);

}  // namespace contract
