#include "kerv/listener.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "kerv/file_io.h"
#include "kerv/messages.h"

namespace kerv {

namespace {

bool is_name_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_valid_listener_name(std::string_view name) noexcept {
  return !name.empty() && name.size() <= MAX_LISTENER_NAME_LENGTH && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), is_name_char) && !is_reserved_file_name(name);
}

std::filesystem::path listeners_root(const std::filesystem::path& qel_home) {
  return qel_home / "kervery";
}

ListenerPaths ListenerPaths::of(const std::filesystem::path& qel_home, std::string_view name) {
  ListenerPaths paths;
  paths.qel_home = qel_home;
  paths.dir = listeners_root(qel_home) / name;
  paths.inbox = paths.dir / "inbox";
  paths.info = paths.dir / "info.json";
  paths.ready = paths.dir / "ready";
  paths.cursor = paths.dir / "cursor";
  return paths;
}

std::string make_listener_record(std::string_view name, std::string_view started, std::int64_t pid,
                                 std::string_view session_id) {
  const nlohmann::ordered_json record = {
      {"kerv_id", name}, {"started", started},       {"mode", "listen"},
      {"pid", pid},      {"session_id", session_id}, {"state", "listener"},
  };
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ListenerRecord> parse_listener_record(std::string_view text) {
  const auto record = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;

  ListenerRecord result;
  if (const auto pid = record.find("pid"); pid != record.end()) {
    if (pid->is_number_integer() && pid->is_number_unsigned()) {
      const auto value = pid->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        result.pid = static_cast<std::int64_t>(value);
      }
    } else if (pid->is_number_integer()) {
      result.pid = pid->get<std::int64_t>();
    }
  }
  if (const auto started = record.find("started");
      started != record.end() && started->is_string()) {
    result.started = started->get<std::string>();
  }
  return result;
}

std::optional<ListenerRecord> read_listener_record(NativeHandle dir, std::error_code& error) {
  const auto text = read_file_at(dir, INFO_FILE, MAX_RECORD_BYTES, error);
  if (!text) return std::nullopt;
  auto record = parse_listener_record(*text);
  if (!record) error = std::make_error_code(std::errc::invalid_argument);
  return record;
}

std::string format_utc(std::chrono::system_clock::time_point time) {
  // By the calendar rather than the C library's broken-down time, which differs by system.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{seconds - days};
  char text[48];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

UniqueFd open_listeners_root(const std::filesystem::path& qel_home, bool create,
                             SpoolFault& fault) {
  fault = {qel_home, {}};
  if (create) {
    // QEL_HOME is the user's choice, a link included; below it nothing is followed.
    std::filesystem::create_directories(qel_home, fault.error);
    if (fault.error) return {};
  }
  const UniqueFd home = open_directory(qel_home, fault.error);
  if (!home) return {};
  fault.path = listeners_root(qel_home);
  return open_directory_at(home.get(), "kervery", create, fault.error);
}

std::optional<ListenerDirs> ListenerDirs::open(const ListenerPaths& paths, Create create,
                                               SpoolFault& fault) {
  const UniqueFd root = open_listeners_root(paths.qel_home, create == Create::everything, fault);
  if (!root) return std::nullopt;
  fault.path = paths.dir;
  UniqueFd dir = open_directory_at(root.get(), paths.dir.filename().string(),
                                   create == Create::everything, fault.error);
  if (!dir) return std::nullopt;
  fault.path = paths.inbox;
  UniqueFd inbox = open_directory_at(dir.get(), INBOX_DIR, create != Create::nothing, fault.error);
  if (!inbox) return std::nullopt;
  fault = {};
  return ListenerDirs{std::move(dir), std::move(inbox)};
}

namespace {

// Empties the inbox (without leaving it) of all that can be removed without following a link, and
// forgets the cursor. What stays is added to not_removed; a message among it was meant to go with
// the rest, so the cursor is moved past it instead. The fault is one that stops setup: the inbox
// cannot be listed, or the cursor cannot be changed.
SpoolFault reset_inbox(const ListenerDirs& dirs, const ListenerPaths& paths,
                       std::vector<SpoolFault>& not_removed) {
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
UniqueFd make_ready(NativeHandle dir, std::error_code& error) {
  const auto kind = entry_kind_at(dir, READY_FILE, error);
  if (!kind) return {};
  if (*kind != EntryKind::missing) {
    if (*kind != EntryKind::regular) {
      error = *kind == EntryKind::link ? SpoolError::symbolic_link : SpoolError::not_regular_file;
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
    return pid != current_process_id() && is_process_alive(pid);
  };

  fault.path = paths.dir / POLL_LOCK_FILE;
  UniqueFd lock = open_lock_file_at(dirs->dir(), POLL_LOCK_FILE, fault.error);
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
  UniqueFd dir = duplicate_handle(dirs->dir(), fault.error);
  if (!dir) return std::nullopt;
  Registration registration{std::move(dir), std::move(lock)};
  {
    // Senders place messages under this lock; the inbox is changed only under it.
    const UniqueFd inbox_lock = open_directory_lock(dirs->dir(), fault.error);
    if (!inbox_lock) return std::nullopt;
    fault.error = lock_exclusive(inbox_lock.get(), options.stop_fd);
    if (fault.error) return std::nullopt;
    if (options.setup) {
      fault = reset_inbox(*dirs, paths, registration.not_removed_);
      if (fault.error) return std::nullopt;
    }
    remove_stale_temporaries(dirs->dir());
    remove_stale_temporaries(dirs->inbox());
    const std::string record =
        make_listener_record(options.name, format_utc(std::chrono::system_clock::now()),
                             current_process_id(), options.session_id);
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

std::optional<std::vector<ListenerStatus>> list_listeners(const std::filesystem::path& qel_home,
                                                          SpoolFault& fault) {
  std::vector<ListenerStatus> listeners;
  const UniqueFd root = open_listeners_root(qel_home, false, fault);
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
    const UniqueFd dir = open_directory_at(root.get(), name, false, error);
    std::optional<ListenerRecord> record;
    if (dir) record = read_listener_record(dir.get(), error);
    if (!record) {
      // A plain file, or a directory without a record, is no listener; anything else that
      // cannot be read is shown, not dropped.
      if (error == std::errc::no_such_file_or_directory || error == SpoolError::not_directory) {
        continue;
      }
      status.unreadable =
          error == std::errc::invalid_argument ? "info.json is not a JSON object" : error.message();
      listeners.push_back(std::move(status));
      continue;
    }
    status.pid = record->pid;
    status.started = record->started;
    std::error_code ready_error;
    const auto ready = entry_kind_at(dir.get(), READY_FILE, ready_error);
    status.online =
        ready && *ready != EntryKind::missing && record->pid && is_process_alive(*record->pid);
    listeners.push_back(std::move(status));
  }
  std::sort(listeners.begin(), listeners.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return listeners;
}

}  // namespace kerv
