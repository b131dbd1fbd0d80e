/*
 * Expands one list of checks four times: into declarations of the entries, then into tables of
 * their names, their addresses and what each runs of the tool. The tables come from the same rows,
 * so one index means the same check in each of them, which checks_running relies on. The asserts
 * stop the build when the number or order of the rows slips.
 */
#include "checks/registry.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace checks {

// The registry's rows, in ascending byte order of name, each with what it runs of the tool; each
// entry is defined beside its check body (check_entry.h), and this list is the one place that
// names it.
#define HANDOFF_CHECKS(CHECK)                                      \
  CHECK(chain_root_still_uses_stdio_relay, nothing)                \
  CHECK(extract_from_missing_plugin, nothing)                      \
  CHECK(extract_from_valid_manifest, nothing)                      \
  CHECK(handoff_child_defers_via_sentinel_exit_code, poll)         \
  CHECK(handoff_child_does_not_wipe_inbox, poll)                   \
  CHECK(handoff_child_env_bypasses_duplicate_guard, poll)          \
  CHECK(handoff_none_when_installpath_has_no_binary, list)         \
  CHECK(handoff_none_when_installpath_points_to_same_binary, list) \
  CHECK(handoff_none_when_manifest_malformed_passes_through, list) \
  CHECK(handoff_none_when_manifest_missing_passes_through, list)   \
  CHECK(handoff_none_when_qel_mirvox_missing, list)                \
  CHECK(is_same_file_literal_path_equality, nothing)               \
  CHECK(is_same_file_nonexistent_pair_returns_false, nothing)      \
  CHECK(trampoline_forwards_to_new_binary, whoami)                 \
  CHECK(trampoline_guard_breaks_infinite_loop, help)               \
  CHECK(under_wrapper_env_causes_exit_2_and_defer_tag, poll)       \
  CHECK(under_wrapper_env_without_handoff_polls_normally, poll)

// Pastes the name into the symbol, so the row extract_from_valid_manifest declares
// extract_from_valid_manifest_entry; a row whose entry is defined nowhere fails at link time.
#define HANDOFF_DECLARE_ENTRY(check_name, runs) extern const harness::Entry check_name##_entry;
HANDOFF_CHECKS(HANDOFF_DECLARE_ENTRY)
#undef HANDOFF_DECLARE_ENTRY

namespace {

#define HANDOFF_ENTRY_NAME(check_name, runs) std::string_view{#check_name},
constexpr std::array NAMES{HANDOFF_CHECKS(HANDOFF_ENTRY_NAME)};
#undef HANDOFF_ENTRY_NAME
static_assert(NAMES.size() == 17, "the registry holds exactly 17 checks");
// greater_equal finds a neighbouring pair whose left name is not below its right one, so a
// repeated name is caught as well as a swapped pair.
static_assert(std::ranges::adjacent_find(NAMES, std::ranges::greater_equal{}) == NAMES.end(),
              "the registry's names are unique and in ascending byte order");

#define HANDOFF_ENTRY_POINTER(check_name, runs) &check_name##_entry,
// constinit has the pointers filled at compile time, so the table is ready before any dynamic
// initialisation runs.
constinit const std::array REGISTRY{HANDOFF_CHECKS(HANDOFF_ENTRY_POINTER)};
#undef HANDOFF_ENTRY_POINTER

#define HANDOFF_ENTRY_RUNS(check_name, runs) ToolRun::runs,
constexpr std::array RUNS{HANDOFF_CHECKS(HANDOFF_ENTRY_RUNS)};
#undef HANDOFF_ENTRY_RUNS

}  // namespace

#undef HANDOFF_CHECKS

std::span<const harness::Entry* const> registry() noexcept { return REGISTRY; }

std::vector<std::string_view> checks_running(ToolRun run) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < NAMES.size(); ++i) {
    // whoami, for instance, matches one row and gives trampoline_forwards_to_new_binary alone.
    if (RUNS[i] == run) names.push_back(NAMES[i]);
  }
  return names;
}

}  // namespace checks
