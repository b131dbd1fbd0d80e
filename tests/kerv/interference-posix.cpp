#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cerrno>
#include <fstream>

#include "interference.h"
#include "kerv_launch-posix.h"

namespace kerv_e2e {

void end_process_now(std::int64_t pid) {
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
}

// The poll's descriptor limit, lowered to its standard streams: every file it opens next fails
// with EMFILE, as when a process has used up its descriptors.
struct UnreadableMessage::Hold {
  pid_t pid = 0;
  rlimit saved{};
  bool lowered = false;
};

UnreadableMessage::UnreadableMessage(std::int64_t poll_pid, const std::filesystem::path& file,
                                     std::string_view body)
    : hold_(std::make_unique<Hold>()) {
  hold_->pid = static_cast<pid_t>(poll_pid);
  rlimit lowered{};
  if (::prlimit(hold_->pid, RLIMIT_NOFILE, nullptr, &hold_->saved) != 0) {
    ADD_FAILURE() << "cannot read the descriptor limit of " << poll_pid;
    return;
  }
  lowered = hold_->saved;
  lowered.rlim_cur = 3;
  hold_->lowered = ::prlimit(hold_->pid, RLIMIT_NOFILE, &lowered, nullptr) == 0;
  EXPECT_TRUE(hold_->lowered) << "cannot lower the descriptor limit of " << poll_pid;
  std::ofstream(file, std::ios::binary) << body;
}

UnreadableMessage::~UnreadableMessage() { release(); }

void UnreadableMessage::release() {
  if (!hold_ || !hold_->lowered) return;
  // The poll may have ended meanwhile.
  if (::prlimit(hold_->pid, RLIMIT_NOFILE, &hold_->saved, nullptr) != 0) {
    EXPECT_EQ(errno, ESRCH) << "cannot restore the descriptor limit of " << hold_->pid;
  }
  hold_->lowered = false;
}

std::vector<UnsavableCursor> unsavable_cursors_of_this_system() {
  const auto full_disk = [](const std::filesystem::path& home, const std::string& name,
                            const std::string& body) {
    EXPECT_EQ(run(std::move(kerv(home).args({"send", name, body}))).code, 0);
    // As a handoff child the poll writes no registration, so the cursor is the first file it
    // writes, and a file size limit below its size plays a full disk (the output goes to pipes,
    // which have no size).
    Launched poll(home, LaunchOptions({"poll", name, "listen", "--pulse-interval", "600"})
                            .with_env("KERV_HANDOFF_CHILD", "1")
                            .stdout_to(Stream::pipe)
                            .stderr_to(Stream::pipe)
                            .ignoring(SIGXFSZ)
                            .limit_file_size(8));
    const auto code = poll.wait_for(RUN_LIMIT);
    EXPECT_TRUE(code.has_value()) << "still running";
    return support::CliOutcome{code.value_or(-1), poll.out_text(), poll.err_text()};
  };
  return {{"a full disk", full_disk}};
}

}  // namespace kerv_e2e
