#include "kerv/listener.h"

#include <signal.h>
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

std::optional<ListenerRecord> read_listener_record(const std::filesystem::path& info) {
  const auto text = read_regular_file(info, MAX_RECORD_BYTES);
  if (!text) return std::nullopt;
  const auto record = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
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

std::error_code register_listener(const ListenerPaths& paths, std::string_view name,
                                  std::string_view session_id, bool setup) {
  std::error_code error;
  std::filesystem::create_directories(paths.inbox, error);
  if (error) return error;
  if (setup) {
    for (std::filesystem::directory_iterator entry(paths.inbox, error), end; !error && entry != end;
         entry.increment(error)) {
      std::filesystem::remove_all(entry->path(), error);
    }
    if (error) return error;
    std::filesystem::remove(paths.cursor, error);
    if (error) return error;
  }
  const std::string record = make_listener_record(
      name, format_utc(std::chrono::system_clock::now()), ::getpid(), session_id);
  return write_file_atomically(paths.info, record);
}

std::optional<ReadyMarker> ReadyMarker::create(std::filesystem::path path, std::error_code& error) {
  error = write_empty_file(path);
  if (error) return std::nullopt;
  return ReadyMarker{std::move(path)};
}

ReadyMarker::ReadyMarker(ReadyMarker&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

ReadyMarker& ReadyMarker::operator=(ReadyMarker&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

ReadyMarker::~ReadyMarker() { remove(); }

void ReadyMarker::remove() noexcept {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::vector<ListenerStatus> list_listeners(const std::filesystem::path& qel_home) {
  std::vector<ListenerStatus> listeners;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(listeners_root(qel_home), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!is_valid_listener_name(name)) continue;
    const auto paths = ListenerPaths::of(qel_home, name);
    const auto record = read_listener_record(paths.info);
    if (!record) continue;
    ListenerStatus status;
    status.name = name;
    status.pid = record->pid;
    status.started = record->started;
    std::error_code ready_error;
    status.online = std::filesystem::exists(paths.ready, ready_error) && record->pid &&
                    is_process_alive(*record->pid);
    listeners.push_back(std::move(status));
  }
  std::sort(listeners.begin(), listeners.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return listeners;
}

}  // namespace kerv
