/*
 * Turns a listener's record into JSON text and back, and a time into UTC text. Reading is lenient
 * about members and strict about shape: an unusable pid or started is left unset, while text that
 * is not a JSON object gives no record at all. Reading from disk is a size-limited file read
 * followed by the same parse.
 */
#include "kerv/spool/record.h"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "kerv/spool/layout.h"

namespace kerv {

std::string make_listener_record(std::string_view name, std::string_view started, std::int64_t pid,
                                 std::string_view session_id) {
  // ordered_json keeps members as inserted; the plain json type would sort them by key.
  const nlohmann::ordered_json record = {
      {"kerv_id", name}, {"started", started},       {"mode", "listen"},
      {"pid", pid},      {"session_id", session_id}, {"state", "listener"},
  };
  // An indent of -1 keeps the record on one line. The replace handler turns invalid UTF-8 into
  // U+FFFD, where the default handler would throw.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ListenerRecord> parse_listener_record(std::string_view text) {
  // Without exceptions, bad text yields a discarded value, which is not an object, so the next
  // check catches it too.
  const auto record = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return std::nullopt;

  ListenerRecord result;
  if (const auto pid = record.find("pid"); pid != record.end()) {
    // The parser stores non-negative integers as unsigned, so they need a range check:
    // 18446744073709551615 would otherwise turn into -1. Negative ones such as -7 take the second
    // branch, and 1.5 takes neither.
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

std::optional<ListenerRecord> read_listener_record(NativeHandle dir, std::error_code& error) {
  const auto text = read_file_at(dir, INFO_FILE, MAX_RECORD_BYTES, error);
  if (!text) return std::nullopt;
  auto record = parse_listener_record(*text);
  if (!record) error = std::make_error_code(std::errc::invalid_argument);
  return record;
}

std::string format_utc(std::chrono::system_clock::time_point time) {
  // By the calendar rather than the C library's broken-down time, which differs by system.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  // floor rounds towards the past, so the time of day is never negative: one second before 1970
  // gives 1969-12-31 and 23:59:59.
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{seconds - days};
  char text[48];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace kerv
