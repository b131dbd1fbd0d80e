#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kerv/spool/layout.h"

// The registered listeners as `list` shows them.
namespace kerv {

// One listener as `list` shows it.
struct ListenerStatus {
  std::string name;
  bool online = false;  // ready exists and the record names a live process
  std::optional<std::int64_t> pid;
  std::string started;
  std::string unreadable;  // why the record could not be read; empty when it was
};

// Every registered listener (a directory with an info.json) under qel_home, in name order; one
// whose record cannot be read is listed with the reason. None when kervery does not exist;
// nothing, with fault set, when the registry cannot be read.
std::optional<std::vector<ListenerStatus>> list_listeners(const std::filesystem::path& qel_home,
                                                          SpoolFault& fault);

}  // namespace kerv
