#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kerv/os/file_io.h"
#include "kerv/spool/layout.h"

// Messages of one listener: files in its inbox, named so that they sort by arrival, delivered past
// a cursor and never deleted by delivery.
namespace kerv {

// A message larger than this is refused by send and skipped by delivery.
inline constexpr std::size_t MAX_MESSAGE_BYTES = std::size_t{16} * 1024 * 1024;

// "{time in ns, 20 digits}-{pid, 10 digits}-{counter, 6 digits}.msg"
std::string make_message_id(std::uint64_t time_ns, std::int64_t pid, std::uint64_t counter);

// Whether name has the form of make_message_id. Other files in an inbox are not messages.
bool is_message_id(std::string_view name) noexcept;

// The first id that sorts after id (a message id): its digits read as one number, plus one.
// Nothing when id is the last one there can be.
std::optional<std::string> next_message_id(std::string_view id);

// Holds the listener's exclusive lock (flock on its directory) for the life of the object. A
// sender names and places a message under it, after every name already given, and a full look at
// the inbox is taken under it, so that a message never lands behind a cursor that has already
// passed its name.
class InboxLock {
 public:
  // stop_handle: see lock_exclusive.
  static std::optional<InboxLock> acquire(const ListenerDirs& dirs, NativeHandle stop_handle,
                                          std::error_code& error);

 private:
  explicit InboxLock(UniqueNative lock) : handle_(std::move(lock)) {}
  UniqueNative handle_;  // closing it releases the lock
};

// Places text, or all of input (a descriptor, or a handle of a pipe, file or console), in the
// listener's inbox as a new message and returns its id.
// Fails, with nothing placed, when the listener is not registered (SpoolError::unknown_listener),
// the body is over MAX_MESSAGE_BYTES (file_too_large, found without
// ever holding more), the input cannot be read, the inbox's owner could not read the message, or a
// write fails. The body is written before the inbox lock is taken, so a slow input holds up no one.
std::optional<std::string> send_message(const ListenerPaths& paths, std::string_view text,
                                        SpoolFault& fault);
std::optional<std::string> send_message_from(const ListenerPaths& paths, NativeHandle input,
                                             SpoolFault& fault);

// The id of the last message delivered, "" when there is none yet. A cursor that holds no id is
// an error (SpoolError::not_message_id), never taken for an empty one.
std::optional<std::string> read_cursor(const ListenerDirs& dirs, std::error_code& error);
std::error_code write_cursor(const ListenerDirs& dirs, std::string_view id);

// Ids of the messages in the inbox that come after cursor, in name order, read under the lock.
std::optional<std::vector<std::string>> messages_after(const ListenerDirs& dirs,
                                                       std::string_view cursor,
                                                       NativeHandle stop_handle,
                                                       std::error_code& error);

// Removes delivered messages (ids at or before the cursor) from the inbox, all but the newest keep
// of them, under the inbox lock; messages not yet delivered and entries that are not message files
// stay. Records the last id given first when it was not recorded, so that new names still come
// after every removed one. How many were removed; nothing, with fault set, when the cursor cannot
// be read or the inbox cannot be listed or changed.
std::optional<std::size_t> prune_delivered(const ListenerDirs& dirs, std::size_t keep,
                                           SpoolFault& fault);

// The body of message id, when it is a regular file of at most MAX_MESSAGE_BYTES.
std::optional<std::string> read_message(const ListenerDirs& dirs, const std::string& id,
                                        std::error_code& error);

// Whether a message that read_message failed on with error can never be delivered: it is a link,
// not a regular file, larger than MAX_MESSAGE_BYTES, or gone. Any other failure may pass (another
// program holds the file, no descriptors or memory are left), and the message must wait for it.
bool is_undeliverable(const std::error_code& error) noexcept;

// One delivery line: {"id":...,"body":...} and a line end; bytes that are not UTF-8 come out as
// U+FFFD.
std::string delivery_line(std::string_view id, std::string_view body);

}  // namespace kerv
