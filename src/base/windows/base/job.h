#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_handle.h"

// Starting a program on Windows so that it and everything it starts can be ended together.
namespace base {

// A started process and the job it runs in, which ends whatever is left in it when its last
// handle closes.
struct JobProcess {
  UniqueHandle job;
  UniqueHandle process;
};

// Starts program with args (args[0] its name as the program sees it) and environment (NAME=value
// entries, UTF-8) in a new job, on the three standard handles given (input, output, error; each
// inheritable, or null for an empty slot). Those are the only handles it inherits, so a program
// started meanwhile on another thread inherits none of a run's handles, nor this one anything
// else. It is started suspended and runs only once it is in its job: nothing it starts escapes the
// job. flags are added to the creation flags (CREATE_NEW_PROCESS_GROUP, say). It starts in
// `directory`, or in this process's current directory when that is empty. A program or argument
// holding a NUL byte is refused (invalid_argument): the system would see only the text before it.
std::optional<JobProcess> start_in_job(const std::filesystem::path& program,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment,
                                       const std::array<HANDLE, 3>& standard, DWORD flags,
                                       std::error_code& error,
                                       const std::filesystem::path& directory = {});

}  // namespace base
