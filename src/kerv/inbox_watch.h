#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "kerv/file_io.h"

namespace kerv {

// Tells when a file is completed in, or moved into, one directory: a descriptor that becomes
// readable then. Owns the descriptor. Move-only.
class InboxWatch {
 public:
  static std::optional<InboxWatch> open(const std::filesystem::path& dir, std::error_code& error);

  int fd() const noexcept { return fd_.get(); }
  // Reads away every pending event, so the descriptor waits again.
  void drain() noexcept;

 private:
  explicit InboxWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kerv
