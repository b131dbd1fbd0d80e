#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Listener registrations under {QEL_HOME}/kervery/{name}: the record, the ready marker, liveness.
namespace kerv {

inline constexpr std::size_t MAX_LISTENER_NAME_LENGTH = 64;
// info.json and the cursor are small; anything larger is not ours.
inline constexpr std::size_t MAX_RECORD_BYTES = std::size_t{64} * 1024;

// One safe path component: 1 to 64 of A-Z a-z 0-9 . _ -, not beginning with a dot.
bool is_valid_listener_name(std::string_view name) noexcept;

// {qel_home}/kervery
std::filesystem::path listeners_root(const std::filesystem::path& qel_home);

// The files of one listener.
struct ListenerPaths {
  std::filesystem::path dir;     // {qel_home}/kervery/{name}
  std::filesystem::path inbox;   // messages, one file each
  std::filesystem::path info;    // info.json, the listener record
  std::filesystem::path ready;   // present while a poll listens
  std::filesystem::path cursor;  // id of the last message delivered

  static ListenerPaths of(const std::filesystem::path& qel_home, std::string_view name);
};

// The listener record as one line of JSON, members in their fixed order: kerv_id, started, mode,
// pid, session_id, state.
std::string make_listener_record(std::string_view name, std::string_view started, std::int64_t pid,
                                 std::string_view session_id);

// What kerv reads back from a record.
struct ListenerRecord {
  std::optional<std::int64_t> pid;  // nothing when missing or not an integer
  std::string started;
};

// The record in info.json, or nothing when it is missing, unreadable or not a JSON object.
std::optional<ListenerRecord> read_listener_record(const std::filesystem::path& info);

// Whether the system says process pid exists (EPERM counts as existing). Never signals: false for a
// pid of 0 or less or one beyond the system's range.
bool is_process_alive(std::int64_t pid) noexcept;

// A time as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string format_utc(std::chrono::system_clock::time_point time);

// Creates the inbox (emptied, with the cursor reset, when setup is set) and writes info.json in one
// rename, naming this process.
std::error_code register_listener(const ListenerPaths& paths, std::string_view name,
                                  std::string_view session_id, bool setup);

// Owns the ready marker of a listener: creates it, and removes it when released.
class ReadyMarker {
 public:
  static std::optional<ReadyMarker> create(std::filesystem::path path, std::error_code& error);
  ReadyMarker(ReadyMarker&& other) noexcept;
  ReadyMarker& operator=(ReadyMarker&& other) noexcept;
  ReadyMarker(const ReadyMarker&) = delete;
  ReadyMarker& operator=(const ReadyMarker&) = delete;
  ~ReadyMarker();

 private:
  explicit ReadyMarker(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

// One listener as `list` shows it.
struct ListenerStatus {
  std::string name;
  bool online = false;  // ready exists and the record names a live process
  std::optional<std::int64_t> pid;
  std::string started;
};

// Every registered listener (a directory with an info.json) under qel_home, in name order. None
// when the directory does not exist.
std::vector<ListenerStatus> list_listeners(const std::filesystem::path& qel_home);

}  // namespace kerv
