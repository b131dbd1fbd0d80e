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
class ArrivalWatch {
 public:
  // Watches the directory open at dir (the very one, whatever its path leads to later).
  static std::optional<ArrivalWatch> open(NativeHandle dir, std::error_code& error);
  ArrivalWatch(ArrivalWatch&& other) noexcept;
  ArrivalWatch& operator=(ArrivalWatch&&) = delete;
  ArrivalWatch(const ArrivalWatch&) = delete;
  ArrivalWatch& operator=(const ArrivalWatch&) = delete;
  ~ArrivalWatch();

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
  ArrivalWatch(UniqueNative handle, std::unique_ptr<Pending> pending);
  UniqueNative handle_;
  std::unique_ptr<Pending> pending_;  // none on Linux
};

}  // namespace kerv
