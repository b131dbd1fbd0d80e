#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/case_text.h"
#include "support/cli_command.h"

// One command line run both ways: through the trampoline of a kerv whose home's manifest names a
// copy, and on that copy directly with the guard set, as the trampoline hands it over. The contract
// wants the two runs alike: the forwarded run is the run.
namespace contract {

inline constexpr std::string_view TRAMPOLINE_MARKER = "HANDOFF: trampoline ->";

// The arguments and environment settings of a run, the same for both ways.
struct ToolRun {
  std::vector<std::string> args{};
  std::vector<std::pair<std::string, std::string>> env{};
};

// A command for `program` in `home`, with the environment that support::kerv_command gives.
support::CliCommand command_in(const std::filesystem::path& home,
                               const std::filesystem::path& program);

// The run as a case's message shows it: its settings, then kerv and its arguments, each text
// quoted with escapes, or told by its size when too long to show: KERV_ID="a b" kerv ["whoami",
// "c\\d"].
std::string command_text(const ToolRun& run);

// stderr without the first line that holds the trampoline marker; nothing when no line holds it.
std::optional<std::string> without_marker_line(std::string_view err);

// How a forwarded run parts from the copy's own run directly, as a message says it after "the
// forwarded run ": by its exit code, or by a stream, each text as shown_text shows it.
std::string exited_unlike_direct(std::int32_t forwarded, std::int32_t direct);
std::string stdout_unlike_direct(std::string_view forwarded_shown, std::string_view direct_shown);
std::string stderr_unlike_direct(std::string_view forwarded_shown, std::string_view direct_shown);

// A stream's text as the messages show it: in single quotes, or, longer than 1 KiB, by its size
// and its last line.
std::string shown_text(std::string_view text);

// Where a forwarded run parts from the copy's own run, in that order: no marker line, the exit
// code, standard output, standard error less the marker line. Nothing when they are alike. Texts
// are shown with the symbols applied; one too long to show whole is shown by its size and ends.
std::optional<std::string> forwarding_difference(const support::CliOutcome& forwarded,
                                                 const support::CliOutcome& direct,
                                                 const Symbols& symbols);

// Runs `run` in `home` through `forwarder` (whose manifest there names the directory of `copy`)
// and on `copy` directly with QEL_TRAMPOLINE_GUARD=1, and ends the check at the first difference,
// its message led by `built`: what the case made.
void require_forwarded_like_direct(const std::filesystem::path& home,
                                   const std::filesystem::path& forwarder,
                                   const std::filesystem::path& copy, const ToolRun& run,
                                   const Symbols& symbols, std::string_view built);

}  // namespace contract
