/*
 * Resolves a helper program's path by text alone: the disk is not read and links are not followed.
 */
#include "support/helper_programs.h"

namespace support {

std::filesystem::path beside_program(const std::filesystem::path& program_file,
                                     const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  if (program_file.empty()) return {};
  return (program_file.parent_path() / path).lexically_normal();
}

}  // namespace support
