/*
 * Gathers the entries defined beside the check bodies into one table of pointers and hands it out
 * as a span. The table is constant-initialised, so it is ready before any dynamic initialisation
 * runs and reading it allocates nothing. Adding a check takes a declaration, a pointer at its
 * place in the order, and a new array size; a declared entry that is listed but defined nowhere
 * fails at link time.
 */
#include "checks/registry.h"

#include <array>

namespace checks {

// Each entry is defined beside its check body.
extern const harness::Entry chain_root_still_uses_stdio_relay_entry;
extern const harness::Entry extract_from_missing_plugin_entry;
extern const harness::Entry extract_from_valid_manifest_entry;
extern const harness::Entry handoff_child_defers_via_sentinel_exit_code_entry;
extern const harness::Entry handoff_child_does_not_wipe_inbox_entry;
extern const harness::Entry handoff_child_env_bypasses_duplicate_guard_entry;
extern const harness::Entry handoff_none_when_installpath_has_no_binary_entry;
extern const harness::Entry handoff_none_when_installpath_points_to_same_binary_entry;
extern const harness::Entry handoff_none_when_manifest_malformed_passes_through_entry;
extern const harness::Entry handoff_none_when_manifest_missing_passes_through_entry;
extern const harness::Entry handoff_none_when_qel_mirvox_missing_entry;
extern const harness::Entry is_same_file_literal_path_equality_entry;
extern const harness::Entry is_same_file_nonexistent_pair_returns_false_entry;
extern const harness::Entry trampoline_forwards_to_new_binary_entry;
extern const harness::Entry trampoline_guard_breaks_infinite_loop_entry;
extern const harness::Entry under_wrapper_env_causes_exit_2_and_defer_tag_entry;
extern const harness::Entry under_wrapper_env_without_handoff_polls_normally_entry;

namespace {

// In ascending byte order of name; a unit test keeps it so.
constinit const std::array<const harness::Entry*, 17> REGISTRY{
    &chain_root_still_uses_stdio_relay_entry,
    &extract_from_missing_plugin_entry,
    &extract_from_valid_manifest_entry,
    &handoff_child_defers_via_sentinel_exit_code_entry,
    &handoff_child_does_not_wipe_inbox_entry,
    &handoff_child_env_bypasses_duplicate_guard_entry,
    &handoff_none_when_installpath_has_no_binary_entry,
    &handoff_none_when_installpath_points_to_same_binary_entry,
    &handoff_none_when_manifest_malformed_passes_through_entry,
    &handoff_none_when_manifest_missing_passes_through_entry,
    &handoff_none_when_qel_mirvox_missing_entry,
    &is_same_file_literal_path_equality_entry,
    &is_same_file_nonexistent_pair_returns_false_entry,
    &trampoline_forwards_to_new_binary_entry,
    &trampoline_guard_breaks_infinite_loop_entry,
    &under_wrapper_env_causes_exit_2_and_defer_tag_entry,
    &under_wrapper_env_without_handoff_polls_normally_entry,
};

}  // namespace

// The span views static storage, so it stays valid for the whole run. The array size must match
// the list: an eighteenth pointer would not compile, while a missing one would leave a null
// pointer at the end, which code walking the span would dereference.
std::span<const harness::Entry* const> registry() noexcept { return REGISTRY; }

}  // namespace checks
