#pragma once

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kerv/os/file_io.h"

namespace kerv {

// Tells when a file is completed in, or moved into, one directory: a descriptor that becomes
// readable then (on Windows an event that is set), and the names of those files. Owns the
// descriptor. Move-only.
class InboxWatch {
 public:
  // Watches the directory open at dir (the very one, whatever its path leads to later).
  static std::optional<InboxWatch> open(NativeHandle dir, std::error_code& error);
  InboxWatch(InboxWatch&& other) noexcept;
  InboxWatch& operator=(InboxWatch&&) = delete;
  InboxWatch(const InboxWatch&) = delete;
  InboxWatch& operator=(const InboxWatch&) = delete;
  ~InboxWatch();

  // What to wait on beside the stop signal.
  NativeHandle handle() const noexcept { return handle_.get(); }

  // What arrived since the last look.
  struct Arrivals {
    std::vector<std::string> names;  // in the order the system told them
    bool overflowed = false;         // events were lost: look at the whole directory
    bool gone = false;               // the directory was removed or moved away
  };
  // Reads every pending event without waiting, so the descriptor waits again.
  Arrivals take();

  struct Pending;  // what the system fills in meanwhile, where it works asynchronously

 private:
  InboxWatch(UniqueNative handle, std::unique_ptr<Pending> pending);
  UniqueNative handle_;
  std::unique_ptr<Pending> pending_;  // none on Linux
};

}  // namespace kerv
