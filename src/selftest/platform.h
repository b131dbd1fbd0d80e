#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What each platform answers for the rows (platform-linux.cpp, platform-windows.cpp).
namespace selftest {

// The environment variables that give a run its temporary directory.
std::vector<std::string> temp_directory_variables();

// The system's reason when a program to be started does not exist.
std::string missing_program_message();

// The ids of the processes of the run (those with tmpdir as their temporary directory) still
// running; none where the system cannot show them.
std::vector<std::int64_t> process_ids_of_run(const std::filesystem::path& tmpdir);

// The processes of the run (those with tmpdir as their temporary directory) still running, or
// nothing where the system cannot show them.
std::optional<std::vector<std::string>> processes_left_behind(const std::filesystem::path& tmpdir);

// The daemons of the run still there: none where a process that a tool run leaves cannot outlive
// the check program's run of that tool (where the program adopts and ends it, as on Linux unless
// the system refuses; Windows, where the tool run's job ends it). And their end.
std::optional<std::size_t> daemons_left_behind(const std::filesystem::path& tmpdir);
void end_daemons(const std::filesystem::path& tmpdir);

}  // namespace selftest
