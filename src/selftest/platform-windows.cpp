// The rows' Windows side: every process of a run stays in the job of the runner that started it.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/win32.h"
#include "selftest/platform.h"

namespace selftest {

// GetTempPathW takes TMP first, then TEMP.
std::vector<std::string> temp_directory_variables() { return {"TMP", "TEMP"}; }

std::string missing_program_message() {
  return base::windows_error(ERROR_FILE_NOT_FOUND).message();
}

std::vector<std::int64_t> process_ids_of_run(const std::filesystem::path&) { return {}; }

// The check program runs in the job of the runner that started it, which ends whatever is left in
// it as the run returns: no process of the run can be seen, or outlive it, afterwards.
std::optional<std::vector<std::string>> processes_left_behind(const std::filesystem::path&) {
  return std::nullopt;
}

// A tool run's job ends what the tool left in it once that held the output past the run's end.
std::optional<std::size_t> daemons_left_behind(const std::filesystem::path&) {
  return std::nullopt;
}

void end_daemons(const std::filesystem::path&) {}

}  // namespace selftest
