#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "kerv/os/file_io.h"

// Where kerv keeps its listeners, {QEL_HOME}/kervery/{name}, and how it reaches them: the paths and
// file names, the faults of the spool's own rules, and the directories opened without following
// a link.
namespace kerv {

inline constexpr std::size_t MAX_LISTENER_NAME_LENGTH = 64;
// info.json and the cursor are small; anything larger is not ours.
inline constexpr std::size_t MAX_RECORD_BYTES = std::size_t{64} * 1024;

// Faults of the spool's rules, with messages fit to follow a path. Faults of the files themselves
// (a link, a wrong kind of file, a stopped wait) are FileError.
enum class SpoolError {
  not_message_id = 1,  // a cursor that holds no message id
  ids_exhausted,       // no name sorts after the inbox's last one
  foreign_inbox,       // the inbox belongs to another user, who could not read the message
  listener_live,       // another live process holds the listener
  unknown_listener,    // no listener of that name is registered
};
const std::error_category& spool_category() noexcept;
inline std::error_code make_error_code(SpoolError error) noexcept {
  return {static_cast<int>(error), spool_category()};
}

}  // namespace kerv

template <>
struct std::is_error_code_enum<kerv::SpoolError> : std::true_type {};

namespace kerv {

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

// The directory below QEL_HOME that holds a directory for each listener.
inline constexpr const char* LISTENERS_DIR = "kervery";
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

  // "PATH: what went wrong", the path as every message writes it (UTF-8 on Windows).
  std::string message() const;
};

// The directories of one listener, opened so that nothing below QEL_HOME is reached through a
// link: QEL_HOME itself is the user's to choose, kervery, the listener directory and the inbox are
// real directories or an error. Keeps the paths they were opened by, for messages. Move-only.
class ListenerDirs {
 public:
  enum class Create { nothing, inbox, everything };
  static std::optional<ListenerDirs> open(const ListenerPaths& paths, Create create,
                                          SpoolFault& fault);
  // The directories of a registered listener (one with a record), making its inbox when it is
  // missing. SpoolError::unknown_listener when QEL_HOME, kervery, the listener's directory or its
  // record does not exist.
  static std::optional<ListenerDirs> open_registered(const ListenerPaths& paths, SpoolFault& fault);

  NativeHandle dir() const noexcept { return dir_.get(); }
  NativeHandle inbox() const noexcept { return inbox_.get(); }
  const ListenerPaths& paths() const noexcept { return paths_; }

 private:
  ListenerDirs(ListenerPaths paths, UniqueNative dir, UniqueNative inbox)
      : paths_(std::move(paths)), dir_(std::move(dir)), inbox_(std::move(inbox)) {}
  ListenerPaths paths_;
  UniqueNative dir_;
  UniqueNative inbox_;
};

// Opens {qel_home}/kervery, creating what is missing when create is set.
UniqueNative open_listeners_root(const std::filesystem::path& qel_home, bool create,
                                 SpoolFault& fault);

}  // namespace kerv
