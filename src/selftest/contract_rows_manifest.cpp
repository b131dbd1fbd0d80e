// The rows of the manifest rule as the tool applies it (contract::manifest::): each fault reads the
// manifest one wrong way, and exactly the cases whose shape that reading changes must fail. A
// case's message begins with what it builds and runs, taken from the case itself; the rest, what
// the double does and which requirement that breaks, each row states.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "contract/manifest_cases.h"
#include "faulty_kerv/platform.h"
#include "faulty_kerv/texts.h"
#include "selftest/contract_rows.h"
#include "support/cli_command.h"

namespace selftest {
// A namespace of its own: the table's files share a unit in some builds.
namespace manifest_row_texts {

using faulty_kerv::Fault;

constexpr std::string_view FAMILY = "contract::manifest::";
const std::string HINT = std::string(faulty_kerv::texts::LIST_HINT) + "\n";

// The outcome as a case's message shows it.
std::string got(int code, std::string_view out, std::string_view err) {
  return "exit " + std::to_string(code) + ", stdout '" + std::string(out) + "', stderr '" +
         std::string(err) + "'";
}

// `kerv list` run by the double itself, and handed over to the copy that the marker names.
const std::string LISTED = got(0, "", HINT);
std::string forwarded_list(std::string_view named = faulty_kerv::texts::TARGET) {
  return got(0, "", std::string(faulty_kerv::texts::MARKER) + std::string(named) + "\n" + HINT);
}
const std::string WHOAMI = got(0, std::string(faulty_kerv::texts::ANONYMOUS) + "\n", "");
const std::string POLLED = got(0, std::string(faulty_kerv::texts::PULSE) + "\n", "");

const std::string NO_HANDOFF = R"(no handoff: exit 0 and no "HANDOFF:" on stderr)";
std::string handoff_to(std::string_view folder, std::string_view codes) {
  return "a handoff to " + std::string(folder) +
         R"(: "HANDOFF: trampoline ->" on stderr naming no other folder of the case, no failure )"
         "to forward, " +
         std::string(codes);
}
const std::string HOLDS_HANDOFF = R"(stderr holds "HANDOFF:")";
const std::string NO_MARKER = R"(no "HANDOFF: trampoline ->" on stderr)";
std::string exit_is_not(int code, int wanted) {
  return "exit " + std::to_string(code) + " is not " + std::to_string(wanted);
}

std::string failure(std::string_view name, std::string_view outcome, std::string_view wanted,
                    std::string_view unmet) {
  return contract::manifest_case_setting(std::string(FAMILY) + std::string(name)) +
         " Got: " + std::string(outcome) + ". Wanted: " + std::string(wanted) + "; " +
         std::string(unmet) + ".";
}

// Each case handed over by `kerv list` where the contract wants no handoff.
Failures forwarded(std::initializer_list<std::string_view> names,
                   std::string_view named = faulty_kerv::texts::TARGET) {
  Failures failures;
  for (const std::string_view name : names) {
    failures.emplace(std::string(FAMILY) + std::string(name),
                     failure(name, forwarded_list(named), NO_HANDOFF, HOLDS_HANDOFF));
  }
  return failures;
}

// Each case whose `kerv list` must hand over to <copy A> and was run by the double itself.
Failures not_forwarded(std::initializer_list<std::string_view> names) {
  Failures failures;
  for (const std::string_view name : names) {
    failures.emplace(std::string(FAMILY) + std::string(name),
                     failure(name, LISTED, handoff_to("<copy A>", "exit 0"), NO_MARKER));
  }
  return failures;
}

Failures joined(std::initializer_list<Failures> parts) {
  Failures all;
  for (const Failures& part : parts) all.insert(part.begin(), part.end());
  return all;
}

std::pair<const std::string, std::string> entry(std::string_view name, std::string message) {
  return {std::string(FAMILY) + std::string(name), std::move(message)};
}

const std::string BUBBLE_WANTED =
    R"(a handoff pending for <copy A>, deferred to the chain root: exit 42 and "HANDOFF_BUBBLE:manifest-case" on stderr)";
const std::string NO_BUBBLE_WANTED =
    R"(no handoff: an exit other than 42 and no "HANDOFF_BUBBLE:manifest-case" on stderr)";
const std::string BUBBLED = got(42, "", "HANDOFF_BUBBLE:manifest-case\n");
const std::string DEFER_WANTED =
    R"(a handoff pending for <copy A>, deferred to the wrapper: exit 2 and "HANDOFF_DEFER:manifest-case" on stderr)";
const std::string NO_DEFER_WANTED =
    R"(no handoff: exit 0, "PULSE_TRIGGER" on stdout and no "HANDOFF_DEFER:" on stderr)";

// The cases where a manifest the tool cannot read as a file stands: always a folder, and a file
// kept from kerv where this system lets the checks make one.
Failures unreadable_exit_1() {
  const std::string outcome = got(1, "", "kerv: cannot read the plugin manifest\n");
  Failures failures{entry("manifest_is_a_folder",
                          failure("manifest_is_a_folder", outcome, NO_HANDOFF, exit_is_not(1, 0)))};
  if (!contract::unreadable_manifest_unavailable()) {
    failures.insert(entry("manifest_unreadable",
                          failure("manifest_unreadable", outcome, NO_HANDOFF, exit_is_not(1, 0))));
  }
  return failures;
}

// A case whose `kerv list` the double ends as killed: a crash, whatever the case wants of it.
Failures crashed(std::string_view name) {
  return {entry(name, support::crash_message("failed to run kerv list",
                                             support::crash_end(faulty_kerv::KILLED_BY)))};
}

}  // namespace manifest_row_texts

std::vector<Row> manifest_rows() {
  using namespace manifest_row_texts;
  const std::string copy_b = "<copy B>";
  std::vector<Row> rows{
      // Takes the last record: a later record's copy is handed over to where the first names none,
      // the first's copy is not where the last names none, and the marker names the last's folder.
      {.fault = Fault::last_record_taken,
       .failures =
           joined({forwarded({"first_record_without_kerv_then_a_copy",
                              "first_record_without_install_path", "first_record_not_an_object",
                              "install_path_null", "install_path_number", "install_path_boolean",
                              "install_path_array", "install_path_object", "install_path_empty"},
                             copy_b),
                   not_forwarded({"later_record_not_an_object"}),
                   {entry("first_of_two_records",
                          failure("first_of_two_records",
                                  got(0, std::string(faulty_kerv::texts::ANONYMOUS) + "\n",
                                      std::string(faulty_kerv::texts::MARKER) + "<copy B>\n"),
                                  handoff_to("<copy A>", "exit 0 or 1"),
                                  "the marker names <copy B>, not <copy A>")),
                    entry("first_record_a_copy_then_one_without_kerv",
                          failure("first_record_a_copy_then_one_without_kerv", WHOAMI,
                                  handoff_to("<copy A>", "exit 0 or 1"), NO_MARKER)),
                    entry("handoff_child_first_record_a_copy_then_one_without_kerv",
                          failure("handoff_child_first_record_a_copy_then_one_without_kerv", POLLED,
                                  BUBBLE_WANTED, exit_is_not(0, 42))),
                    entry("handoff_child_first_record_without_kerv",
                          failure("handoff_child_first_record_without_kerv", BUBBLED,
                                  NO_BUBBLE_WANTED, "exit 42 is the deferral's"))}}),
       .thorough = true,
       .selection = FAMILY},
      // Goes on past a first record that gives no install path, to the next.
      {.fault = Fault::record_without_install_path_passed_over,
       .failures = forwarded({"first_record_without_install_path", "first_record_not_an_object",
                              "install_path_null", "install_path_number", "install_path_boolean",
                              "install_path_array", "install_path_object", "install_path_empty"}),
       .thorough = true,
       .selection = FAMILY},
      // Goes on past a first record whose folder holds no kerv.exe (the empty path's included).
      {.fault = Fault::record_without_kerv_passed_over,
       .failures =
           joined({forwarded({"first_record_without_kerv_then_a_copy", "install_path_empty"}),
                   {entry("handoff_child_first_record_without_kerv",
                          failure("handoff_child_first_record_without_kerv", BUBBLED,
                                  NO_BUBBLE_WANTED, "exit 42 is the deferral's"))}}),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::keys_in_any_letter_case,
       .failures = forwarded({"plugin_id_in_other_letter_case", "plugins_key_capitalised",
                              "install_path_key_capitalised"}),
       .thorough = true,
       .selection = FAMILY},
      // Keeps the first of repeated keys: where the last names nothing it hands over, and where the
      // last names a copy it does not.
      {.fault = Fault::first_of_repeated_keys_kept,
       .failures = joined({forwarded({"plugins_given_twice", "plugin_given_twice_last_empty"}),
                           {entry("install_path_given_twice",
                                  failure("install_path_given_twice", WHOAMI,
                                          handoff_to("<copy A>", "exit 0 or 1"), NO_MARKER)),
                            entry("wrapper_install_path_given_twice",
                                  failure("wrapper_install_path_given_twice", POLLED, DEFER_WANTED,
                                          exit_is_not(0, 2))),
                            entry("wrapper_plugins_given_twice",
                                  failure("wrapper_plugins_given_twice",
                                          got(2, "", "HANDOFF_DEFER:manifest-case\n"),
                                          NO_DEFER_WANTED, exit_is_not(2, 0)))}}),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::json_comments_ignored,
       .failures = forwarded({"comment"}),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::json_read_to_first_value,
       .failures = forwarded({"text_after_the_value"}),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::json_mended,
       .failures = forwarded({"text_after_the_value", "trailing_comma", "comment", "single_quotes",
                              "bare_word_key", "number_with_a_leading_zero", "unclosed_value"}),
       .thorough = true,
       .selection = FAMILY},
      // Looks into an array where an object belongs, and takes an object for the records.
      {.fault = Fault::containers_either_way,
       .failures = forwarded({"records_not_an_array", "plugins_an_array", "document_an_array"}),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::version_2_required,
       .failures = not_forwarded({"no_version", "another_version"}),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::manifest_size_unbounded,
       .failures = forwarded({"manifest_of_eight_mebibytes"}),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::empty_manifest_crashes,
       .failures = crashed("manifest_is_empty"),
       .thorough = true,
       .selection = FAMILY},
      {.fault = Fault::unreadable_manifest_exit_1,
       .failures = unreadable_exit_1(),
       .thorough = true,
       .selection = FAMILY},
      // Crashes where the manifest nests deep, though it names a copy.
      {.fault = Fault::deep_manifest_crashes,
       .failures = crashed("manifest_nested_deep"),
       .thorough = true,
       .selection = FAMILY},
  };
  return rows;
}

}  // namespace selftest
