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

// A command line split as the C runtime splits it for main: the program's name first (up to the
// first blank outside quotes, quotes dropped), then each argument, blanks outside quotes between
// them, a quote toggling quotes unless an odd run of backslashes escapes it, two quotes within
// quotes standing for one, backslashes literal unless a quote follows them. What
// windows_command_line joins, this gives back.
std::vector<std::wstring> split_windows_command_line(std::wstring_view line);

}  // namespace base
