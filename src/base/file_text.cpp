/*
 * Reads a file through stream buffer iterators in binary mode, so line endings and null bytes
 * survive.
 */
#include "base/file_text.h"

#include <fstream>
#include <iterator>

namespace base {

std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace base
