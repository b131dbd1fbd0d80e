#include <signal.h>

#include <cstdint>
#include <string_view>

#include "contract/recorded_cases.h"

namespace contract {

namespace {

std::string bytes_but_nul() {
  std::string bytes;
  for (int byte = 1; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

std::string deep_folder() {
  std::string path;
  for (int level = 0; level < 10; ++level) {
    if (!path.empty()) path += '/';
    path += std::string(200, static_cast<char>('a' + level));
  }
  return path;
}

// Texts of each kind that a forwarder may mangle: plain words, what a shell or the quoting of a
// command line acts on, any byte but NUL, letters beyond ASCII.
const std::string_view PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./";
const std::string_view SPECIAL = " \t'\"\\$`;|&<>(){}[]*?~#!%^=\n";
const std::string_view LETTERS[] = {"\xC3\xA9", "\xCE\xBB", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80",
                                    "a"};

std::string any_byte_but_nul() {
  std::string bytes;
  for (int byte = 1; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

}  // namespace

const std::size_t GENERATED_RECORDED_RUNS = 120;
const std::size_t GENERATED_SHRINK_TRIES = 100;
const std::size_t DRAWN_ARGUMENTS_AT_MOST_BYTES = std::size_t{256} * 1024;

std::string drawn_text(harness::CaseRandom& random, std::size_t most) {
  static const std::string bytes = any_byte_but_nul();
  const std::size_t kind = random.below(4);
  if (kind == 0) return random.bytes(0, most, PLAIN);
  if (kind == 1) return random.bytes(0, most, SPECIAL);
  if (kind == 2) return random.bytes(0, most, bytes);
  std::string text;
  const std::size_t letters = random.size_between(0, most / 4);
  for (std::size_t i = 0; i < letters; ++i) text += random.pick(LETTERS);
  return text;
}

bool smaller_text(const std::string& text, const harness::Offer<std::string>& offer) {
  return harness::smaller_bytes(text, offer);
}

std::string drawn_spelling(harness::CaseRandom& /*random*/, std::string_view name) {
  return std::string(name);
}

std::vector<Answer> drawn_ends() {
  std::vector<Answer> ends;
  for (const std::uint32_t status : {0U, 1U, 2U, 42U, 64U, 127U, 255U})
    ends.push_back({.status = status});
  ends.push_back({.signal = SIGTERM});
  return ends;
}

std::vector<RecordedCase> platform_recorded_cases() {
  return {
      // Arguments are bytes here: any but NUL, valid UTF-8 or not, up to 100 KiB each.
      {.name = "argument_of_100_kib",
       .run = {.args = {std::string(std::size_t{100} * 1024, 'k')}, .answer = plain_answer()}},
      {.name = "argument_of_every_byte_but_nul",
       .run = {.args = {bytes_but_nul()}, .answer = plain_answer()}},
      {.name = "arguments_not_utf8",
       .run = {.args = {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\x80z"},
               .answer = plain_answer()}},
      {.name = "arguments_with_control_characters_and_line_breaks",
       .run = {.args = {"\x01\x02\x1B[0m", "\x7F", "a\nb", "\r\n", "\r", "\n", "\t\v\f"},
               .answer = plain_answer()}},
      {.name = "arguments_a_shell_acts_on",
       .run = {.args = {"$HOME", "`id`", "$(id)", "'", "\"", "\\",    "*", "?", "~", ";",  "|",
                        "&",     ">",    "<",     "(", ")",  "{a,b}", "#", "!", "-", "--", "-x"},
               .answer = plain_answer()}},
      {.name = "environment_long_value",
       .run = {.args = {"whoami"},
               .env = {{"KERV_LONG", std::string(std::size_t{100} * 1024, 'v')}},
               .answer = plain_answer()}},
      {.name = "environment_bytes",
       .run = {.args = {"whoami"},
               .env = {{"KERV_BYTES", "\xFF\xFE\n\x01 not UTF-8, and a line break"},
                       {"KERV_\xC3\x9C"
                        "BER",
                        "a name of non-ASCII letters"}},
               .answer = plain_answer()}},
      // Set otherwise, the guard does not stop the run: the copy must see it set, once.
      {.name = "environment_guard_set_otherwise",
       .run = {.args = {"whoami"},
               .env = {{"QEL_TRAMPOLINE_GUARD", "0"}},
               .answer = plain_answer()}},
      // Ended by a signal, the copy leaves no exit status: the run must end by the same signal.
      {.name = "death_by_sigterm", .run = {.answer = {.signal = SIGTERM}}},
      {.name = "death_by_sigkill", .run = {.answer = {.signal = SIGKILL}}},
      // The running kerv and the home where forwarders trip: names a shell takes apart, bytes
      // that are not UTF-8 and a line break, a path of some kilobytes.
      {.name = "kerv_in_a_folder_a_shell_takes_apart",
       .run = {.args = {"whoami"},
               .answer = plain_answer(),
               .place = {.kerv_folder = "kerv's \"dir\" $HOME `x` \\ ; & *"}}},
      {.name = "kerv_in_a_deep_folder",
       .run = {.args = {"whoami"},
               .answer = plain_answer(),
               .place = {.kerv_folder = deep_folder()}}},
      {.name = "home_in_a_folder_not_utf8",
       .run = {.args = {"whoami"},
               .answer = plain_answer(),
               .place = {.home_folder = "h\xFFme\nwith a line break"}}},
  };
}

}  // namespace contract
