#include "kerv/spool/messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/own_program.h"
#include "kerv/os/standard_streams.h"

namespace kerv {

namespace {

constexpr std::size_t TIME_DIGITS = 20;
constexpr std::size_t PID_DIGITS = 10;
constexpr std::size_t COUNTER_DIGITS = 6;
constexpr std::string_view MESSAGE_SUFFIX = ".msg";
constexpr std::size_t MESSAGE_ID_LENGTH =
    TIME_DIGITS + 1 + PID_DIGITS + 1 + COUNTER_DIGITS + MESSAGE_SUFFIX.size();

std::atomic<std::uint64_t> next_counter{0};

bool all_digits(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Copies input to output, refusing past MAX_MESSAGE_BYTES: it never reads more than one byte
// beyond the limit, and holds no more than one buffer. A failure to read input is input_error; the
// result is a failure to write output.
std::error_code copy_capped(NativeHandle input, NativeHandle output, std::error_code& input_error) {
  std::vector<char> buffer(std::size_t{64} * 1024);
  std::size_t total = 0;
  for (;;) {
    const std::size_t want = std::min(buffer.size(), MAX_MESSAGE_BYTES + 1 - total);
    const auto got = read_some(input, buffer.data(), want, input_error);
    if (!got || *got == 0) return {};
    total += *got;
    if (total > MAX_MESSAGE_BYTES) {
      input_error = std::make_error_code(std::errc::file_too_large);
      return {};
    }
    if (auto write_error = write_all(output, {buffer.data(), *got})) return write_error;
  }
}

// The largest message id in the inbox: the whole inbox is read, so only when last_id is missing
// (an inbox from an earlier version) or damaged.
std::optional<std::string> largest_id_in_inbox(const ListenerDirs& dirs, std::error_code& error) {
  const auto names = list_directory(dirs.inbox(), error);
  if (!names) return std::nullopt;
  std::string largest;
  for (const auto& name : *names) {
    if (is_message_id(name) && name > largest) largest = name;
  }
  return largest;
}

// A name for the next message, after every name given before and after the cursor, whatever the
// clock says. Called under the inbox lock.
std::optional<std::string> next_free_id(const ListenerDirs& dirs, std::error_code& error) {
  std::string last;
  if (auto text = read_file_at(dirs.dir(), LAST_ID_FILE, MAX_RECORD_BYTES, error);
      text && is_message_id(*text)) {
    last = std::move(*text);
  } else {
    error.clear();
    auto largest = largest_id_in_inbox(dirs, error);
    if (!largest) return std::nullopt;
    last = std::move(*largest);
  }
  std::error_code cursor_error;
  if (auto cursor = read_cursor(dirs, cursor_error); cursor && *cursor > last) {
    last = std::move(*cursor);
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::string id = make_message_id(static_cast<std::uint64_t>(std::max<std::int64_t>(time_ns, 0)),
                                   base::current_process_id(), next_counter++);
  if (id > last) return id;
  auto next = next_message_id(last);
  if (!next) error = SpoolError::ids_exhausted;
  return next;
}

// Writes a message's body to file: the failure to write it, with a failure to read what it comes
// from in input_error.
using BodyWriter = std::function<std::error_code(NativeHandle file, std::error_code& input_error)>;

std::optional<std::string> send_with(const ListenerPaths& paths, const BodyWriter& write_body,
                                     SpoolFault& fault) {
  // The listener is checked first: nothing is read from the input for no one.
  const auto dirs = ListenerDirs::open_registered(paths, fault);
  if (!dirs) return std::nullopt;

  // The listener runs as the inbox's owner and must be able to read what it is given.
  fault.path = paths.inbox;
  fault.error = check_owner_can_read(dirs->inbox());
  if (fault.error == FileError::foreign_owner) fault.error = SpoolError::foreign_inbox;
  if (fault.error) return std::nullopt;
  fault.path = paths.dir;
  auto file = NewFile::create(dirs->dir(), 0600, fault.error);
  if (!file) return std::nullopt;
  fault.error = give_to_owner_of(dirs->inbox(), file->handle());
  if (fault.error) return std::nullopt;
  std::error_code input_error;
  fault.error = write_body(file->handle(), input_error);
  // A failure to read the input names no file.
  if (input_error) fault = {{}, input_error};
  if (fault.error) return std::nullopt;

  fault.path = paths.dir;
  const auto lock = InboxLock::acquire(*dirs, NO_NATIVE_HANDLE, fault.error);
  if (!lock) return std::nullopt;
  fault.path = paths.inbox;
  auto id = next_free_id(*dirs, fault.error);
  if (!id) return std::nullopt;
  // Recorded before the message is placed: a message is never there without its name recorded.
  fault.path = paths.dir / LAST_ID_FILE;
  fault.error = replace_file_at(dirs->dir(), LAST_ID_FILE, *id);
  if (fault.error) return std::nullopt;
  fault.path = paths.inbox / *id;
  fault.error = file->place(dirs->inbox(), *id);
  if (fault.error) return std::nullopt;
  fault = {};
  return id;
}

}  // namespace

std::string make_message_id(std::uint64_t time_ns, std::int64_t pid, std::uint64_t counter) {
  char text[64];
  // Six digits keep every id one length, so ids sort by name; next_free_id keeps order past a wrap.
  const int length = std::snprintf(
      text, sizeof text, "%020llu-%010lld-%06llu.msg", static_cast<unsigned long long>(time_ns),
      static_cast<long long>(pid), static_cast<unsigned long long>(counter % 1000000));
  return std::string(text, static_cast<std::size_t>(length));
}

bool is_message_id(std::string_view name) noexcept {
  if (name.size() != MESSAGE_ID_LENGTH || !name.ends_with(MESSAGE_SUFFIX)) return false;
  const std::size_t pid_at = TIME_DIGITS + 1;
  const std::size_t counter_at = pid_at + PID_DIGITS + 1;
  return name[TIME_DIGITS] == '-' && name[counter_at - 1] == '-' &&
         all_digits(name.substr(0, TIME_DIGITS)) && all_digits(name.substr(pid_at, PID_DIGITS)) &&
         all_digits(name.substr(counter_at, COUNTER_DIGITS));
}

std::optional<std::string> next_message_id(std::string_view id) {
  if (!is_message_id(id)) return std::nullopt;
  std::string next(id);
  // From the last digit leftwards, skipping the dashes; the suffix is not a digit.
  for (std::size_t at = next.size() - MESSAGE_SUFFIX.size(); at-- > 0;) {
    if (next[at] == '-') continue;
    if (next[at] != '9') {
      ++next[at];
      return next;
    }
    next[at] = '0';
  }
  return std::nullopt;
}

std::optional<InboxLock> InboxLock::acquire(const ListenerDirs& dirs, NativeHandle stop_handle,
                                            std::error_code& error) {
  // A handle of its own: the lock belongs to it and goes with it.
  UniqueNative lock = open_directory_lock(dirs.dir(), error);
  if (!lock) return std::nullopt;
  error = lock_exclusive(lock.get(), stop_handle);
  if (error) return std::nullopt;
  return InboxLock{std::move(lock)};
}

std::optional<std::string> send_message(const ListenerPaths& paths, std::string_view text,
                                        SpoolFault& fault) {
  if (text.size() > MAX_MESSAGE_BYTES) {
    fault = {{}, std::make_error_code(std::errc::file_too_large)};
    return std::nullopt;
  }
  return send_with(
      paths, [&](NativeHandle file, std::error_code&) { return write_all(file, text); }, fault);
}

std::optional<std::string> send_message_from(const ListenerPaths& paths, NativeHandle input,
                                             SpoolFault& fault) {
  // Checked before anything is opened: a closed input's number would go to a file of kerv's own.
  // One opened for writing only is what kerv's entry puts in place of a closed standard input.
  if (auto error = check_readable(input)) {
    fault = {{}, error};
    return std::nullopt;
  }
  return send_with(
      paths,
      [&](NativeHandle file, std::error_code& input_error) {
        return copy_capped(input, file, input_error);
      },
      fault);
}

std::optional<std::string> read_cursor(const ListenerDirs& dirs, std::error_code& error) {
  auto text = read_file_at(dirs.dir(), CURSOR_FILE, MAX_RECORD_BYTES, error);
  if (!text) {
    if (error != std::errc::no_such_file_or_directory) return std::nullopt;
    error.clear();
    return std::string{};
  }
  if (!is_message_id(*text)) {
    error = SpoolError::not_message_id;
    return std::nullopt;
  }
  return text;
}

std::error_code write_cursor(const ListenerDirs& dirs, std::string_view id) {
  return replace_file_at(dirs.dir(), CURSOR_FILE, id);
}

std::optional<std::vector<std::string>> messages_after(const ListenerDirs& dirs,
                                                       std::string_view cursor,
                                                       NativeHandle stop_handle,
                                                       std::error_code& error) {
  const auto lock = InboxLock::acquire(dirs, stop_handle, error);
  if (!lock) return std::nullopt;
  auto names = list_directory(dirs.inbox(), error);
  if (!names) return std::nullopt;
  std::erase_if(*names,
                [&](const std::string& name) { return !is_message_id(name) || name <= cursor; });
  std::sort(names->begin(), names->end());
  return names;
}

std::optional<std::size_t> prune_delivered(const ListenerDirs& dirs, std::size_t keep,
                                           SpoolFault& fault) {
  const ListenerPaths& paths = dirs.paths();
  fault.path = paths.dir;
  const auto lock = InboxLock::acquire(dirs, NO_NATIVE_HANDLE, fault.error);
  if (!lock) return std::nullopt;
  fault.path = paths.cursor;
  const auto cursor = read_cursor(dirs, fault.error);
  if (!cursor) return std::nullopt;
  // An inbox from before last_id was kept names its next message after the largest one there:
  // once the largest are removed, that must come from the record.
  std::error_code missing;
  const auto recorded = read_file_at(dirs.dir(), LAST_ID_FILE, MAX_RECORD_BYTES, missing);
  if (!recorded || !is_message_id(*recorded) || *recorded < *cursor) {
    fault.path = paths.inbox;
    auto last = largest_id_in_inbox(dirs, fault.error);
    if (!last) return std::nullopt;
    if (recorded && is_message_id(*recorded)) last = std::max(*last, *recorded);
    last = std::max(*last, *cursor);
    if (!last->empty()) {
      fault.path = paths.dir / LAST_ID_FILE;
      fault.error = replace_file_at(dirs.dir(), LAST_ID_FILE, *last);
      if (fault.error) return std::nullopt;
    }
  }
  fault.path = paths.inbox;
  auto names = list_directory(dirs.inbox(), fault.error);
  if (!names) return std::nullopt;
  std::erase_if(*names, [&](const std::string& name) {
    if (!is_message_id(name) || name > *cursor) return true;
    std::error_code ignored;
    return entry_kind_at(dirs.inbox(), name, ignored) != EntryKind::regular;
  });
  std::sort(names->begin(), names->end());
  const std::size_t removing = names->size() - std::min(keep, names->size());
  for (std::size_t i = 0; i < removing; ++i) {
    if (auto error = remove_file_at(dirs.inbox(), (*names)[i]);
        error && error != std::errc::no_such_file_or_directory) {
      fault = {paths.inbox / (*names)[i], error};
      return std::nullopt;
    }
  }
  fault = {};
  return removing;
}

std::optional<std::string> read_message(const ListenerDirs& dirs, const std::string& id,
                                        std::error_code& error) {
  return read_file_at(dirs.inbox(), id, MAX_MESSAGE_BYTES, error);
}

bool is_undeliverable(const std::error_code& error) noexcept {
  return error == FileError::symbolic_link || error == FileError::not_regular_file ||
         error == std::errc::file_too_large || error == std::errc::no_such_file_or_directory;
}

std::string delivery_line(std::string_view id, std::string_view body) {
  const nlohmann::ordered_json line = {{"id", id}, {"body", body}};
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace kerv
