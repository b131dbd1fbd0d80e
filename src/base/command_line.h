#pragma once

#include <string>
#include <string_view>
#include <vector>

// Windows hands a program one command line, which the program's C runtime splits into arguments.
namespace base {

// argument written so that the C runtime's parser gives it back unchanged: as it is when it holds
// no blank and no quote and is not empty, else in quotes, with each quote and each run of
// backslashes before a quote or before the closing quote escaped.
std::string quote_windows_argument(std::string_view argument);

// The arguments quoted and joined by spaces; the first is the program's name. Text in, text out:
// UTF-8 stays UTF-8.
std::string windows_command_line(const std::vector<std::string>& arguments);

// A command line split into its words as the system's own splitter (CommandLineToArgvW) splits
// it, the program's name first: that name runs to the first blank, or in quotes to the next quote,
// with nothing escaped; every later word as quote_windows_argument writes one, and where a quote
// follows a quote inside quotes, the two give one quote and end the quoted part. Written here so
// that no program has to load the shell's library, whose start-up doubles a program's own.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace base
