/*
 * A message is a file whose name carries its place in the order, so sending, finding and resuming
 * come down to comparing names as text. send_message checks size and registration, then takes the
 * InboxLock, reads the clock and the cursor, and writes the file under a name that sorts past the
 * cursor. messages_after lists the inbox under the same lock. Neither moves the cursor: that takes
 * a separate call of write_cursor.
 */
#include "kerv/messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace kerv {

namespace {

constexpr std::size_t TIME_DIGITS = 20;
constexpr std::size_t PID_DIGITS = 10;
constexpr std::size_t COUNTER_DIGITS = 6;
constexpr std::string_view MESSAGE_SUFFIX = ".msg";
constexpr std::size_t MESSAGE_ID_LENGTH =
    TIME_DIGITS + 1 + PID_DIGITS + 1 + COUNTER_DIGITS + MESSAGE_SUFFIX.size();

// Tells apart ids that one process makes within the same nanosecond; atomic, so concurrent sends
// draw different values.
std::atomic<std::uint64_t> next_counter{0};

bool all_digits(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads 20 characters without a length check, so id must already have passed is_message_id.
std::uint64_t time_of(std::string_view id) noexcept {
  std::uint64_t value = 0;
  std::from_chars(id.data(), id.data() + TIME_DIGITS, value);
  return value;
}

}  // namespace

// Zero padding makes text order equal number order: unpadded, "999" would sort after "1000". The
// counter wraps at 1000000 to keep its six digits.
std::string make_message_id(std::uint64_t time_ns, std::int64_t pid, std::uint64_t counter) {
  char text[64];
  const int length = std::snprintf(
      text, sizeof text, "%020llu-%010lld-%06llu.msg", static_cast<unsigned long long>(time_ns),
      static_cast<long long>(pid), static_cast<unsigned long long>(counter % 1000000));
  return std::string(text, static_cast<std::size_t>(length));
}

bool is_message_id(std::string_view name) noexcept {
  // A valid id has 20+1+10+1+6+4 = 42 characters; checking that first keeps the indexing below in
  // range.
  if (name.size() != MESSAGE_ID_LENGTH || !name.ends_with(MESSAGE_SUFFIX)) return false;
  const std::size_t pid_at = TIME_DIGITS + 1;
  const std::size_t counter_at = pid_at + PID_DIGITS + 1;
  return name[TIME_DIGITS] == '-' && name[counter_at - 1] == '-' &&
         all_digits(name.substr(0, TIME_DIGITS)) && all_digits(name.substr(pid_at, PID_DIGITS)) &&
         all_digits(name.substr(counter_at, COUNTER_DIGITS));
}

std::optional<InboxLock> InboxLock::acquire(const ListenerPaths& paths, std::error_code& error) {
  // O_CLOEXEC matters for the lock too: flock belongs to the open file, and a program started by
  // exec would otherwise keep it held.
  UniqueFd fd{::open(paths.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd) {
    error = {errno, std::system_category()};
    return std::nullopt;
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      error = {errno, std::system_category()};
      return std::nullopt;
    }
  }
  return InboxLock{std::move(fd)};
}

std::optional<std::string> send_message(const ListenerPaths& paths, std::string_view body,
                                        std::error_code& error) {
  if (body.size() > MAX_MESSAGE_BYTES) {
    error = std::make_error_code(std::errc::file_too_large);
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(paths.info, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  std::filesystem::create_directories(paths.inbox, error);
  if (error) return std::nullopt;

  const auto lock = InboxLock::acquire(paths, error);
  if (!lock) return std::nullopt;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  auto time_ns =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  // A clock set back must not name a message behind the cursor, where delivery would never look.
  if (const std::string cursor = read_cursor(paths); !cursor.empty()) {
    // One past the cursor's time sorts later whatever the pid and counter are.
    time_ns = std::max(time_ns, time_of(cursor) + 1);
  }
  std::string id = make_message_id(time_ns, ::getpid(), next_counter++);
  error = write_file_atomically(paths.inbox / id, body, paths.dir);
  if (error) return std::nullopt;
  return id;
}

std::string read_cursor(const ListenerPaths& paths) {
  auto text = read_regular_file(paths.cursor, MAX_RECORD_BYTES);
  // An empty result sorts before every id, so messages_after then starts from the first message.
  if (!text || !is_message_id(*text)) return {};
  return std::move(*text);
}

std::error_code write_cursor(const ListenerPaths& paths, std::string_view id) {
  return write_file_atomically(paths.cursor, id);
}

std::vector<std::string> messages_after(const ListenerPaths& paths, std::string_view cursor,
                                        std::error_code& error) {
  std::vector<std::string> ids;
  const auto lock = InboxLock::acquire(paths, error);
  if (!lock) return ids;
  for (std::filesystem::directory_iterator entry(paths.inbox, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (is_message_id(name) && name > cursor) ids.push_back(std::move(name));
  }
  // Directory order is not name order, so a listing that broke off may lack early ids; it is
  // dropped whole.
  if (error) return {};
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string delivery_line(std::string_view id, std::string_view body) {
  const nlohmann::ordered_json line = {{"id", id}, {"body", body}};
  // Indent -1 and the escaping of line ends in body keep a message on one line. The default error
  // handler would throw on invalid UTF-8.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace kerv
