// The Windows forms: the trampoline's command line is split by the C runtime's rules, with the
// words as they are or in quotes, nothing escaped; the system finds the program in it (Wine quotes
// a program path that holds spaces, so an install path with spaces still starts there); the running
// program is told by its path's text.

#include <string>
#include <vector>

#include "contract/install_path_cases.h"
#include "faulty_kerv/faults.h"
#include "selftest/contract_rows_forwarding.h"

namespace selftest {

Failures shell_line_failures() {
  return {received("spaces_and_tabs", "separated tab trailing and leading words two", 7),
          received("empty_arguments", "between", 1),
          received("double_quotes", " \" ab hi say", 3),
          received("backslashes_before_quotes", "a\\b \" a\"b", 3),
          received("trailing_backslashes", "\\ two\\\\ dir\\ my dir\\", 5),
          received("non_ascii_letters",
                   "\xF0\x9F\x98\x80 \xE6\xBC\xA2\xE5\xAD\x97 "
                   "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 w\xC3\xB6rld h\xC3\xA9llo",
                   5),
          received("expansions", "tick`echo`tock sub) $(echo cost$HOME", 4)};
}

// In quotes the C runtime still takes \" for a quote, and "" within quotes for one.
Failures naive_quoting_failures() {
  return {received("double_quotes", "\" \"\" ab say hi", 2),
          received("backslashes_before_quotes", "a\\b \" a\"b", 3),
          received("trailing_backslashes", "\" two\\ dir\" dir\" my", 3)};
}

// The system's letters ignore case, and its verbatim names are its plain names.
Failures path_text_failures() {
  Failures failures{own_dir_forwarded("folder_in_other_letter_case"),
                    own_dir_forwarded("verbatim_and_plain_of_one_file")};
  // A link's text is not its target's either, where the system made one.
  for (const std::string& name : contract::install_path::same_file_folder_cases(true)) {
    if (name == "folder_through_a_junction" || name == "folder_through_a_symbolic_link") {
      failures.insert(own_dir_forwarded(name));
    }
  }
  return failures;
}

Failures file_id_failures() {
  return {other_file_missed("hard_links_are_two_files"),
          own_dir_forwarded("verbatim_and_plain_of_one_file")};
}

// Windows takes '..' off a path by its text itself, before any link is resolved, and its names
// ignore letter case: neither fault shows here.
std::vector<Row> platform_path_rows() { return {}; }
std::vector<faulty_kerv::Fault> path_faults_not_shown_here() {
  return {faulty_kerv::Fault::dot_dot_resolved_lexically,
          faulty_kerv::Fault::letter_case_ignored_in_paths};
}

}  // namespace selftest
