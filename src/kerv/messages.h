#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kerv/file_io.h"
#include "kerv/listener.h"

// Messages of one listener: files in its inbox, named so that they sort by arrival, delivered past
// a cursor and never deleted by delivery.
namespace kerv {

// A message larger than this is refused by send and skipped by delivery.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{16} * 1024 * 1024;

// "{time in ns, 20 digits}-{pid, 10 digits}-{counter, 6 digits}.msg"
std::string make_message_id(std::uint64_t time_ns, std::int64_t pid, std::uint64_t counter);

// Whether name has the form of make_message_id. Other files in an inbox are not messages.
bool is_message_id(std::string_view name) noexcept;

// Holds the listener's exclusive lock (flock on its directory) for the life of the object. Senders
// name and place a message under it and delivery lists the inbox under it, so a message can never
// land behind a cursor that has already passed its name.
class InboxLock {
 public:
  static std::optional<InboxLock> acquire(const ListenerPaths& paths, std::error_code& error);

 private:
  explicit InboxLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

// Places body in the listener's inbox as a new message and returns its id. Fails when the listener
// is not registered (no info.json), the body is too large or a write fails.
std::optional<std::string> send_message(const ListenerPaths& paths, std::string_view body,
                                        std::error_code& error);

// The id of the last message delivered, or "" when there is none (or the cursor is not an id).
std::string read_cursor(const ListenerPaths& paths);
std::error_code write_cursor(const ListenerPaths& paths, std::string_view id);

// Ids of the messages in the inbox that come after cursor, in name order, read under the lock.
std::vector<std::string> messages_after(const ListenerPaths& paths, std::string_view cursor,
                                        std::error_code& error);

// One delivery line: {"id":...,"body":...} and a line end; bytes that are not UTF-8 come out as
// U+FFFD.
std::string delivery_line(std::string_view id, std::string_view body);

}  // namespace kerv
