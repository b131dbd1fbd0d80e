#pragma once

#include <string>
#include <vector>

// What the recording stand-in asks of the system it runs on.
namespace recording {

long long own_process_id();
// The process that started this one, or -1 when the system cannot tell.
long long parent_process_id();
// The program's arguments, its name first, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);
// POSIX: what the descriptors above the standard streams lead to, as the system names them.
// Windows: nothing (a process's handles cannot be listed by itself); the field is left out.
bool lists_inherited_handles();
std::vector<std::string> inherited_handles();
// Appends line to file in one write; false when it could not.
bool append_line(const std::string& file, const std::string& line);
// Stops requests to end the process from reaching it: SIGINT, SIGTERM and SIGHUP ignored on POSIX
// systems, Ctrl-C and Ctrl-Break ignored on Windows.
void become_deaf();
// Waits until something ends the process.
[[noreturn]] void hold_forever();

}  // namespace recording
