// A stand-in for a newer kerv.exe that records how it was started and then exits.
//
// RECORD_FILE    append one JSON line per run: pid, ppid, argv, QEL_TRAMPOLINE_GUARD and
//                KERV_HANDOFF_CHILD (null when unset), and what its descriptors above 2 lead to
// RECORD_EXITS   comma-separated exit codes, the n-th run taking the n-th (the last repeats); 0
// RECORD_REMOVE  a file to remove before exiting
// RECORD_HOLD    "1": after recording, wait until a signal ends the process; "deaf": the same with
//                SIGINT, SIGTERM and SIGHUP ignored
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

nlohmann::json variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? nlohmann::json(nullptr) : nlohmann::json(value);
}

// The files that the descriptors above the standard streams lead to, as the system names them.
std::vector<std::string> inherited_descriptors() {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const auto name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return targets;
}

std::size_t runs_recorded(const std::string& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

int exit_code_for_run(std::size_t run) {
  const char* exits = std::getenv("RECORD_EXITS");
  if (exits == nullptr) return 0;
  std::vector<int> codes;
  std::stringstream list(exits);
  for (std::string code; std::getline(list, code, ',');) codes.push_back(std::stoi(code));
  if (codes.empty()) return 0;
  return codes[std::min(run, codes.size() - 1)];
}

int record_and_exit(int argc, char** argv) {
  const char* hold_setting = std::getenv("RECORD_HOLD");
  const std::string hold = hold_setting == nullptr ? "" : hold_setting;
  // Deaf before it is seen to run, so that no signal can find it still listening.
  if (hold == "deaf") {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_IGN);
  }
  const char* file = std::getenv("RECORD_FILE");
  std::size_t run = 0;
  if (file != nullptr) {
    run = runs_recorded(file);
    nlohmann::json record = {
        {"pid", ::getpid()},
        {"ppid", ::getppid()},
        {"argv", std::vector<std::string>(argv, argv + argc)},
        {"guard", variable("QEL_TRAMPOLINE_GUARD")},
        {"handoff_child", variable("KERV_HANDOFF_CHILD")},
        {"descriptors", inherited_descriptors()},
    };
    const std::string line = record.dump() + "\n";
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 99;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) return 99;
  }
  if (const char* remove = std::getenv("RECORD_REMOVE")) ::unlink(remove);
  if (hold == "1" || hold == "deaf") {
    for (;;) ::pause();
  }
  return exit_code_for_run(run);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return record_and_exit(argc, argv);
  } catch (const std::exception&) {
    return 98;
  }
}
