/*
 * Builds the list by opening the registry's root, then each validly named directory relative to
 * it, and looking up the record and ready relative to that directory. A failure at the root ends
 * the call, while a failure inside one listener stays with its own entry.
 */
#include "kerv/spool/listing.h"

#include <algorithm>

#include "kerv/os/process.h"
#include "kerv/spool/record.h"

namespace kerv {

std::optional<std::vector<ListenerStatus>> list_listeners(const std::filesystem::path& qel_home,
                                                          SpoolFault& fault) {
  std::vector<ListenerStatus> listeners;
  const UniqueNative root = open_listeners_root(qel_home, false, fault);
  if (!root) {
    // No registry yet is no listener; any other failure is not.
    if (fault.error == std::errc::no_such_file_or_directory) {
      fault = {};
      return listeners;
    }
    return std::nullopt;
  }
  const auto names = list_directory(root.get(), fault.error);
  if (!names) return std::nullopt;
  for (const auto& name : *names) {
    if (!is_valid_listener_name(name)) continue;
    ListenerStatus status;
    status.name = name;
    std::error_code error;
    // Both steps report into error: if the directory does not open, record stays empty and the
    // check below judges the opening failure.
    const UniqueNative dir = open_directory_at(root.get(), name, false, error);
    std::optional<ListenerRecord> record;
    if (dir) record = read_listener_record(dir.get(), error);
    if (!record) {
      // A plain file, or a directory without a record, is no listener; anything else that
      // cannot be read is shown, not dropped.
      if (error == std::errc::no_such_file_or_directory || error == FileError::not_directory) {
        continue;
      }
      status.unreadable =
          error == std::errc::invalid_argument ? "info.json is not a JSON object" : error.message();
      listeners.push_back(std::move(status));
      continue;
    }
    status.pid = record->pid;
    status.started = record->started;
    // Kept apart and not reported: if ready cannot be looked up, the listener simply counts as
    // offline.
    std::error_code ready_error;
    const auto ready = entry_kind_at(dir.get(), READY_FILE, ready_error);
    status.online =
        ready && *ready != EntryKind::missing && record->pid && is_process_alive(*record->pid);
    listeners.push_back(std::move(status));
  }
  // Directory order is not specified, so sorting makes the result stable.
  std::sort(listeners.begin(), listeners.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return listeners;
}

}  // namespace kerv
