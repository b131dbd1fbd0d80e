// The kerv double's POSIX side: followers by posix_spawn, a parent watched by the parent id, an end
// by SIGKILL.

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/own_program.h"
#include "faulty_kerv/platform.h"

namespace faulty_kerv {

const std::int32_t KILLED_RUN_CODE = -1;

bool start_follower(const std::vector<std::string>& args, Reach reach) {
  const std::string program = base::program_file().string();
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (reach == Reach::outside) ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  return error == 0;
}

ProcessWatch::ProcessWatch(std::int64_t pid) : pid_(pid) {}

// pid is this process's parent: once it has ended, this process has another.
void ProcessWatch::wait_for_end() {
  while (::getppid() == pid_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void end_as_killed() {
  ::raise(SIGKILL);
  std::_Exit(1);  // not reached
}

void interrupt_parent() { ::kill(::getppid(), SIGINT); }

}  // namespace faulty_kerv
