#include "kerv/spool/registration.h"

#include <algorithm>
#include <chrono>

#include "base/own_program.h"
#include "kerv/os/process.h"
#include "kerv/spool/messages.h"
#include "kerv/spool/record.h"

namespace kerv {

namespace {

// Empties the inbox (without leaving it) of all that can be removed without following a link, and
// forgets the cursor. What stays is added to not_removed; a message among it was meant to go with
// the rest, so the cursor is moved past it instead. The fault is one that stops setup: the inbox
// cannot be listed, or the cursor cannot be changed.
SpoolFault reset_inbox(const ListenerDirs& dirs, std::vector<SpoolFault>& not_removed) {
  const ListenerPaths& paths = dirs.paths();
  SpoolFault fault{paths.inbox, {}};
  const auto names = list_directory(dirs.inbox(), fault.error);
  if (!names) return fault;
  std::string last_kept;
  for (const auto& name : *names) {
    if (auto error = remove_tree_at(dirs.inbox(), name)) {
      not_removed.push_back({paths.inbox / name, error});
      if (is_message_id(name)) last_kept = std::max(last_kept, name);
    }
  }
  if (!last_kept.empty()) return {paths.cursor, write_cursor(dirs, last_kept)};
  if (auto error = remove_file_at(dirs.dir(), CURSOR_FILE);
      error && error != std::errc::no_such_file_or_directory) {
    return {paths.cursor, error};
  }
  return {};
}

// Makes ready anew: a stale marker (a regular file) is replaced, anything else there is an error.
UniqueNative make_ready(NativeHandle dir, std::error_code& error) {
  const auto kind = entry_kind_at(dir, READY_FILE, error);
  if (!kind) return {};
  if (*kind != EntryKind::missing) {
    if (*kind != EntryKind::regular) {
      error = *kind == EntryKind::link ? FileError::symbolic_link : FileError::not_regular_file;
      return {};
    }
    if (auto remove_error = remove_file_at(dir, READY_FILE);
        remove_error && remove_error != std::errc::no_such_file_or_directory) {
      error = remove_error;
      return {};
    }
  }
  return create_new_file_at(dir, READY_FILE, error);
}

}  // namespace

std::optional<Registration> Registration::acquire(const ListenerPaths& paths,
                                                  const Options& options, SpoolFault& fault,
                                                  std::optional<std::int64_t>& live_pid) {
  auto dirs = ListenerDirs::open(paths, ListenerDirs::Create::everything, fault);
  if (!dirs) return std::nullopt;
  const auto live_holder = [&](std::int64_t pid) {
    return pid != base::current_process_id() && is_process_alive(pid);
  };

  fault.path = paths.dir / POLL_LOCK_FILE;
  UniqueNative lock = open_lock_file_at(dirs->dir(), POLL_LOCK_FILE, fault.error);
  if (!lock) return std::nullopt;
  if (auto lock_error = try_lock_exclusive(lock.get())) {
    fault.error = lock_error == std::errc::operation_would_block
                      ? make_error_code(SpoolError::listener_live)
                      : lock_error;
    std::error_code ignored;
    if (const auto record = read_listener_record(dirs->dir(), ignored);
        record && record->pid && live_holder(*record->pid)) {
      live_pid = record->pid;
    }
    return std::nullopt;
  }

  // A registration written without the lock (an earlier version's, or a seeded one) counts while
  // its process lives.
  fault.path = paths.info;
  if (const auto record = read_listener_record(dirs->dir(), fault.error);
      record && record->pid && live_holder(*record->pid)) {
    live_pid = record->pid;
    fault.error = SpoolError::listener_live;
    return std::nullopt;
  }
  // A record that is missing or damaged is replaced below; one that kerv must not touch is not.
  if (fault.error == std::errc::no_such_file_or_directory ||
      fault.error == std::errc::invalid_argument) {
    fault.error.clear();
  }
  if (fault.error) return std::nullopt;

  // Closed on exec like every descriptor of kerv's own: a relay child gets no hold on the spool.
  fault.path = paths.dir;
  UniqueNative dir = duplicate_handle(dirs->dir(), fault.error);
  if (!dir) return std::nullopt;
  Registration registration{std::move(dir), std::move(lock)};
  {
    // Senders place messages under this lock; the inbox is changed only under it.
    const UniqueNative inbox_lock = open_directory_lock(dirs->dir(), fault.error);
    if (!inbox_lock) return std::nullopt;
    fault.error = lock_exclusive(inbox_lock.get(), options.stop_handle);
    if (fault.error) return std::nullopt;
    if (options.setup) {
      fault = reset_inbox(*dirs, registration.not_removed_);
      if (fault.error) return std::nullopt;
    }
    remove_stale_temporaries(dirs->dir());
    remove_stale_temporaries(dirs->inbox());
    const std::string record =
        make_listener_record(options.name, format_utc(std::chrono::system_clock::now()),
                             base::current_process_id(), options.session_id);
    fault = {paths.info, replace_file_at(dirs->dir(), INFO_FILE, record)};
    if (fault.error) return std::nullopt;
  }
  fault.path = paths.ready;
  registration.ready_ = make_ready(registration.dir_.get(), fault.error);
  if (!registration.ready_) return std::nullopt;
  fault = {};
  return registration;
}

Registration::Registration(Registration&& other) noexcept
    : dir_(std::move(other.dir_)),
      lock_(std::move(other.lock_)),
      ready_(std::move(other.ready_)),
      not_removed_(std::move(other.not_removed_)) {}

Registration::~Registration() {
  // Another process may have put its own ready there since; that one is not ours to remove.
  if (ready_) remove_if_same_file_at(dir_.get(), READY_FILE, ready_.get());
}

}  // namespace kerv
