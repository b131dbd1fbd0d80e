#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kerv/os/file_io.h"

// The listener record, info.json: what a listening poll writes about itself and what list reads.
namespace kerv {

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

// A time as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string format_utc(std::chrono::system_clock::time_point time);

}  // namespace kerv
