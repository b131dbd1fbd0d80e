#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/cli_command.h"

// What other programs do to a listener while kerv works, as each system lets a test do it.
namespace kerv_e2e {

// Ends process pid at once, as a crash or a hard kill would: it cleans up nothing.
void end_process_now(std::int64_t pid);

// A message file that a running poll cannot read until the object is released. On Windows the file
// is held open without sharing, as a backup or a virus scanner may hold it; on POSIX systems, where
// nothing of the kind exists, the poll is left without a descriptor to open it with.
class UnreadableMessage {
 public:
  // Writes body to file, a message in the inbox of the listener that poll_pid serves.
  UnreadableMessage(std::int64_t poll_pid, const std::filesystem::path& file,
                    std::string_view body);
  UnreadableMessage(const UnreadableMessage&) = delete;
  UnreadableMessage& operator=(const UnreadableMessage&) = delete;
  ~UnreadableMessage();

  // Lets the poll read it from now on.
  void release();

  struct Hold;

 private:
  std::unique_ptr<Hold> hold_;
};

// A way to leave a poll unable to save its cursor, as one system alone offers it: run sends body to
// listener name, registered in home, and gives the outcome of a poll that delivers it.
struct UnsavableCursor {
  std::string label;
  std::function<support::CliOutcome(const std::filesystem::path& home, const std::string& name,
                                    const std::string& body)>
      run;
};

// The ways that only this system offers; on POSIX systems a file size limit plays a full disk.
std::vector<UnsavableCursor> unsavable_cursors_of_this_system();

}  // namespace kerv_e2e
