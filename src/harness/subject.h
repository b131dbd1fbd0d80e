#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Settling the file that a Subject option names.
namespace harness::detail {

// A path given on the command line, made absolute, or why it cannot be run as the subject.
struct SubjectPath {
  // The absolute path as UTF-8 text (a POSIX path's bytes as they are); empty when the given
  // path could not be made absolute.
  std::string path;
  // What is wrong with it ("no such file", "is a directory", ...); empty when nothing is.
  std::string fault;
};

// `given` made absolute against the current directory ("." components dropped, ".." kept, since a
// link may stand before it), then checked: an existing regular file named `file_name` that this
// system can run.
SubjectPath resolve_subject_path(std::string_view given, std::string_view file_name);

// Why this system cannot run `file` as a program; empty when it can.
std::string why_not_runnable(const std::filesystem::path& file);

// A path's UTF-8 text, and the path that UTF-8 text names (on POSIX systems its bytes as they are).
std::string utf8_text(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace harness::detail
