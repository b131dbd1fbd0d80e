// The POSIX forms: the trampoline's line goes to /bin/sh -c, which splits the words, takes quotes
// and backslashes, expands, and ends commands; the running program is told by its path's text.

#include "contract/install_path_cases.h"
#include "selftest/contract_rows_forwarding.h"

namespace selftest {

namespace {

// An install path case whose copy the shell could not run: not found (127), or a line it could not
// parse (2).
Failures::value_type copy_exited(std::string_view name, int forwarded) {
  return {install_path_case(name), copy_in_failure(name, exits(forwarded, 0))};
}

}  // namespace

Failures shell_line_failures() {
  return {received("spaces_and_tabs", "separated tab trailing and leading words two", 7),
          received("empty_arguments", "between", 1),
          received("double_quotes", "  ab hi say", 3),
          exited("single_quotes", 2),
          received("backslashes", "C:dirfile \\servershare ab", 3),
          exited("backslashes_before_quotes", 2),
          received("trailing_backslashes", "\\ dir two\\ dir my", 3),
          received("non_ascii_letters",
                   "\xF0\x9F\x98\x80 \xE6\xBC\xA2\xE5\xAD\x97 "
                   "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 w\xC3\xB6rld h\xC3\xA9llo",
                   5),
          exited("command_separators", 127),
          received("expansions", "ticktock sub cost<home>", 3),
          copy_exited("spaces", 127),
          copy_exited("non_ascii_letters", 127),
          copy_exited("single_quote", 2),
          copy_exited("dollar_and_semicolon", 127),
          copy_exited("ampersand_and_percent", 127),
          copy_exited("parentheses", 2),
          copy_exited("double_quote", 127),
          copy_exited("trailing_space", 127),
          copy_exited("backslash_backtick_and_star", 127)};
}

// In double quotes a shell still expands, and takes a backslash before \, $, ` and ".
Failures naive_quoting_failures() {
  return {received("double_quotes", "  ab say hi", 3),
          received("backslashes", "C:\\dir\\file \\server\\share a\\b", 3),
          exited("backslashes_before_quotes", 2),
          exited("trailing_backslashes", 2),
          received("expansions", "ticktock sub cost<home>", 3),
          copy_exited("dollar_and_semicolon", 127),
          copy_exited("double_quote", 127),
          copy_exited("backslash_backtick_and_star", 127)};
}

// A symbolic link's text is not its target's.
Failures path_text_failures() {
  return {{install_path_case("own_dir_through_a_symbolic_link"),
           own_dir_failure("\"<tmp>/link\"",
                           contract::what_it_is(contract::Named::own_through_symbolic_link))}};
}

Failures exact_text_failures() {
  Failures failures = path_text_failures();
  failures.insert(
      {{install_path_case("own_dir_with_dot"),
        own_dir_failure("\"<kerv dir>/.\"", contract::what_it_is(contract::Named::own_with_dot))},
       {install_path_case("own_dir_with_trailing_separator"),
        own_dir_failure("\"<kerv dir>/\"",
                        contract::what_it_is(contract::Named::own_with_trailing_separator))}});
  return failures;
}

}  // namespace selftest
