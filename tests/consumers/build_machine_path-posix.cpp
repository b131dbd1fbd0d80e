/*
 * Hands back the path's native bytes unconverted, so a relative path stays relative.
 */
#include "build_machine_path.h"

namespace report_consumers {

std::string build_machine_path(const std::filesystem::path& file) { return file.string(); }

}  // namespace report_consumers
