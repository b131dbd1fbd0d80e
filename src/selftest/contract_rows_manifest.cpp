// The rows of the manifest rule as the tool applies it (contract::manifest::): each fault reads the
// manifest one wrong way, or hands over or defers where the rule does not say so, and exactly the
// cases whose shape that changes must fail. A case's message begins with what it builds and runs
// and ends with what it wants, both taken from the case itself; between them each row states what
// the double did, and after them what that lacks. The generated cases are drawn anew for each
// seed: the rows whose fault a drawing can meet in any way leave them out, and the one whose
// fault meets them in a way the library's own verdict tells computes theirs.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/manifest_cases.h"
#include "faulty_kerv/platform.h"
#include "faulty_kerv/texts.h"
#include "selftest/contract_rows.h"
#include "selftest/contract_rows_forwarding.h"
#include "support/cli_command.h"

namespace selftest {

// A namespace of its own, as each file of the table has.
namespace manifest_rows_texts {

using faulty_kerv::Fault;

constexpr std::string_view FAMILY = "contract::manifest::";
constexpr std::string_view DRAWN = "::generated_";
namespace texts = faulty_kerv::texts;
const std::string HINT = std::string(texts::LIST_HINT) + "\n";
const std::string MARKER = texts::marker_line();

// The outcome as a case's message shows it.
std::string got(int code, std::string_view out, std::string_view err) {
  return "exit " + std::to_string(code) + ", stdout '" + std::string(out) + "', stderr '" +
         std::string(err) + "'";
}

// What the double does: `kerv list` run by itself, and handed over to the copy that the marker
// names; a poll that polls, a handoff child and a poll under a wrapper that defer.
const std::string LISTED = got(0, "", HINT);
std::string forwarded_list(std::string_view named = texts::TARGET) {
  return got(0, "", std::string(texts::MARKER) + std::string(named) + "\n" + HINT);
}
const std::string POLLED = got(0, std::string(texts::PULSE) + "\n", "");
const std::string BUBBLED =
    got(42, "", std::string(texts::BUBBLE) + std::string(contract::manifest::LISTENER) + "\n");
const std::string DEFERRED =
    got(2, "", std::string(texts::DEFER) + std::string(contract::manifest::LISTENER) + "\n");

const std::string NO_MARKER = R"(no "HANDOFF: trampoline ->" on stderr)";
const std::string HOLDS_HANDOFF = R"(stderr holds "HANDOFF:")";
std::string exit_is_not(int code, std::string_view wanted) {
  return "exit " + std::to_string(code) + " is not " + std::string(wanted);
}

std::string full_name(std::string_view name) { return std::string(FAMILY) + std::string(name); }

// The message of case `name` (its way's prefix and the case's own name) whose run gave `outcome`
// and lacks `unmet`.
std::string failure(std::string_view name, std::string_view outcome, std::string_view unmet) {
  const std::string full = full_name(name);
  const std::string setting = contract::manifest::case_setting(full);
  if (setting.empty()) throw std::logic_error("no manifest case " + full);
  return setting + " Got: " + std::string(outcome) +
         ". Wanted: " + contract::manifest::case_wanted(full) + "; " + std::string(unmet) + ".";
}

using Names = std::initializer_list<std::string_view>;

Failures each(Names names, std::string_view prefix, std::string_view outcome,
              std::string_view unmet) {
  Failures failures;
  for (const std::string_view name : names) {
    const std::string way_name = std::string(prefix) + std::string(name);
    failures.emplace(full_name(way_name), failure(way_name, outcome, unmet));
  }
  return failures;
}

// `kerv list` handed over where the contract wants no handoff, the marker naming `named`.
Failures handed_over(Names names, std::string_view named = texts::TARGET) {
  return each(names, "", forwarded_list(named), HOLDS_HANDOFF);
}
// `kerv list` run by the double itself where it must hand over.
Failures not_handed_over(Names names) { return each(names, "", LISTED, NO_MARKER); }

// Both polls deferring where no handoff is pending, or polling where one is.
Failures polls_deferred(Names names) {
  Failures failures = each(names, "handoff_child_", BUBBLED, "exit 42 is the deferral's");
  failures.merge(each(names, "wrapper_", DEFERRED, exit_is_not(2, "0")));
  return failures;
}
Failures polls_polled(Names names) {
  Failures failures = each(names, "handoff_child_", POLLED, exit_is_not(0, "42"));
  failures.merge(each(names, "wrapper_", POLLED, exit_is_not(0, "2")));
  return failures;
}

// Every way of the cases whose handoff the double misses: list run by itself, the polls polling.
Failures handoff_missed(Names names) {
  Failures failures = not_handed_over(names);
  failures.merge(polls_polled(names));
  return failures;
}

Failures joined(std::initializer_list<Failures> parts) {
  Failures all;
  for (const Failures& part : parts) all.insert(part.begin(), part.end());
  return all;
}

// The cases with a handoff pending that run the way `prefix` names, but `except`.
std::vector<std::string> pending_cases(std::string_view prefix, Names except = {}) {
  std::vector<std::string> names;
  for (const contract::manifest::Listed& listed : contract::manifest::cases_run(prefix)) {
    if (!listed.pending || listed.name.find(DRAWN) != std::string::npos) continue;
    const std::string name = listed.name.substr(FAMILY.size() + prefix.size());
    if (std::find(except.begin(), except.end(), name) == except.end()) names.push_back(name);
  }
  if (names.empty()) throw std::logic_error("no manifest case with a handoff pending");
  return names;
}

// The cases where a manifest the tool cannot read as a file stands: always a folder, and a file
// kept from kerv where this system lets the checks make one.
Failures unreadable_exit_1() {
  const std::string outcome = got(1, "", std::string(texts::MANIFEST_UNREADABLE) + "\n");
  Failures failures{{full_name("manifest_is_a_folder"),
                     failure("manifest_is_a_folder", outcome, exit_is_not(1, "0"))}};
  if (!contract::manifest::unreadable_manifest_unavailable()) {
    failures.emplace(full_name("manifest_unreadable"),
                     failure("manifest_unreadable", outcome, exit_is_not(1, "0")));
  }
  return failures;
}

// Every case with a handoff pending that the version's reader misses: all but those whose
// manifest has version 2.
Failures version_2_misses() {
  const Names with_version_2{"the_valid_sample", "manifest_nested_deep",
                             "manifest_of_one_mebibyte"};
  Failures failures;
  for (const std::string& name : pending_cases("", with_version_2)) {
    failures.emplace(full_name(name), failure(name, LISTED, NO_MARKER));
  }
  for (const auto& [prefix, unmet] : {std::pair{"handoff_child_", exit_is_not(0, "42")},
                                      std::pair{"wrapper_", exit_is_not(0, "2")}}) {
    for (const std::string& name : pending_cases(prefix, with_version_2)) {
      const std::string way_name = prefix + name;
      failures.emplace(full_name(way_name), failure(way_name, POLLED, unmet));
    }
  }
  return failures;
}

// What the double forwards where the guard stops only --help: every other command, the polls too
// (whose copy, its own folder's, then polls).
std::optional<contract::manifest::PendingRun> forwarded_despite_the_guard(std::string_view prefix) {
  const std::string polled = got(0, std::string(texts::PULSE) + "\n", MARKER);
  if (prefix == "handoff_child_")
    return contract::manifest::PendingRun{polled, exit_is_not(0, "42")};
  if (prefix == "wrapper_") return contract::manifest::PendingRun{polled, exit_is_not(0, "2")};
  return std::nullopt;
}

Failures guarded_forwarded() {
  Failures failures;
  const std::string trampoline = R"(stderr holds "trampoline")";
  for (const std::string& name : pending_cases("guarded_")) {
    const std::string way_name = "guarded_" + name;
    const std::string outcome = name == "manifest_nested_deep"
                                    ? got(0, std::string(texts::ANONYMOUS) + "\n", MARKER)
                                    : got(0, "", MARKER + HINT);
    failures.emplace(full_name(way_name), failure(way_name, outcome, trampoline));
  }
  for (const std::string prefix : {"handoff_child_", "wrapper_"}) {
    const auto run = forwarded_despite_the_guard(prefix);
    for (const std::string& name : pending_cases(prefix)) {
      failures.emplace(full_name(prefix + name), failure(prefix + name, run->got, run->unmet));
    }
  }
  return failures;
}

Failures drawn_forwarded_despite_the_guard(std::uint64_t seed) {
  Failures failures;
  for (auto& [name, message] :
       contract::manifest::drawn_failures(seed, &forwarded_despite_the_guard)) {
    failures.emplace(std::move(name), std::move(message));
  }
  return failures;
}

// A case whose run the double ends as killed: a crash, whatever the case wants of it.
Failures crashed(Names names) {
  Failures failures;
  for (const std::string_view name : names) {
    const std::string full = full_name(name);
    failures.emplace(full, support::crash_message(contract::manifest::case_failed_to_run(full),
                                                  support::crash_end(faulty_kerv::KILLED_BY)));
  }
  return failures;
}

}  // namespace manifest_rows_texts

std::vector<Row> manifest_rows() {
  using namespace manifest_rows_texts;
  // A row over the family's written cases.
  const auto family_row = [](Fault fault, Failures failures) {
    return Row{.fault = fault,
               .failures = std::move(failures),
               .thorough = true,
               .selection = FAMILY,
               .skipping = DRAWN};
  };
  // The records that give no path, each before a record whose folder holds a copy.
  const Names no_path_first{"install_path_null",         "install_path_number",
                            "install_path_boolean",      "install_path_array",
                            "install_path_object",       "first_record_without_install_path",
                            "first_record_not_an_object"};
  std::vector<Row> rows{
      // Takes the last record: a later record's copy is handed over to where the first names none,
      // the first's copy is not where the last names none, and the marker names the last's folder.
      {.fault = Fault::last_record_taken,
       .failures =
           joined({handed_over(no_path_first, "<home>/second"),
                   handed_over({"install_path_empty", "first_record_without_kerv_then_a_copy"},
                               "<home>/second"),
                   handoff_missed(
                       {"first_record_a_copy_then_one_without_kerv", "later_record_not_an_object"}),
                   polls_deferred({"install_path_empty", "first_record_without_kerv_then_a_copy"}),
                   {{full_name("first_of_two_records"),
                     failure("first_of_two_records", forwarded_list("<home>/second"),
                             "the marker names <home>/second, not <home>/first")}}}),
       .thorough = true,
       .selection = FAMILY,
       .skipping = DRAWN},
      // Goes on past a first record that gives no install path, to the next.
      family_row(Fault::record_without_install_path_passed_over,
                 joined({handed_over(no_path_first), handed_over({"install_path_empty"}),
                         polls_deferred({"install_path_empty"})})),
      // Goes on past a first record whose folder holds no kerv.exe (the empty path's included).
      family_row(
          Fault::record_without_kerv_passed_over,
          joined(
              {handed_over({"first_record_without_kerv_then_a_copy", "install_path_empty"}),
               polls_deferred({"first_record_without_kerv_then_a_copy", "install_path_empty"})})),
      family_row(Fault::keys_in_any_letter_case,
                 handed_over({"plugin_id_in_other_letter_case", "plugins_key_capitalised",
                              "install_path_key_capitalised"})),
      // Keeps the first of repeated keys: where the last names nothing it hands over, and where the
      // last names a copy it does not. Its reader, the JSON reader's own, ends at a NUL too.
      family_row(Fault::first_of_repeated_keys_kept,
                 joined({handoff_missed({"plugins_given_twice", "install_path_given_twice"}),
                         handed_over({"plugin_given_twice_last_empty",
                                      "plugins_given_twice_last_without_the_plugin",
                                      "nul_after_the_value"})})),
      family_row(Fault::json_comments_ignored, handed_over({"comment", "nul_after_the_value"})),
      family_row(Fault::json_read_to_first_value,
                 handed_over({"text_after_the_value", "a_second_value", "nul_after_the_value"})),
      family_row(Fault::json_mended,
                 handed_over({"text_after_the_value", "a_second_value", "nul_after_the_value",
                              "trailing_comma", "comment", "single_quotes", "bare_word_key",
                              "leading_zero", "leading_plus", "not_a_number", "unclosed_object"})),
      // Looks into an array where an object belongs, and takes an object for the records.
      family_row(Fault::containers_either_way,
                 handed_over({"records_not_an_array", "plugins_an_array", "document_an_array"})),
      family_row(Fault::version_2_required, version_2_misses()),
      family_row(Fault::manifest_size_unbounded, handed_over({"manifest_of_eight_mebibytes"})),
      family_row(Fault::manifest_read_into_a_buffer, handoff_missed({"manifest_of_one_mebibyte"})),
      family_row(Fault::empty_manifest_crashes, crashed({"empty_text"})),
      family_row(Fault::unreadable_manifest_exit_1, unreadable_exit_1()),
      // Crashes where the manifest nests deep, though it names a copy: every way of the case.
      family_row(Fault::deep_manifest_crashes,
                 crashed({"manifest_nested_deep", "guarded_manifest_nested_deep",
                          "handoff_child_manifest_nested_deep", "wrapper_manifest_nested_deep"})),
      // Readers of strings and of the text. Escapes kept as they stand: the escaped path and key
      // are not found, and half a surrogate pair, not decoded, is not refused either.
      family_row(Fault::unicode_escapes_kept,
                 joined({handoff_missed({"plugin_id_escaped", "install_path_unicode_escape",
                                         "install_path_surrogate_pair"}),
                         handed_over({"lone_surrogate"})})),
      // A string ended at its NUL: a key with one after the id is the id, a path with one names
      // the folder before it.
      family_row(Fault::strings_cut_at_nul,
                 joined({handed_over({"plugin_id_before_a_nul", "install_path_with_a_nul"}),
                         polls_deferred({"install_path_with_a_nul"})})),
      // kerv's own reader did this: a NUL was the end of the text, and what followed it unread.
      family_row(Fault::reading_ends_at_nul, handed_over({"nul_after_the_value"})),
      family_row(Fault::byte_order_mark_refused, handoff_missed({"byte_order_mark"})),
      family_row(Fault::surrogate_pairs_split, handoff_missed({"install_path_surrogate_pair"})),
      family_row(
          Fault::strings_read_leniently,
          handed_over({"raw_control_character", "invalid_escape", "lone_surrogate", "not_utf8"})),
      family_row(Fault::white_space_of_any_kind, handed_over({"form_feed_between_tokens"})),
      // The first key that begins with the id: a longer one, one that holds it after its start,
      // the id before a NUL.
      family_row(Fault::plugin_id_prefix_matched,
                 handed_over({"plugin_id_longer", "plugin_id_inside_another_key",
                              "plugin_id_before_a_nul"})),
      // Forwards whatever the guard says but for --help: every guarded run of a case with a
      // handoff pending, and both polls there, the generated ones among them; and the run under
      // the guard of every forwarding and install path case where one is pending. Each poll's
      // copy waits out its pulse, and each try of a generated one's shrinking again: the row's
      // time is its own, and it starts first. The recorded family's cases run no guarded run.
      {.fault = Fault::guard_only_for_help,
       .failures = joined({guarded_forwarded(), guarded_forwarding_failures()}),
       .waits_out_a_limit = true,
       .thorough = true,
       .selection = "contract::",
       .skipping = "contract::recorded::",
       .seeded_failures = &drawn_forwarded_despite_the_guard},
      // Takes the relative path against the current folder, the case's home, where the case made
      // the folder of that name.
      family_row(Fault::relative_install_path_taken,
                 joined({handed_over({"install_path_relative"}),
                         polls_deferred({"install_path_relative"})})),
      // Defers wherever the rule yields a path: a folder without kerv.exe, an empty path, one with
      // a NUL, a relative one.
      family_row(Fault::deferral_ignores_the_folder,
                 polls_deferred({"first_record_without_kerv_then_a_copy", "install_path_empty",
                                 "install_path_with_a_nul", "install_path_relative"})),
  };
  return rows;
}

}  // namespace selftest
