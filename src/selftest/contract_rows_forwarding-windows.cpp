// The Windows forms: the trampoline's command line is split by the C runtime's rules, with the
// words as they are or in quotes, nothing escaped; the system finds the program in it (Wine quotes
// a program path that holds spaces, so an install path with spaces still starts there); the running
// program is told by its path's text.

#include "contract/install_path_cases.h"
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
  return {{install_path_case("own_dir_in_other_letter_case"),
           own_dir_failure("\"<KERV DIR>\"",
                           contract::what_it_is(contract::Named::own_in_other_letter_case))},
          {install_path_case("own_dir_verbatim"),
           own_dir_failure("\"\\\\\\\\?\\\\<kerv dir>\"",
                           contract::what_it_is(contract::Named::own_verbatim))}};
}

// Every other text of the directory, and the links where the system made them.
Failures exact_text_failures() {
  Failures failures = path_text_failures();
  failures.insert(
      {{install_path_case("own_dir_with_dot"),
        own_dir_failure("\"<kerv dir>\\\\.\"",
                        contract::what_it_is(contract::Named::own_with_dot))},
       {install_path_case("own_dir_with_trailing_separator"),
        own_dir_failure("\"<kerv dir>\\\\\"",
                        contract::what_it_is(contract::Named::own_with_trailing_separator))},
       {install_path_case("own_dir_with_forward_slashes"),
        own_dir_failure("\"<kerv dir>\"",
                        contract::what_it_is(contract::Named::own_with_forward_slashes))}});
  for (const contract::InstallPathCase& c : contract::platform_install_path_cases()) {
    if (c.named == contract::Named::own_through_junction) {
      failures.insert(
          {c.name, own_dir_failure("\"<tmp>\\\\junction\"",
                                   contract::what_it_is(contract::Named::own_through_junction))});
    } else if (c.named == contract::Named::own_through_symbolic_link) {
      failures.insert({c.name, own_dir_failure("\"<tmp>\\\\link\"",
                                               contract::what_it_is(
                                                   contract::Named::own_through_symbolic_link))});
    }
  }
  return failures;
}

}  // namespace selftest
