/*
 * Tells the recording program about its own process through POSIX calls and /proc, appends its
 * records, and lets it ignore stop signals and wait.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "recording_kerv.h"

namespace recording {

long long own_process_id() { return ::getpid(); }
long long parent_process_id() { return ::getppid(); }

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool lists_inherited_handles() { return true; }

std::vector<std::string> inherited_handles() {
  std::vector<std::string> targets;
  std::error_code error;
  // The descriptor that this iteration opens is listed too; where /proc cannot be opened, the list
  // stays empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const auto name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return targets;
}

bool append_line(const std::string& file, const std::string& line) {
  // O_APPEND moves each write to the current end, so runs sharing the file do not overwrite each
  // other's lines.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
}

void become_deaf() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_IGN);
}

void hold_forever() {
  // pause returns after a caught signal, hence the loop.
  for (;;) ::pause();
}

}  // namespace recording
