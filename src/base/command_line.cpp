#include "base/command_line.h"

#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string{argument};
  }
  std::string quoted{'"'};
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each one is doubled, and the
    // quote itself is escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  // The closing quote follows: the backslashes before it are doubled so that it stays a quote.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windows_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

std::vector<std::wstring> split_windows_command_line(std::wstring_view line) {
  std::vector<std::wstring> words;
  std::size_t at = 0;
  const auto blank = [&line](std::size_t i) { return line[i] == L' ' || line[i] == L'\t'; };
  // The program's name: no escapes, a quote only toggles.
  std::wstring name;
  for (bool quoted = false; at < line.size() && (quoted || !blank(at)); ++at) {
    if (line[at] == L'"') {
      quoted = !quoted;
    } else {
      name += line[at];
    }
  }
  words.push_back(std::move(name));
  for (;;) {
    while (at < line.size() && blank(at)) ++at;
    if (at == line.size()) return words;
    std::wstring word;
    bool quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == L'\\') {
        ++backslashes;
        ++at;
      }
      bool literal = true;
      if (at < line.size() && line[at] == L'"') {
        if (backslashes % 2 == 0) {
          if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
            ++at;  // two quotes within quotes: one, and the quotes go on
          } else {
            literal = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      word.append(backslashes, L'\\');
      if (at == line.size() || (!quoted && blank(at))) break;
      if (literal) word += line[at];
      ++at;
    }
    words.push_back(std::move(word));
  }
}

}  // namespace base
