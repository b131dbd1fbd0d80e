// The rows' Linux side: the processes and daemons of a run, as /proc shows them.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/system_error.h"
#include "harness/harness.h"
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
    std::ifstream variables(entry.path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(variables, variable, '\0');) {
      if (variable != wanted) continue;
      found.push_back(std::stoi(pid));
      break;
    }
  }
  return found;
}

// The daemons a run's tools left: processes of this run that lead a session of their own.
std::vector<pid_t> daemons_of_run(const fs::path& tmpdir) {
  std::vector<pid_t> found = processes_of_run(tmpdir);
  std::erase_if(found, [](pid_t pid) { return ::getsid(pid) != pid; });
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

// Where the check program adopts what its tool runs leave (a child subreaper) and ends it as it
// ends, a daemon cannot outlive its run, and one that did is among the processes left behind. Where
// the system refuses that (user-mode emulation), the daemons outlive the run, and are counted and
// ended here.
std::optional<std::size_t> daemons_left_behind(const fs::path& tmpdir) {
  if (harness::adopts_orphans()) return std::nullopt;
  return daemons_of_run(tmpdir).size();
}

void end_daemons(const fs::path& tmpdir) {
  // Ending them here would hide one left from the check of what the run left behind.
  if (harness::adopts_orphans()) return;
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto daemons = daemons_of_run(tmpdir);
    if (daemons.empty()) return;
    for (pid_t pid : daemons) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace selftest
