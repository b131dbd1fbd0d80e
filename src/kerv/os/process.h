#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// What kerv asks the system about processes and programs: its own executable and environment,
// whether a process lives, whether a file can be run.
namespace kerv {

// The value of an environment variable, as UTF-8 on Windows; empty when unset.
std::string environment_variable(const char* name);

// A path that reaches this process's own executable file, however it was started.
std::filesystem::path own_executable_file();

// Whether the system says process pid exists (EPERM, or on Windows access denied, counts as
// existing). Never signals: false for a pid of 0 or less or one beyond the system's range.
bool is_process_alive(std::int64_t pid) noexcept;

// Whether path names, through links, a regular file that this user may run (on Windows, where
// running is a matter of the file's access rights, a regular file).
bool is_runnable_file(const std::filesystem::path& path);

}  // namespace kerv
