#include "kerv/listener.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "kerv/file_io.h"

namespace kerv {

namespace {

bool is_name_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_valid_listener_name(std::string_view name) noexcept {
  return !name.empty() && name.size() <= MAX_LISTENER_NAME_LENGTH && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), is_name_char);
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

std::optional<ListenerRecord> read_listener_record(int dir, std::error_code& error) {
  const auto text = read_file_at(dir, INFO_FILE, MAX_RECORD_BYTES, error);
  if (!text) return std::nullopt;
  auto record = parse_listener_record(*text);
  if (!record) error = std::make_error_code(std::errc::invalid_argument);
  return record;
}

bool is_process_alive(std::int64_t pid) noexcept {
  // kill with 0 or a negative pid would address process groups.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::string format_utc(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

UniqueFd open_listeners_root(const std::filesystem::path& qel_home, bool create,
                             SpoolFault& fault) {
  fault = {qel_home, {}};
  if (create) {
    // QEL_HOME is the user's choice, a link included; below it nothing is followed.
    std::filesystem::create_directories(qel_home, fault.error);
    if (fault.error) return {};
  }
  const UniqueFd home{::open(qel_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!home) {
    fault.error = {errno, std::system_category()};
    return {};
  }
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

// Empties the inbox (without leaving it) and forgets the cursor.
SpoolFault reset_inbox(const ListenerDirs& dirs, const ListenerPaths& paths) {
  SpoolFault fault{paths.inbox, {}};
  const auto names = list_directory(dirs.inbox(), fault.error);
  if (!names) return fault;
  for (const auto& name : *names) {
    fault.error = remove_tree_at(dirs.inbox(), name);
    if (fault.error) {
      fault.path = paths.inbox / name;
      return fault;
    }
  }
  if (::unlinkat(dirs.dir(), CURSOR_FILE, 0) != 0 && errno != ENOENT) {
    return {paths.cursor, {errno, std::system_category()}};
  }
  return {};
}

// Makes ready anew: a stale marker (a regular file) is replaced, anything else there is an error.
UniqueFd make_ready(int dir, std::error_code& error) {
  struct stat existing {};
  if (::fstatat(dir, READY_FILE, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      error = S_ISLNK(existing.st_mode) ? SpoolError::symbolic_link : SpoolError::not_regular_file;
      return {};
    }
    if (::unlinkat(dir, READY_FILE, 0) != 0 && errno != ENOENT) {
      error = {errno, std::system_category()};
      return {};
    }
  } else if (errno != ENOENT) {
    error = {errno, std::system_category()};
    return {};
  }
  UniqueFd fd{::openat(dir, READY_FILE,
                       O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)};
  if (!fd) error = {errno, std::system_category()};
  return fd;
}

// The lock file of a listener directory, opened without following a link or blocking.
UniqueFd open_poll_lock(int dir, std::error_code& error) {
  UniqueFd fd{::openat(dir, POLL_LOCK_FILE,
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)};
  if (!fd) {
    error = errno == ELOOP    ? make_error_code(SpoolError::symbolic_link)
            : errno == EISDIR ? make_error_code(SpoolError::not_regular_file)
                              : std::error_code{errno, std::system_category()};
    return {};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = {errno, std::system_category()};
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    error = SpoolError::not_regular_file;
    return {};
  }
  return fd;
}

}  // namespace

std::optional<Registration> Registration::acquire(const ListenerPaths& paths,
                                                  const Options& options, SpoolFault& fault,
                                                  std::optional<std::int64_t>& live_pid) {
  auto dirs = ListenerDirs::open(paths, ListenerDirs::Create::everything, fault);
  if (!dirs) return std::nullopt;
  const auto live_holder = [&](std::int64_t pid) {
    return pid != ::getpid() && is_process_alive(pid);
  };

  fault.path = paths.dir / POLL_LOCK_FILE;
  UniqueFd lock = open_poll_lock(dirs->dir(), fault.error);
  if (!lock) return std::nullopt;
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    fault.error = errno == EWOULDBLOCK ? make_error_code(SpoolError::listener_live)
                                       : std::error_code{errno, std::system_category()};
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
  Registration registration{UniqueFd{::fcntl(dirs->dir(), F_DUPFD_CLOEXEC, 0)}, std::move(lock)};
  {
    // Senders place messages under this lock; the inbox is changed only under it.
    const UniqueFd inbox_lock{::openat(dirs->dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    fault = {paths.dir, inbox_lock ? lock_exclusive(inbox_lock.get(), options.stop_fd)
                                   : std::error_code{errno, std::system_category()}};
    if (fault.error) return std::nullopt;
    if (options.setup) {
      fault = reset_inbox(*dirs, paths);
      if (fault.error) return std::nullopt;
    }
    remove_stale_temporaries(dirs->dir());
    remove_stale_temporaries(dirs->inbox());
    const std::string record = make_listener_record(
        options.name, format_utc(std::chrono::system_clock::now()), ::getpid(), options.session_id);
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
    : dir_(std::move(other.dir_)), lock_(std::move(other.lock_)), ready_(std::move(other.ready_)) {}

Registration::~Registration() {
  if (!ready_) return;
  // Another process may have put its own ready there since; that one is not ours to remove.
  struct stat made {};
  struct stat now {};
  if (::fstat(ready_.get(), &made) == 0 &&
      ::fstatat(dir_.get(), READY_FILE, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
    ::unlinkat(dir_.get(), READY_FILE, 0);
  }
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
    struct stat ready {};
    status.online = ::fstatat(dir.get(), READY_FILE, &ready, AT_SYMLINK_NOFOLLOW) == 0 &&
                    record->pid && is_process_alive(*record->pid);
    listeners.push_back(std::move(status));
  }
  std::sort(listeners.begin(), listeners.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return listeners;
}

}  // namespace kerv
