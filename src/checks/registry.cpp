#include "checks/registry.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

namespace checks {

// The registry's rows, in ascending byte order of name; each entry is defined beside its check
// body (check_entry.h), and this list is the one place that names it.
#define HANDOFF_CHECKS(CHECK)                                \
  CHECK(chain_root_still_uses_stdio_relay)                   \
  CHECK(extract_from_missing_plugin)                         \
  CHECK(extract_from_valid_manifest)                         \
  CHECK(handoff_child_defers_via_sentinel_exit_code)         \
  CHECK(handoff_child_does_not_wipe_inbox)                   \
  CHECK(handoff_child_env_bypasses_duplicate_guard)          \
  CHECK(handoff_none_when_installpath_has_no_binary)         \
  CHECK(handoff_none_when_installpath_points_to_same_binary) \
  CHECK(handoff_none_when_manifest_malformed_passes_through) \
  CHECK(handoff_none_when_manifest_missing_passes_through)   \
  CHECK(handoff_none_when_qel_mirvox_missing)                \
  CHECK(is_same_file_literal_path_equality)                  \
  CHECK(is_same_file_nonexistent_pair_returns_false)         \
  CHECK(trampoline_forwards_to_new_binary)                   \
  CHECK(trampoline_guard_breaks_infinite_loop)               \
  CHECK(under_wrapper_env_causes_exit_2_and_defer_tag)       \
  CHECK(under_wrapper_env_without_handoff_polls_normally)

#define HANDOFF_DECLARE_ENTRY(check_name) extern const harness::Entry check_name##_entry;
HANDOFF_CHECKS(HANDOFF_DECLARE_ENTRY)
#undef HANDOFF_DECLARE_ENTRY

namespace {

#define HANDOFF_ENTRY_NAME(check_name) std::string_view{#check_name},
constexpr std::array NAMES{HANDOFF_CHECKS(HANDOFF_ENTRY_NAME)};
#undef HANDOFF_ENTRY_NAME
static_assert(NAMES.size() == 17, "the registry holds exactly 17 checks");
static_assert(std::ranges::adjacent_find(NAMES, std::ranges::greater_equal{}) == NAMES.end(),
              "the registry's names are unique and in ascending byte order");

#define HANDOFF_ENTRY_POINTER(check_name) &check_name##_entry,
constinit const std::array REGISTRY{HANDOFF_CHECKS(HANDOFF_ENTRY_POINTER)};
#undef HANDOFF_ENTRY_POINTER

}  // namespace

#undef HANDOFF_CHECKS

std::span<const harness::Entry* const> registry() noexcept { return REGISTRY; }

}  // namespace checks
