#include <algorithm>

#include "base/command_line.h"
#include "base/path_text.h"
#include "base/text.h"
#include "contract/recorded_run.h"

namespace contract {

namespace {

// The longest command line Windows takes, its terminating NUL aside, and how far short of it the
// longer of the two lines stays: a few characters, which a trampoline's own way of quoting its
// program may take.
constexpr std::size_t LONGEST_LINE = 32'766;
constexpr std::size_t SHORT_BY = 8;
constexpr std::size_t ARGUMENT_UNITS = 4'000;
constexpr std::size_t ARGUMENTS = 8;

std::size_t line_units(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{base::path_text(program)};
  words.insert(words.end(), args.begin(), args.end());
  return base::to_utf16(base::windows_command_line(words)).size();
}

}  // namespace

std::vector<std::string> widest_arguments(const std::filesystem::path& kerv,
                                          const std::filesystem::path& copy) {
  std::vector<std::string> args;
  for (std::size_t i = 0; i + 1 < ARGUMENTS; ++i) {
    args.push_back(std::string(ARGUMENT_UNITS, static_cast<char>('a' + i)));
  }
  args.emplace_back("h");
  const std::size_t used = std::max(line_units(kerv, args), line_units(copy, args));
  args.back().assign(LONGEST_LINE - SHORT_BY - used + 1, 'h');
  return args;
}

}  // namespace contract
