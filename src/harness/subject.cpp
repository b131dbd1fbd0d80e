/*
 * Makes a path given as UTF-8 text absolute and tests it step by step, returning the first fault
 * found; why_not_runnable is asked last, once the file is known to be a regular one of the right
 * name.
 */
#include "harness/subject.h"

#include <exception>
#include <system_error>

namespace harness::detail {

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string marks the bytes as UTF-8; plain char would be read in the system's own
  // narrow encoding.
  return std::u8string(text.begin(), text.end());
}

SubjectPath resolve_subject_path(std::string_view given, std::string_view file_name) {
  if (given.empty()) return {{}, "the path is empty"};
  std::error_code error;
  std::filesystem::path absolute;
  try {
    absolute = std::filesystem::absolute(path_from_utf8(given), error);
  } catch (const std::exception&) {
    // Only text that is no UTF-8 gets here (Windows converts it).
    return {{}, "the path is not valid UTF-8"};
  }
  if (error) return {{}, "cannot make the path absolute: " + error.message()};
  std::filesystem::path path;
  for (const std::filesystem::path& part : absolute) {
    if (part != ".") path /= part;
  }
  // From here on each fault carries the absolute path, so that a message can name it.
  const std::string text = utf8_text(path);
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A missing file can set error as well, so this test comes before the general one.
  if (status.type() == std::filesystem::file_type::not_found) return {text, "no such file"};
  if (error) return {text, "cannot look at it: " + error.message()};
  if (status.type() == std::filesystem::file_type::directory) return {text, "is a directory"};
  if (utf8_text(path.filename()) != file_name) {
    return {text, "is not called " + std::string(file_name) + ", the name the checks run it by"};
  }
  if (status.type() != std::filesystem::file_type::regular) return {text, "is not a regular file"};
  std::string why = why_not_runnable(path);
  if (!why.empty()) return {text, "cannot be run: " + why};
  return {text, {}};
}

}  // namespace harness::detail
