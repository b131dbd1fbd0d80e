/*
 * Maps a listener name to its paths and opens its directories one level at a time, each relative
 * to the handle of its parent. Before each step the fault's path is set to the level about to be
 * opened, so a failure names the place where it happened. open_registered relies on this: it tells
 * an unregistered listener from other failures by the path and error left behind.
 */
#include "kerv/spool/layout.h"

#include <algorithm>

#include "base/path_text.h"

namespace kerv {

namespace {

class SpoolCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kerv spool"; }
  std::string message(int value) const override {
    switch (static_cast<SpoolError>(value)) {
      case SpoolError::not_message_id:
        return "holds no message id";
      case SpoolError::ids_exhausted:
        return "no message name sorts after the last one in the inbox";
      case SpoolError::foreign_inbox:
        return "the inbox belongs to another user, who could not read the message";
      case SpoolError::listener_live:
        return "another live process holds this listener";
      case SpoolError::unknown_listener:
        return "no listener of this name is registered";
    }
    // Reached by a value outside the enum, such as 0, since the enumerators start at 1.
    return "unknown fault";
  }
};

// Plain range tests ignore the locale and refuse non-ASCII bytes whether char is signed or not.
bool is_name_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

const std::error_category& spool_category() noexcept {
  // Error codes compare categories by address, so every caller must get this one instance.
  static const SpoolCategory category;
  return category;
}

bool is_valid_listener_name(std::string_view name) noexcept {
  // The empty test must come first, as front() needs a character. Refusing a leading dot also
  // rules out "." and "..".
  return !name.empty() && name.size() <= MAX_LISTENER_NAME_LENGTH && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), is_name_char) && !is_reserved_file_name(name);
}

std::string SpoolFault::message() const { return base::path_text(path) + ": " + error.message(); }

std::filesystem::path listeners_root(const std::filesystem::path& qel_home) {
  return qel_home / LISTENERS_DIR;
}

// Does not check name, which must already be a valid listener name: operator/ would let an
// absolute one replace the root.
ListenerPaths ListenerPaths::of(const std::filesystem::path& qel_home, std::string_view name) {
  ListenerPaths paths;
  paths.qel_home = qel_home;
  paths.dir = listeners_root(qel_home) / name;
  paths.inbox = paths.dir / INBOX_DIR;
  paths.info = paths.dir / INFO_FILE;
  paths.ready = paths.dir / READY_FILE;
  paths.cursor = paths.dir / CURSOR_FILE;
  return paths;
}

UniqueNative open_listeners_root(const std::filesystem::path& qel_home, bool create,
                                 SpoolFault& fault) {
  fault = {qel_home, {}};
  if (create) {
    // QEL_HOME is the user's choice, a link included; below it nothing is followed.
    std::filesystem::create_directories(qel_home, fault.error);
    // The error decides, not the return value, which is also false when the directory already
    // exists.
    if (fault.error) return {};
  }
  const UniqueNative home = open_directory(qel_home, fault.error);
  if (!home) return {};
  fault.path = listeners_root(qel_home);
  return open_directory_at(home.get(), LISTENERS_DIR, create, fault.error);
}

std::optional<ListenerDirs> ListenerDirs::open(const ListenerPaths& paths, Create create,
                                               SpoolFault& fault) {
  const UniqueNative root =
      open_listeners_root(paths.qel_home, create == Create::everything, fault);
  if (!root) return std::nullopt;
  fault.path = paths.dir;
  UniqueNative dir = open_directory_at(root.get(), paths.dir.filename().string(),
                                       create == Create::everything, fault.error);
  if (!dir) return std::nullopt;
  fault.path = paths.inbox;
  UniqueNative inbox =
      open_directory_at(dir.get(), INBOX_DIR, create != Create::nothing, fault.error);
  if (!inbox) return std::nullopt;
  // The path was set along the way even though nothing failed.
  fault = {};
  return ListenerDirs{paths, std::move(dir), std::move(inbox)};
}

std::optional<ListenerDirs> ListenerDirs::open_registered(const ListenerPaths& paths,
                                                          SpoolFault& fault) {
  auto dirs = open(paths, Create::inbox, fault);
  if (dirs) {
    fault.path = paths.info;
    // The content is dropped; only whether the record can be read counts.
    if (!read_file_at(dirs->dir(), INFO_FILE, MAX_RECORD_BYTES, fault.error)) dirs.reset();
  }
  // Missing anywhere above the inbox, which is made here, the listener was never registered.
  if (!dirs && fault.error == std::errc::no_such_file_or_directory && fault.path != paths.inbox) {
    // Other errors keep their code, and the path still names the missing level.
    fault.error = SpoolError::unknown_listener;
  }
  return dirs;
}

}  // namespace kerv
