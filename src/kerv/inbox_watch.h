#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kerv/file_io.h"

namespace kerv {

// Tells when a file is completed in, or moved into, one directory: a descriptor that becomes
// readable then, and the names of those files. Owns the descriptor. Move-only.
class InboxWatch {
 public:
  // Watches the directory open at dir (the very one, whatever its path leads to later).
  static std::optional<InboxWatch> open(int dir, std::error_code& error);

  int fd() const noexcept { return fd_.get(); }

  // What arrived since the last look.
  struct Arrivals {
    std::vector<std::string> names;  // in the order the system told them
    bool overflowed = false;         // events were lost: look at the whole directory
    bool gone = false;               // the directory was removed or moved away
  };
  // Reads every pending event without waiting, so the descriptor waits again.
  Arrivals take();

 private:
  explicit InboxWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kerv
