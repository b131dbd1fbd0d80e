#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The handoff library's cases: the oracle that the tool's cases are judged by. Each table is run
// here, in this process, by the library; the manifest family runs every manifest text of the two
// manifest tables on the tool too, and the install path family every same-file case that it can
// build as an install folder, each judged by what the library says of it then.
namespace contract::library {

// What the scratch directory of a same-file case holds besides kerv.exe and the folders sub/ and
// sub/deeper.
enum class Arrange {
  nothing,
  symlink_to_file,     // link.exe -> kerv.exe
  symlink_to_folder,   // linked -> sub/deeper, and sub/kerv.exe, another file
  symlink_to_itself,   // up -> . (the scratch directory itself)
  hard_link,           // hard/kerv.exe, a second name of kerv.exe
  dangling_symlink,    // dangling.exe -> gone.exe
  another_file,        // sub/kerv.exe, another file
  letter_case_twins,   // sub/kerv.exe and Sub/kerv.exe, two files (where letter case tells names
                       // apart)
  junction_to_itself,  // junction -> . (Windows)
};

// is_same_file(a, b), asked both ways round. In a and b, "{dir}" stands for the case's scratch
// directory, "{rel}" for the same directory relative to the current one, "{DIR}" for it in upper
// case and "{dir/}" for it with forward slashes; a case without any of them touches no file.
struct SameFileCase {
  std::string name;
  std::string a;
  std::string b;
  bool expected = false;
  std::string_view rule;
  Arrange arrange = Arrange::nothing;
  std::source_location where = std::source_location::current();
};

// extract_install_path of the parsed manifest text. Its absolute paths ("/x") are folders: the
// manifest family makes each one in the home of its case on the tool, where the text names it under
// that home.
struct ExtractCase {
  std::string name;
  std::string manifest;
  std::optional<std::string> expected;
  std::string_view rule;
  std::source_location where = std::source_location::current();
};

// Whether the JSON reader takes a text: standard JSON, one value, nothing but white space after.
// The texts are manifests, whose paths the manifest family makes as for ExtractCase.
struct JsonCase {
  std::string name;
  std::string text;
  bool accepted = false;
  std::string_view rule;
  std::source_location where = std::source_location::current();
};

// The tables, each in its family's order; built once.
const std::vector<SameFileCase>& same_file_cases();
const std::vector<ExtractCase>& extract_cases();
const std::vector<JsonCase>& json_cases();

// This system's own same-file cases (library_cases-posix.cpp, library_cases-windows.cpp).
std::vector<SameFileCase> platform_same_file_cases();

// `text` with "{dir}" and its other forms filled in for the scratch directory `dir`.
std::string with_scratch(std::string text, const std::filesystem::path& dir);

// Makes in `dir` what a same-file case arranges, `make_kerv` making each kerv.exe it holds (the
// scratch's own first). Ends the check when the system cannot make it.
void arrange_scratch(const std::filesystem::path& dir, Arrange what,
                     void (*make_kerv)(const std::filesystem::path& file));

// Whether `text` names the case's scratch directory.
bool uses_scratch(std::string_view text);

}  // namespace contract::library
