#include "support/helper_programs.h"

#include "base/own_program.h"

namespace support {

std::filesystem::path beside_program(const std::filesystem::path& program_file,
                                     const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  if (program_file.empty()) return {};
  return (program_file.parent_path() / path).lexically_normal();
}

std::filesystem::path helper_program_dir() {
  const std::filesystem::path program = base::program_file();
  if (program.empty()) return {};
  // The build gives the helper folder relative to the program's, as the install lays them out.
  return beside_program(program, HANDOFF_HELPER_DIR);
}

}  // namespace support
