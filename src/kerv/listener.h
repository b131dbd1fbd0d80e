#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kerv/file_io.h"

// Listener registrations under {QEL_HOME}/kervery/{name}: the record, the ready marker, liveness.
namespace kerv {

inline constexpr std::size_t MAX_LISTENER_NAME_LENGTH = 64;
// info.json and the cursor are small; anything larger is not ours.
inline constexpr std::size_t MAX_RECORD_BYTES = std::size_t{64} * 1024;

// One safe path component: 1 to 64 of A-Z a-z 0-9 . _ -, not beginning with a dot, and not a name
// that the system reserves (see is_reserved_file_name).
bool is_valid_listener_name(std::string_view name) noexcept;

// {qel_home}/kervery
std::filesystem::path listeners_root(const std::filesystem::path& qel_home);

// The files of one listener, as paths for messages. kerv reaches them through ListenerDirs.
struct ListenerPaths {
  std::filesystem::path qel_home;
  std::filesystem::path dir;     // {qel_home}/kervery/{name}
  std::filesystem::path inbox;   // messages, one file each
  std::filesystem::path info;    // info.json, the listener record
  std::filesystem::path ready;   // present while a poll listens
  std::filesystem::path cursor;  // id of the last message delivered

  static ListenerPaths of(const std::filesystem::path& qel_home, std::string_view name);
};

// The names of the files in a listener directory.
inline constexpr const char* INFO_FILE = "info.json";
inline constexpr const char* READY_FILE = "ready";
inline constexpr const char* CURSOR_FILE = "cursor";
inline constexpr const char* INBOX_DIR = "inbox";
// Held by a listening poll for its whole life.
inline constexpr const char* POLL_LOCK_FILE = "poll.lock";
// The id last given to a message, so that the next one is named after it.
inline constexpr const char* LAST_ID_FILE = "last_id";

// A failure and the path it concerns.
struct SpoolFault {
  std::filesystem::path path;
  std::error_code error;

  std::string message() const { return path.string() + ": " + error.message(); }
};

// The directories of one listener, opened so that nothing below QEL_HOME is reached through a
// link: QEL_HOME itself is the user's to choose, kervery, the listener directory and the inbox are
// real directories or an error. Move-only.
class ListenerDirs {
 public:
  enum class Create { nothing, inbox, everything };
  static std::optional<ListenerDirs> open(const ListenerPaths& paths, Create create,
                                          SpoolFault& fault);

  NativeHandle dir() const noexcept { return dir_.get(); }
  NativeHandle inbox() const noexcept { return inbox_.get(); }

 private:
  ListenerDirs(UniqueFd dir, UniqueFd inbox) : dir_(std::move(dir)), inbox_(std::move(inbox)) {}
  UniqueFd dir_;
  UniqueFd inbox_;
};

// Opens {qel_home}/kervery, creating what is missing when create is set.
UniqueFd open_listeners_root(const std::filesystem::path& qel_home, bool create, SpoolFault& fault);

// The listener record as one line of JSON, members in their fixed order: kerv_id, started, mode,
// pid, session_id, state.
std::string make_listener_record(std::string_view name, std::string_view started, std::int64_t pid,
                                 std::string_view session_id);

// What kerv reads back from a record.
struct ListenerRecord {
  std::optional<std::int64_t> pid;  // nothing when missing or not an integer
  std::string started;
};

// The record in text, or nothing when it is not a JSON object.
std::optional<ListenerRecord> parse_listener_record(std::string_view text);

// The record in the info.json of listener directory dir. Nothing with error set when it is
// missing, unreadable, not a regular file or not a JSON object (invalid_argument).
std::optional<ListenerRecord> read_listener_record(NativeHandle dir, std::error_code& error);

// Whether the system says process pid exists (EPERM, or on Windows access denied, counts as
// existing). Never signals: false for a pid of 0 or less or one beyond the system's range.
bool is_process_alive(std::int64_t pid) noexcept;

// A time as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string format_utc(std::chrono::system_clock::time_point time);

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
    NativeHandle stop_fd =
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
  Registration(UniqueFd dir, UniqueFd lock) : dir_(std::move(dir)), lock_(std::move(lock)) {}
  UniqueFd dir_;
  UniqueFd lock_;   // closing it ends the hold
  UniqueFd ready_;  // the ready made; held open so that its inode cannot be reused by another
  std::vector<SpoolFault> not_removed_;
};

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
