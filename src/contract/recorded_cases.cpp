// What crosses the handoff, seen byte for byte: the kerv under check forwards each case's run to
// the recorder, which the home's manifest names, and the recorder says exactly what it received
// and answers as the case tells it. The copy must receive exactly the run (every argument in order,
// the environment with the guard set, the current directory, standard input) and the run's outcome
// must be the copy's (its end, whatever it is, and both streams, less the trampoline's marker
// line). The cases vary the width of a run, not only its content: counts and sizes of arguments up
// to what the system allows, every kind of environment setting, standard input, where the run is,
// and every end and stream of the copy.

#include "contract/recorded_cases.h"

#include <algorithm>
#include <stdexcept>

#include "contract/families.h"

namespace contract {

namespace {

constexpr std::string_view FAMILY = "contract::recorded::";

std::vector<std::string> numbered(std::string_view stem, std::size_t count) {
  std::vector<std::string> words;
  for (std::size_t i = 1; i <= count; ++i) words.push_back(std::string(stem) + std::to_string(i));
  return words;
}

Answer ending_with(std::uint32_t status) {
  return {.writes = {{Stream::out, "ending with " + std::to_string(status) + "\n"}},
          .status = status};
}

Answer writing(std::vector<Write> writes) { return {.writes = std::move(writes)}; }

// Letters that repeat every 26, so that a cut shows where it is.
std::string letters(std::size_t count) {
  std::string text(count, 'a');
  for (std::size_t i = 0; i < count; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

std::vector<std::pair<std::string, std::string>> hundreds_of_variables() {
  std::vector<std::pair<std::string, std::string>> settings;
  for (std::size_t i = 1; i <= 200; ++i) {
    settings.emplace_back("KERV_VARIABLE_" + std::to_string(i), std::to_string(i * i));
  }
  return settings;
}

std::string every_byte() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes += static_cast<char>(byte);
  return bytes;
}

// A pattern longer than a pipe holds (64 KiB on Linux, 4 KiB on Windows), byte i being i % 253,
// so that a cut or a seam shows where it is.
std::string pattern(std::size_t bytes, char salt) {
  std::string text(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i)
    text[i] = static_cast<char>((i + static_cast<unsigned char>(salt)) % 253);
  return text;
}

std::vector<RecordedCase> make_cases() {
  std::vector<RecordedCase> cases{
      // How many arguments: none, one, the eight and nine that a fixed array of a forwarder
      // holds or overflows, hundreds, and a command line as wide as the system allows.
      {.name = "arguments_none", .run = {.answer = plain_answer()}},
      {.name = "arguments_one", .run = {.args = {"one"}, .answer = plain_answer()}},
      {.name = "arguments_eight", .run = {.args = numbered("a", 8), .answer = plain_answer()}},
      {.name = "arguments_nine", .run = {.args = numbered("a", 9), .answer = plain_answer()}},
      {.name = "arguments_three_hundred",
       .run = {.args = numbered("argument-", 300), .answer = plain_answer()}},
      {.name = "command_line_near_the_limit",
       .run = {.widest_command_line = true, .answer = plain_answer()}},
      // How long one argument is: empty, around the 255 bytes of a fixed buffer, 4 KiB.
      {.name = "argument_empty", .run = {.args = {""}, .answer = plain_answer()}},
      {.name = "arguments_empty_among_others",
       .run = {.args = {"", "between", ""}, .answer = plain_answer()}},
      {.name = "arguments_of_255_and_256_bytes",
       .run = {.args = {std::string(255, 'x'), std::string(256, 'y')}, .answer = plain_answer()}},
      {.name = "argument_of_4_kib", .run = {.args = {letters(4096)}, .answer = plain_answer()}},
      // What the environment may hold: an empty value, '=' inside a value, the guard already set
      // to something else, and hundreds of variables.
      {.name = "environment_empty_value",
       .run = {.args = {"whoami"}, .env = {{"KERV_EMPTY", ""}}, .answer = plain_answer()}},
      {.name = "environment_equals_in_values",
       .run = {.args = {"whoami"},
               .env = {{"KERV_EQUALS", "a=b==c"}, {"KERV_LEADING_EQUALS", "=x="}},
               .answer = plain_answer()}},
      {.name = "environment_of_hundreds_of_variables",
       .run = {.args = {"whoami"}, .env = hundreds_of_variables(), .answer = plain_answer()}},
      // Standard input: bytes of every value, and end of file at once.
      {.name = "input_bytes",
       .run = {.args = {"whoami"},
               .input = every_byte() + "\r\nno final line break",
               .answer = plain_answer()}},
      {.name = "input_at_end_of_file_at_once",
       .run = {.args = {"whoami"}, .answer = plain_answer()}},
      // Where the run is: a current directory whose name a command line takes apart, and the check
      // program's own.
      {.name = "current_directory_elsewhere",
       .run = {.args = {"whoami"},
               .answer = plain_answer(),
               .place = {.directory = "w\xC3\xB6rk d\xC3\xADr (x86) & co"}}},
      {.name = "current_directory_of_the_check_program",
       .run = {.args = {"whoami"}, .answer = plain_answer(), .place = {.directory = std::nullopt}}},
      // Every end of the copy, and what it writes on each stream.
      {.name = "exit_0", .run = {.answer = ending_with(0)}},
      {.name = "exit_1", .run = {.answer = ending_with(1)}},
      {.name = "exit_2", .run = {.answer = ending_with(2)}},
      {.name = "exit_42", .run = {.answer = ending_with(42)}},
      {.name = "exit_64", .run = {.answer = ending_with(64)}},
      {.name = "exit_127", .run = {.answer = ending_with(127)}},
      {.name = "exit_255", .run = {.answer = ending_with(255)}},
      {.name = "streams_with_nul_bytes",
       .run = {.answer = writing({{Stream::out, std::string("a\0b\0", 4)},
                                  {Stream::err, std::string("\0err\0", 5)}})}},
      {.name = "streams_not_utf8",
       .run = {.answer = writing({{Stream::out, "\xFF\xFE out \xC3("},
                                  {Stream::err, "\xC0\xAF err \xED\xA0\x80 \x80"}})}},
      {.name = "streams_with_cr_lf_and_lone_cr",
       .run = {.answer =
                   writing({{Stream::out, "one\r\ntwo\rthree\r\n"}, {Stream::err, "\r\nerr\r"}})}},
      {.name = "streams_without_a_final_line_break",
       .run = {.answer = writing(
                   {{Stream::out, "out, no line break"}, {Stream::err, "err\nno line break"}})}},
      {.name = "streams_beyond_a_pipe_each_at_once",
       .run = {.answer = writing({{Stream::out, pattern(100'000, 'o')},
                                  {Stream::err, pattern(100'000, 'e')},
                                  {Stream::out, pattern(100'000, 'p')},
                                  {Stream::err, pattern(100'000, 'f')}})}},
      {.name = "streams_interleaved",
       .run = {.answer = writing({{Stream::out, "1\n"},
                                  {Stream::err, "2\n"},
                                  {Stream::out, "3"},
                                  {Stream::err, "4"},
                                  {Stream::out, "\n5\n"},
                                  {Stream::err, "\n6\n"}})}},
      {.name = "streams_empty", .run = {.answer = writing({})}},
      {.name = "stderr_only", .run = {.answer = writing({{Stream::err, "only on stderr\n"}})}},
      // Lines of the copy's that hold all of the marker but one character, at either end: only the
      // trampoline's own marker line is not the copy's.
      {.name = "stderr_like_the_marker",
       .run = {.answer = writing({{Stream::err,
                                   "HANDOFF: trampoline - from the copy\n"
                                   "ANDOFF: trampoline -> from the copy\n"}})}},
  };
  for (RecordedCase& own : platform_recorded_cases()) cases.push_back(std::move(own));
  for (RecordedCase& c : cases) c.name = std::string(FAMILY) + c.name;
  return cases;
}

}  // namespace

Answer plain_answer() { return {.writes = {{Stream::out, "recorded\n"}}}; }

const std::vector<RecordedCase>& recorded_cases() {
  static const std::vector<RecordedCase> cases = make_cases();
  return cases;
}

const RecordedCase& recorded_case(std::string_view name) {
  return case_named(recorded_cases(), "recorded", name);
}

namespace {

void run_recorded_case(const RecordedCase& c) { require_recorded(c.run); }

// Mostly a few short arguments, now and then hundreds, and now and then a long one, within what
// the system's command line holds.
std::vector<std::string> drawn_arguments(harness::CaseRandom& random) {
  const std::size_t count =
      random.chance(0.1) ? random.size_between(9, 300) : random.size_between(0, 12);
  std::vector<std::string> args;
  std::size_t left = DRAWN_ARGUMENTS_AT_MOST_BYTES;
  for (std::size_t i = 0; i < count && left > 0; ++i) {
    const std::size_t most = random.chance(0.03) ? 4096 : random.chance(0.2) ? 300 : 24;
    args.push_back(drawn_text(random, std::min(most, left)));
    left -= std::min(left, args.back().size() + 1);
  }
  if (!args.empty() && args.front() == "poll") args.front() += " and more";
  return args;
}

RecordedRun draw_recorded_run(harness::CaseRandom& random) {
  RecordedRun run;
  run.args = drawn_arguments(random);
  const std::size_t variables = random.size_between(0, 4);
  for (std::size_t i = 0; i < variables; ++i) {
    const std::string name = "KERV_GENERATED_" + random.bytes(1, 3, "ABC");
    run.env.emplace_back(drawn_spelling(random, name),
                         drawn_text(random, random.chance(0.1) ? 2000 : 40));
  }
  if (random.chance(0.3)) run.input = random.bytes(0, 300);
  const std::vector<Answer> ends = drawn_ends();
  run.answer = random.pick(ends);
  const std::size_t writes = random.size_between(0, 4);
  for (std::size_t i = 0; i < writes; ++i) {
    run.answer.writes.push_back(
        {random.chance(0.5) ? Stream::out : Stream::err, random.bytes(0, 60)});
  }
  if (random.chance(0.2)) run.place.directory = std::nullopt;
  return run;
}

void run_drawn(const RecordedRun& run) { require_recorded(run); }

bool begins_with_poll(const RecordedRun& run) {
  return !run.args.empty() && run.args.front() == "poll";
}

}  // namespace

bool smaller_recorded_run(const RecordedRun& from, const harness::Offer<RecordedRun>& offer) {
  const auto changed = [&from, &offer](auto change) {
    RecordedRun candidate = from;
    change(candidate);
    return !begins_with_poll(candidate) && offer(std::move(candidate));
  };
  const auto non_empty = [](const auto& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const auto& text) { return !text.empty(); });
  };
  // Whole parts first, each one try: without variables, without the copy's writes and with a
  // plain end, without standard input, every argument empty.
  if (!from.env.empty() && changed([](RecordedRun& c) { c.env.clear(); })) return true;
  if ((!from.answer.writes.empty() || from.answer.status != 0 || from.answer.signal) &&
      changed([](RecordedRun& c) { c.answer = {}; })) {
    return true;
  }
  if (!from.input.empty() && changed([](RecordedRun& c) { c.input.clear(); })) return true;
  if (non_empty(from.args) && changed([](RecordedRun& c) {
        for (std::string& arg : c.args) arg.clear();
      })) {
    return true;
  }
  // Then piece by piece.
  using Setting = std::pair<std::string, std::string>;
  const harness::CandidateLister<std::string> text = &smaller_text;
  const harness::CandidateLister<Setting> value = [](const Setting& setting,
                                                     const harness::Offer<Setting>& offer_setting) {
    return smaller_text(setting.second, [&](std::string&& shorter) {
      return offer_setting({setting.first, std::move(shorter)});
    });
  };
  const harness::CandidateLister<Write> write = [](const Write& w,
                                                   const harness::Offer<Write>& offer_write) {
    return harness::smaller_bytes(w.bytes, [&](std::string&& shorter) {
      return offer_write({w.stream, std::move(shorter)});
    });
  };
  return harness::smaller_sequence<std::string>(
             from.args,
             [&](std::vector<std::string>&& args) {
               return changed([&](RecordedRun& c) { c.args = std::move(args); });
             },
             text) ||
         harness::smaller_sequence<Setting>(
             from.env,
             [&](std::vector<Setting>&& env) {
               return changed([&](RecordedRun& c) { c.env = std::move(env); });
             },
             value) ||
         harness::smaller_bytes(
             from.input,
             [&](std::string&& input) {
               return changed([&](RecordedRun& c) { c.input = std::move(input); });
             }) ||
         harness::smaller_sequence<Write>(
             from.answer.writes,
             [&](std::vector<Write>&& writes) {
               return changed([&](RecordedRun& c) { c.answer.writes = std::move(writes); });
             },
             write) ||
         ((from.answer.status != 0 || from.answer.signal) &&
          changed([](RecordedRun& c) { c.answer = {.writes = std::move(c.answer.writes)}; }));
}

const GeneratedCases<RecordedRun>& generated_recorded_runs() {
  static const GeneratedCases<RecordedRun> cases({.name = "recorded",
                                                  .count = GENERATED_RECORDED_RUNS,
                                                  .draw = &draw_recorded_run,
                                                  .run = &run_drawn,
                                                  .smaller = &smaller_recorded_run,
                                                  .shrink_tries = GENERATED_SHRINK_TRIES});
  return cases;
}

std::vector<harness::Entry> recorded_entries() {
  std::vector<harness::Entry> entries =
      entries_of<RecordedCase, &run_recorded_case>(recorded_cases());
  for (const harness::Entry& generated : generated_recorded_runs().entries()) {
    entries.push_back(generated);
  }
  return entries;
}

}  // namespace contract
