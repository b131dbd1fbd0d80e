#pragma once

#include <filesystem>
#include <string>

namespace report_consumers {

// The path of `file` as the build machine's own programs (xmllint) name it: the path itself on
// POSIX systems; for the Windows build, which runs under Wine, the Unix path Wine keeps it at.
std::string build_machine_path(const std::filesystem::path& file);

}  // namespace report_consumers
