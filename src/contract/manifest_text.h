#pragma once

#include <string>
#include <string_view>
#include <vector>

// The folders that a manifest text names, as the manifest family builds them on the tool: every
// string of the text whose value begins with '/' is a folder under the case's home, which the text
// on the tool names under that home. The strings are found as a lenient reader would find them
// (in double or single quotes, comments passed over), so that a reader that takes what standard
// JSON refuses finds a folder there too.
namespace contract {

struct NamedFolder {
  std::string path;  // the string's value, escapes decoded: "/first"
  // Whether the case puts a copy of kerv.exe there: in every folder but those whose last name
  // begins with "empty".
  bool holds_copy = true;
};

// Each folder `text` names, once, in the order it first stands. A string whose value does not
// decode (an escape the grammar lacks, half a surrogate pair, no closing quote) or holds a NUL
// names none.
std::vector<NamedFolder> named_folders(std::string_view text);

// `text` with `root`, as a JSON string holds it, put at the start of every string whose value
// begins with '/', decodable or not.
std::string rooted(std::string_view text, std::string_view root);

}  // namespace contract
