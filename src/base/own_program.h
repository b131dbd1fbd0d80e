#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What a running program knows of itself: the arguments it was given and the file it runs from.
namespace base {

// The arguments after the program's name: on Windows as UTF-8 (an unpaired surrogate in its
// three-byte form, see base::to_wtf8), where main's argv is in the legacy code page and loses what
// that cannot show; as given elsewhere. A run handed on with them gets them back unit for unit.
std::vector<std::string> program_arguments(int argc, char** argv);

// The absolute path of the running program's executable file; empty when the system cannot tell.
// On Linux without /proc, the file of the path the program was started by (see exec_path.h).
std::filesystem::path program_file();

// The id of this process, as the system gives it.
std::int64_t current_process_id() noexcept;

}  // namespace base
