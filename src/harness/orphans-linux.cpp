#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "harness/orphans.h"

namespace harness::detail {

namespace {

std::atomic<bool> adopting{false};

// Rounds of ending and reaping before giving up: each round takes the orphans that the ended ones
// left in turn, so only a tree that keeps starting processes faster than they end needs many.
constexpr int MOST_ROUNDS = 1000;

struct Child {
  pid_t pid = 0;
  pid_t group = 0;
  char state = '?';
};

// This process's children, as /proc tells them: "PID (NAME) STATE PPID PGRP ..." (the name may
// hold spaces and parentheses, so the fields are read after its last one).
std::vector<Child> children() {
  const pid_t self = ::getpid();
  std::vector<Child> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) continue;
    Child child;
    long parent = 0;
    long group = 0;
    if (std::sscanf(stat.c_str() + end_of_name + 1, " %c %ld %ld", &child.state, &parent, &group) !=
            3 ||
        parent != self) {
      continue;
    }
    child.pid = static_cast<pid_t>(std::stol(name));
    child.group = static_cast<pid_t>(group);
    found.push_back(child);
  }
  return found;
}

void reap(pid_t pid, int flags) noexcept {
  int status = 0;
  while (::waitpid(pid, &status, flags) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool adopting_orphans() noexcept { return adopting.load(); }

void adopt_orphans() noexcept {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) == 0) adopting.store(true);
}

void settle_orphans(std::span<const int> tracked_groups, bool end) noexcept {
  if (!adopting.load()) return;
  try {
    const auto of_a_run = [tracked_groups](const Child& child) {
      return std::find(tracked_groups.begin(), tracked_groups.end(), child.pid) !=
                 tracked_groups.end() ||
             std::find(tracked_groups.begin(), tracked_groups.end(), child.group) !=
                 tracked_groups.end();
    };
    for (int round = 0; round < MOST_ROUNDS; ++round) {
      std::vector<Child> orphans = children();
      std::erase_if(orphans, of_a_run);
      if (!end) {
        for (const Child& orphan : orphans) {
          if (orphan.state == 'Z') reap(orphan.pid, WNOHANG);
        }
        return;
      }
      if (orphans.empty()) return;
      for (const Child& orphan : orphans) {
        // Its own group first: what it started there goes at once, not a round later.
        if (orphan.group == orphan.pid) ::kill(-orphan.pid, SIGKILL);
        ::kill(orphan.pid, SIGKILL);
      }
      for (const Child& orphan : orphans) reap(orphan.pid, 0);
    }
  } catch (...) {
    // Out of memory while listing: what is left is reaped at the next call, or by the system's
    // first process once this one ends.
  }
}

}  // namespace harness::detail
