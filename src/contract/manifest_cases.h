#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/native_handle.h"
#include "harness/harness.h"

// The manifest rule as the tool applies it: every manifest text of the handoff library's tables,
// and the manifests that only the tool reads (a folder in its place, one it may not read, a large
// or deep one), each run every way the tool is run over a manifest. What the self-test's rows read
// of its cases, and the pieces that each system builds its own way (manifest_cases-posix.cpp,
// -windows.cpp).
namespace contract::manifest {

// The family's entries, case by case, each case's ways in the table's order.
std::vector<harness::Entry> entries();

// How the failure message of the manifest case `name` (its whole name) begins: the rule it stands
// for, what it builds and what it runs. Empty for a name that no case has.
std::string case_setting(std::string_view name);

// What the case `name` wants of its run, as its failure message says it after "Wanted: ". Empty
// for a name that no case has.
std::string case_wanted(std::string_view name);

// What the case `name` says when its run cannot be run or crashed: "failed to run kerv list".
// Empty for a name that no case has.
std::string case_failed_to_run(std::string_view name);

// The cases built on this system, by their whole names, that run the way `prefix` names ("" the
// case's own command, "guarded_", "handoff_child_", "wrapper_"), and whether a handoff is pending
// in each.
struct Listed {
  std::string name;
  bool pending = false;
};
std::vector<Listed> cases_run(std::string_view prefix);

// What a fault makes of a generated case run the way `prefix` names (with the case's command
// where that way runs it) while a handoff is pending: what the run gives and what it lacks, as
// the case's message says them; nothing where that way passes.
struct PendingRun {
  std::string got;
  std::string unmet;
};
using PendingOutcome = std::optional<PendingRun> (*)(std::string_view prefix);

// The generated cases of a run of `seed` that fail because a handoff is pending in them and
// `outcome` fails their way, each by its whole name with its message as the run gives it: the
// smallest case that their shrinking finds, and the lines that follow it.
std::vector<std::pair<std::string, std::string>> drawn_failures(std::uint64_t seed,
                                                                PendingOutcome outcome);

// Why no manifest that kerv cannot read can be made here, or nothing when one can. Its case is
// registered ignored, with this reason, where it cannot be built.
std::optional<std::string_view> unreadable_manifest_unavailable();

// Why this system can make no folder `path` names (its own rules for names), or nothing.
std::optional<std::string> folder_unavailable(std::string_view path);

// The listener that the polls of a case register in its home and name.
inline constexpr std::string_view LISTENER = "manifest-case";

// A home's path that stands in for a case's home where the case is only listed: absolute here.
extern const std::string_view STAND_IN_HOME;

// Keeps other programs from reading a file for as long as it lives: mode 000 on POSIX systems (for
// every user but one that reads past file modes), held open without sharing on Windows.
class UnreadableFile {
 public:
  // Makes the existing `file` unreadable; nothing, and the error, when it cannot.
  static std::optional<UnreadableFile> make(const std::filesystem::path& file,
                                            std::error_code& error);

 private:
  explicit UnreadableFile(base::UniqueNative held) : held_(std::move(held)) {}
  base::UniqueNative held_;  // Windows: the handle that shares nothing
};

}  // namespace contract::manifest
