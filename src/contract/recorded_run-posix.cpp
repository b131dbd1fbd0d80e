#include <unistd.h>

#include <algorithm>

#include "contract/recorded_run.h"

namespace contract {

namespace {

constexpr std::size_t ARGUMENT_BYTES = std::size_t{100} * 1024;

}  // namespace

std::vector<std::string> widest_arguments(const std::filesystem::path&,
                                          const std::filesystem::path&) {
  // The space for the arguments and the environment together; each argument is below the
  // kernel's limit for one (128 KiB).
  const long space = ::sysconf(_SC_ARG_MAX);
  const std::size_t count =
      space > 0 ? static_cast<std::size_t>(space) * 3 / 4 / ARGUMENT_BYTES : std::size_t{1};
  std::vector<std::string> args;
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
    args.push_back(std::string(ARGUMENT_BYTES, static_cast<char>('a' + i % 26)));
  }
  return args;
}

}  // namespace contract
