// The rows' Linux side: the processes of a run, as /proc shows them.

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/system_error.h"
#include "selftest/platform.h"

namespace selftest {

namespace fs = std::filesystem;

namespace {

// Processes still running with this run's TMPDIR in their environment: the double, its copies and
// anything they started.
std::vector<pid_t> processes_of_run(const fs::path& tmpdir) {
  const std::string wanted = "TMPDIR=" + tmpdir.string();
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    const std::string environ{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::istringstream variables(environ);
    for (std::string variable; std::getline(variables, variable, '\0');) {
      if (variable != wanted) continue;
      found.push_back(std::stoi(pid));
      break;
    }
  }
  return found;
}

}  // namespace

std::vector<std::int64_t> process_ids_of_run(const fs::path& tmpdir) {
  const std::vector<pid_t> pids = processes_of_run(tmpdir);
  return {pids.begin(), pids.end()};
}

std::vector<std::string> temp_directory_variables() { return {"TMPDIR"}; }

std::string missing_program_message() { return base::errno_error(ENOENT).message(); }

std::optional<std::vector<std::string>> processes_left_behind(const fs::path& tmpdir) {
  std::vector<std::string> found;
  for (const pid_t pid : processes_of_run(tmpdir)) {
    std::error_code ignored;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
    found.push_back("pid " + std::to_string(pid) + " " + exe.string());
  }
  return found;
}

// The check program adopts what its tool runs leave (a child subreaper) and ends it as it ends: a
// daemon cannot outlive its run, and one that did is among the processes left behind.
std::optional<std::size_t> daemons_left_behind(const fs::path& /*tmpdir*/) { return std::nullopt; }

// Nothing to end: were a daemon left, ending it here would hide it from the check of what the run
// left behind.
void end_daemons(const fs::path& /*tmpdir*/) {}

}  // namespace selftest
