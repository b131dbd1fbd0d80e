#include "base/command_line.h"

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

std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const auto blank = [&line](std::size_t at) { return line[at] == ' ' || line[at] == '\t'; };
  std::string program;
  if (i < line.size() && line[i] == '"') {
    const std::size_t end = line.find('"', i + 1);
    program = line.substr(i + 1, (end == std::string_view::npos ? line.size() : end) - i - 1);
    i = end == std::string_view::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && !blank(i)) program += line[i++];
  }
  words.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && blank(i)) ++i;
    if (i == line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      if (line[i] != '\\' && line[i] != '"') {
        word += line[i++];
        continue;
      }
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i == line.size() || line[i] != '"') {
        word.append(backslashes, '\\');
        continue;
      }
      // Before a quote, each two backslashes are one, and an odd one makes the quote a letter.
      word.append(backslashes / 2, '\\');
      if (backslashes % 2 == 1) {
        word += '"';
      } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        word += '"';
        quoted = false;
        ++i;
      } else {
        quoted = !quoted;
      }
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace base
