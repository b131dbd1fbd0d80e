#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "contract/recorded_cases.h"

namespace contract {

namespace {

// Units of each kind that a forwarder may mangle: plain words, what the quoting rules and the
// command interpreter act on, letters beyond ASCII and beyond the basic plane, unpaired
// surrogates, control characters.
constexpr std::wstring_view PLAIN =
    L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.";
constexpr std::wstring_view SPECIAL = L" \t\"\\%^&|<>()!=";

wchar_t drawn_unit(harness::CaseRandom& random) {
  const std::uint64_t kind = random.below(20);
  if (kind < 9) return PLAIN[random.below(PLAIN.size())];
  if (kind < 14) return SPECIAL[random.below(SPECIAL.size())];
  if (kind < 16) return static_cast<wchar_t>(random.between(0x00A0, 0x9FFF));
  if (kind < 18) return static_cast<wchar_t>(random.between(0xD800, 0xDFFF));
  if (kind < 19) return static_cast<wchar_t>(random.between(1, 0x1F));
  return static_cast<wchar_t>(random.between(0xE000, 0xFFFF));
}

}  // namespace

const std::size_t GENERATED_RECORDED_RUNS = 12;
const std::size_t GENERATED_SHRINK_TRIES = 20;
// Far enough below the 32,767 characters of a command line for the two programs' paths.
const std::size_t DRAWN_ARGUMENTS_AT_MOST_BYTES = 16'000;

std::string drawn_text(harness::CaseRandom& random, std::size_t most) {
  std::wstring units;
  // Up to three bytes a unit: at most `most` bytes.
  const std::size_t count = random.size_between(0, most / 3);
  for (std::size_t i = 0; i < count; ++i) units += drawn_unit(random);
  return base::to_wtf8(units);
}

bool smaller_text(const std::string& text, const harness::Offer<std::string>& offer) {
  const std::wstring units = base::to_utf16(text);
  const harness::Offer<std::wstring> as_text = [&offer](std::wstring&& shorter) {
    return offer(base::to_wtf8(shorter));
  };
  if (harness::without_chunks(units, as_text)) return true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] == L'a') continue;
    std::wstring simpler = units;
    simpler[i] = L'a';
    if (as_text(std::move(simpler))) return true;
  }
  return false;
}

std::string drawn_spelling(harness::CaseRandom& random, std::string_view name) {
  std::string spelt(name);
  for (char& c : spelt) {
    if (c >= 'A' && c <= 'Z' && random.chance(0.5)) c = static_cast<char>(c - 'A' + 'a');
  }
  return spelt;
}

std::vector<Answer> drawn_ends() {
  std::vector<Answer> ends;
  for (const std::uint32_t status :
       {0U, 1U, 2U, 42U, 255U, 256U, 0xC0000005U, 0xC000013AU, 0xFFFFFFFFU}) {
    ends.push_back({.status = status});
  }
  return ends;
}

std::vector<RecordedCase> platform_recorded_cases() {
  // The inherited PATH, set again under a name of other letter case: one variable.
  const char* path = std::getenv("PATH");
  return {
      // Arguments are UTF-16 here, unpaired surrogates too, and the C runtime splits the command
      // line by its quoting rules; the command interpreter acts on characters of its own.
      {.name = "argument_of_30000_characters",
       .run = {.args = {std::string(30'000, 'k')}, .answer = plain_answer()}},
      // Each surrogate alone (in the three bytes its value gives), and a low one before a high.
      {.name = "arguments_with_unpaired_surrogates",
       .run = {.args = {"\xED\xA0\x80", "x\xED\xB0\x80y", "\xED\xB0\x80\xED\xA0\x80"},
               .answer = plain_answer()}},
      {.name = "arguments_beyond_the_basic_plane",
       .run = {.args = {"\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF",
                        "\xEE\x80\x80"},
               .answer = plain_answer()}},
      {.name = "arguments_outside_the_ansi_code_page",
       .run = {.args = {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1",
                        "\xE6\xBC\xA2\xE5\xAD\x97",
                        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                        "\xC3\xBF \xE2\x82\xAC"},
               .answer = plain_answer()}},
      {.name = "arguments_the_quoting_rules_act_on",
       .run = {.args = {"\"", "\\\"", "a\\\\\"b", "trailing\\", "\\\\", "two  spaces", "\t", "\"\"",
                        "a\"\"b", " ", "\\\\server\\share\\"},
               .answer = plain_answer()}},
      {.name = "arguments_the_command_interpreter_acts_on",
       .run = {.args = {"%PATH%", "%%", "^", "^^", "&", "|", "<", ">", "(", ")", "!PATH!", "\"&\"",
                        "a&b|c"},
               .answer = plain_answer()}},
      {.name = "arguments_with_control_characters_and_line_breaks",
       .run = {.args = {"\x01", "\x1B[0m", "a\nb", "\r\n", "\r", "\x7F"},
               .answer = plain_answer()}},
      {.name = "environment_long_value",
       .run = {.args = {"whoami"},
               .env = {{"KERV_LONG", std::string(32'000, 'v')}},
               .answer = plain_answer()}},
      {.name = "environment_unpaired_surrogate",
       .run = {.args = {"whoami"},
               .env = {{"KERV_SURROGATE", "\xED\xA0\x80 alone"}},
               .answer = plain_answer()}},
      // Names ignore letter case here: a later setting in other letters replaces an earlier one,
      // an inherited variable too; the guard set otherwise in small letters is one variable.
      {.name = "environment_names_in_other_letter_case",
       .run = {.args = {"whoami"},
               .env = {{"KERV_CASE", "first"},
                       {"kerv_case", "second"},
                       {"pATH", path == nullptr ? "" : path}},
               .answer = plain_answer()}},
      {.name = "environment_guard_set_otherwise",
       .run = {.args = {"whoami"},
               .env = {{"qel_trampoline_guard", "0"}},
               .answer = plain_answer()}},
      // Ends that only Windows has: beyond a byte, and the statuses of a crash and of Ctrl-C.
      {.name = "exit_256", .run = {.answer = {.writes = {}, .status = 256}}},
      {.name = "exit_65535", .run = {.answer = {.writes = {}, .status = 65535}}},
      {.name = "exit_0x7FFFFFFF", .run = {.answer = {.writes = {}, .status = 0x7FFFFFFF}}},
      {.name = "exit_0xC0000005", .run = {.answer = {.writes = {}, .status = 0xC0000005}}},
      {.name = "exit_0xC000013A", .run = {.answer = {.writes = {}, .status = 0xC000013A}}},
      {.name = "exit_0xFFFFFFFF", .run = {.answer = {.writes = {}, .status = 0xFFFFFFFF}}},
      // The running kerv and the home where forwarders trip: a folder that a command line and the
      // command interpreter take apart, and letters outside the ANSI code page.
      {.name = "kerv_in_a_folder_the_command_line_takes_apart",
       .run = {.args = {"whoami"},
               .answer = plain_answer(),
               .place = {.kerv_folder = "Program Files (x86)\\kerv & co 100% ^!"}}},
      {.name = "home_in_a_folder_outside_the_ansi_code_page",
       .run = {.args = {"whoami"},
               .answer = plain_answer(),
               .place = {.home_folder = "\xD0\x94\xD0\xBE\xD0\xBC \xE6\xBC\xA2\xE5\xAD\x97 "
                                        "\xE2\x88\x91"}}},
  };
}

}  // namespace contract
