#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kerv/os/file_io.h"
#include "kerv/spool/layout.h"

// A listening poll's registration: the poll lock, the record, the inbox and the ready marker.
namespace kerv {

// A listening poll's hold on its listener. Taking it is one step: the poll lock (exclusive for the
// life of the object), then, under it, the check that no other live process is named by the
// record (a registration made without the lock still counts), then the record, the inbox (emptied
// with the cursor reset when setup is set), removal of abandoned temporaries, and the ready marker.
// Setup removes all it can without following a link and goes on; what it could not remove is told
// by not_removed, and the cursor is then moved past every message among it, so that none is
// delivered. On release it removes ready only while ready is still the file it made. Move-only.
class Registration {
 public:
  struct Options {
    std::string_view name;
    std::string_view session_id;
    bool setup = false;
    NativeHandle stop_handle =
        NO_NATIVE_HANDLE;  // ends the wait for the inbox lock, see lock_exclusive
  };
  // On a live other holder: nothing, with fault.error SpoolError::listener_live and live_pid set
  // when the record names it.
  static std::optional<Registration> acquire(const ListenerPaths& paths, const Options& options,
                                             SpoolFault& fault,
                                             std::optional<std::int64_t>& live_pid);
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&&) = delete;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

  // What setup left in the inbox, each with the reason; empty without setup.
  const std::vector<SpoolFault>& not_removed() const noexcept { return not_removed_; }

 private:
  Registration(UniqueNative dir, UniqueNative lock)
      : dir_(std::move(dir)), lock_(std::move(lock)) {}
  UniqueNative dir_;
  UniqueNative lock_;   // closing it ends the hold
  UniqueNative ready_;  // the ready made; held open so that its inode cannot be reused by another
  std::vector<SpoolFault> not_removed_;
};

}  // namespace kerv
