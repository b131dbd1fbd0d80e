#pragma once

#include <string>
#include <vector>

namespace support::detail {

// The command line that the C runtime's parser of a Windows program splits back into exactly
// `words` (the first being the program): a word without space, tab, line break or double quote goes
// as it is; any other word, the empty one included, is put in double quotes, each of its quotes
// escaped and each run of backslashes doubled where it comes before a quote or the closing quote.
std::wstring windows_command_line(const std::vector<std::wstring>& words);

}  // namespace support::detail
