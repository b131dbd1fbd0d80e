/*
 * Starts kerv in surroundings laid out for one case and checks that the recorder received that run
 * unchanged and that the run's outcome is the recorder's answer. require_recorded drives it: it
 * builds the folders, the answer file and the manifest, works out the expected arguments and
 * environment, runs the command and reads the record back. recorded_difference then compares the
 * two sides and returns the first mismatch, worded by the functions that name one kind of
 * difference each. Those texts still hold real paths, which require_recorded replaces by symbols
 * before it fails the case.
 */
#include "contract/recorded_run.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <source_location>
#include <system_error>

#include "base/child_environment.h"
#include "base/file_text.h"
#include "base/path_text.h"
#include "base/text.h"
#include "contract/case_text.h"
#include "contract/forwarded_run.h"
#include "harness/check.h"
#include "recorder/protocol.h"
#include "support/fixtures.h"

namespace contract {

namespace {

namespace fs = std::filesystem;

// Counted in raw bytes, before escaping, so a shown text may be longer: 100 line feeds come out as
// 200 characters between the quotes. pair_of and bytes_shown must share this limit, or a pair
// taken for short would still be shown by size.
constexpr std::size_t MAX_SHOWN_BYTES = 100;
constexpr std::string_view GUARD = "QEL_TRAMPOLINE_GUARD";

// The braces mark where the digits end, which matters as they are not padded: the byte 0x01 before
// the letter A gives \x{1}A. Eight digits and the NUL of a 32-bit value fit the buffer.
void append_code(std::string& out, std::string_view form, unsigned code) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%X", code);
  out += form;
  out += "{";
  out += digits;
  out += "}";
}

// Two texts as a message sets them side by side: each shown whole when both are short, else each
// by its size, and how far they are alike.
struct Pair {
  std::string left;
  std::string right;
  // Empty when both texts are shown whole; else a clause that starts with its own comma, so
  // callers append it as it is.
  std::string alike;
};

// One long text is enough to show both by size. The mismatch stops at the end of the shorter one,
// so 300 bytes against their own first 200 give "300 bytes", "200 bytes" and ", the first 200
// alike".
Pair pair_of(std::string_view left, std::string_view right) {
  if (left.size() <= MAX_SHOWN_BYTES && right.size() <= MAX_SHOWN_BYTES) {
    return {bytes_shown(left), bytes_shown(right), ""};
  }
  const auto parted = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
  const auto same = static_cast<std::size_t>(parted.first - left.begin());
  return {std::to_string(left.size()) + " bytes", std::to_string(right.size()) + " bytes",
          ", the first " + std::to_string(same) + " alike"};
}

std::string entry_shown(std::string_view entry) {
  // The search skips the first character because Windows keeps entries whose names begin with '=':
  // in "=C:=C:\x" the name ends at the second '=', and only the value C:\x is quoted and escaped.
  // An entry without a further '=' is quoted whole.
  const std::size_t equals = entry.find('=', 1);
  if (equals == std::string_view::npos) return bytes_shown(entry);
  return std::string(entry.substr(0, equals + 1)) + bytes_shown(entry.substr(equals + 1));
}

std::string listed(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text += ", ";
    text += entry_shown(entry);
  }
  return text;
}

// The entries of `from` that `less` lacks, counted as a multiset, in `from`'s order.
std::vector<std::string> beyond(const std::vector<std::string>& from,
                                const std::vector<std::string>& less) {
  // Each match uses up one count, so a variable delivered twice but expected once is still
  // reported: {A=1, A=1, B=2} beyond {A=1} is {A=1, B=2}. The keys are views into the strings of
  // `less`, which must stay unchanged while the map is in use.
  std::map<std::string_view, std::size_t> left;
  for (const std::string& entry : less) ++left[entry];
  std::vector<std::string> extra;
  for (const std::string& entry : from) {
    auto found = left.find(entry);
    if (found != left.end() && found->second > 0) {
      --found->second;
    } else {
      extra.push_back(entry);
    }
  }
  return extra;
}

bool of_names(const std::string& entry, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&entry](const std::string& name) {
    return base::names_variable(entry, name);
  });
}

// recorded_difference compares this text with answer_end's, so both must word an end alike and let
// a signal win over a status. The cast turns a negative code into the unsigned status that a case
// states: -1 becomes 0xFFFFFFFF.
std::string run_end(const support::RunResult& result) {
  if (result.signal) return signal_named(*result.signal);
  return exit_named(static_cast<std::uint32_t>(result.code));
}

std::string outcome_text(const support::RunResult& result) {
  return run_end(result) + ", stdout " + bytes_shown(result.stdout_bytes) + ", stderr " +
         bytes_shown(result.stderr_bytes);
}

// How a run parted from what the recorder received and answered, its paths not yet named by their
// symbols, and where that was seen: each kind of difference in a place of its own, so that a
// generated case is shrunk to a smaller one that parts the same way.
struct Difference {
  std::string text;
  // The default is evaluated where each Difference{...} is written, which gives every return below
  // its own line. Building them in one shared helper would give all kinds of difference the same
  // place.
  std::source_location where = std::source_location::current();
};

// The first difference; nothing when alike.
std::optional<Difference> recorded_difference(
    const RecordedRun& run, const std::vector<std::string>& given, const support::RunResult& result,
    const std::optional<Received>& received, const std::vector<std::string>& environment,
    const std::vector<std::string>& own_names, const fs::path& directory) {
  // The order matters, as only the first difference is told: a run that was cut off or left no
  // record has nothing sound to compare, so these two come before the contents.
  if (result.timed_out) {
    return Difference{"did not end within " + std::to_string(RECORDED_RUN_LIMIT.count()) +
                      " s; it gave " + outcome_text(result)};
  }
  if (!received) return Difference{left_no_record(outcome_text(result))};
  // The first entry of argv is the program's own name, not an argument of the run. The offset of 0
  // keeps the iterator within an empty argv.
  const std::vector<std::string> args(received->argv.begin() + (received->argv.empty() ? 0 : 1),
                                      received->argv.end());
  if (received->argv.empty() || args != given) return Difference{arguments_parted(args, given)};
  // Compared both ways and without regard to order; an entry with a changed value appears in both
  // lists, with the old value in one and the new in the other.
  const std::vector<std::string> lacking = beyond(environment, received->environment);
  const std::vector<std::string> holding = beyond(received->environment, environment);
  if (!lacking.empty() || !holding.empty()) {
    // The full lists go to the check's output only, since the message leaves out the values of
    // inherited variables.
    harness::check_output("the copy's environment lacks: " + listed(lacking) +
                          "\nthe copy's environment holds beyond the run's: " + listed(holding) +
                          "\n");
    return Difference{environment_parted(received->environment, environment, own_names)};
  }
  const std::string directory_text = base::path_text(directory);
  std::error_code error;
  // Differing texts may still name one folder, for instance through a symbolic link, so the file
  // system decides then. With the error argument, equivalent returns false instead of throwing,
  // and a folder that cannot be looked up counts as another one.
  if (received->directory != directory_text) {
    const auto got = base::path_from_text(received->directory);
    if (!got || !fs::equivalent(*got, directory, error)) {
      return Difference{directory_parted(received->directory, directory_text)};
    }
  }
  // Asked before the contents, because a read that failed midway would otherwise be told as input
  // that merely differs.
  if (received->input_error) return Difference{input_failed(*received->input_error)};
  if (received->input != run.input) return Difference{input_parted(received->input, run.input)};
  // The marker line is the trampoline's, not the copy's, so it is taken off before stderr is
  // compared with the answer. Its absence is a difference in itself.
  const std::optional<std::string> err = without_marker_line(result.stderr_bytes);
  if (!err) {
    return Difference{"printed no trampoline marker line; stderr " +
                      bytes_shown(result.stderr_bytes)};
  }
  if (run_end(result) != answer_end(run.answer)) {
    return Difference{end_parted(run_end(result), answer_end(run.answer))};
  }
  if (const std::string out = written(run.answer, Stream::out); result.stdout_bytes != out) {
    return Difference{stream_parted(Stream::out, result.stdout_bytes, out)};
  }
  if (const std::string answered = written(run.answer, Stream::err); *err != answered) {
    return Difference{stream_parted(Stream::err, *err, answered)};
  }
  return std::nullopt;
}

fs::path made_folder(const fs::path& scratch, const std::string& name) {
  // Joining "a" and "b" and taking the character between them gives this system's separator. The
  // whole is joined as text and converted once by base::path_from_text, because a narrow string
  // given to fs::path on Windows would be read in the ANSI code page. A name may hold separators
  // itself; create_directories then makes each level.
  const auto path = base::path_from_text(base::path_text(scratch) +
                                         base::path_text(fs::path("a") / "b").substr(1, 1) + name);
  // The dereferences below count on harness::fail not returning.
  if (!path) harness::fail("the case cannot be built: " + name + " names no folder here");
  std::error_code error;
  fs::create_directories(*path, error);
  if (error) harness::fail("the case cannot be built: " + harness::describe(error));
  return *path;
}

// Control characters, and the noncharacters that a JUnit report (XML) cannot hold: escaped, so
// that every report shows the same message.
bool unseen(char32_t code) {
  // The last test finds the final two code points of every plane: 0x1FFFE and 0x1FFFF both give
  // 0xFFFE under the mask.
  return code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0xFDD0 && code <= 0xFDEF) ||
         (code & 0xFFFE) == 0xFFFE;
}

}  // namespace

// Quotes and backslashes are escaped too, so that an escape in the message cannot be mistaken for
// the same characters in the text: the byte 0xFF shows as \x{FF}, while those six characters typed
// out show as \\x{FF}. Beyond the limit only the size is given, so 101 bytes read "(101 bytes)".
std::string bytes_shown(std::string_view bytes) {
  if (bytes.size() > MAX_SHOWN_BYTES) return "(" + std::to_string(bytes.size()) + " bytes)";
  std::string out = "\"";
  while (!bytes.empty()) {
    const base::Utf8Sequence sequence = base::next_utf8(bytes);
    if (!sequence.valid) {
      // An invalid sequence has no code point to show, so its bytes are written out one by one.
      for (std::size_t i = 0; i < sequence.length; ++i) {
        append_code(out, "\\x", static_cast<unsigned char>(bytes[i]));
      }
    } else if (sequence.code_point == '"') {
      out += "\\\"";
    } else if (sequence.code_point == '\\') {
      out += "\\\\";
    } else if (sequence.code_point == '\n') {
      out += "\\n";
    } else if (sequence.code_point == '\r') {
      out += "\\r";
    } else if (sequence.code_point == '\t') {
      out += "\\t";
    } else if (sequence.code_point == 0) {
      out += "\\0";
    } else if (unseen(sequence.code_point)) {
      append_code(out, "\\u", static_cast<unsigned>(sequence.code_point));
    } else {
      out += bytes.substr(0, sequence.length);
    }
    // Valid or not, the whole sequence is consumed; the loop ends only if each has a length of at
    // least one.
    bytes.remove_prefix(sequence.length);
  }
  return out + "\"";
}

// Positions are told from 1. Received {a, c} for given {a, b} reads: gave the copy its 2
// arguments, but #2: "c" where the run's is "b". When one list is the start of the other, the
// first position past the shorter one is named.
std::string arguments_parted(const std::vector<std::string>& received,
                             const std::vector<std::string>& given) {
  const auto parted = std::mismatch(received.begin(), received.end(), given.begin(), given.end());
  const auto at = static_cast<std::size_t>(parted.first - received.begin());
  std::string text = received.size() == given.size()
                         ? "gave the copy its " + std::to_string(given.size()) + " arguments, but #"
                         : "gave the copy " + std::to_string(received.size()) +
                               " arguments where it was given " + std::to_string(given.size()) +
                               "; the first to differ is #";
  text += std::to_string(at + 1) + ": ";
  // Both ends must be ruled out before pair_of, which reads the element at that position from both
  // lists.
  if (at >= received.size()) return text + "none where the run's is " + bytes_shown(given[at]);
  if (at >= given.size()) return text + bytes_shown(received[at]) + " where the run has none";
  const Pair pair = pair_of(received[at], given[at]);
  return text + pair.left + " where the run's is " + pair.right + pair.alike;
}

std::string environment_parted(const std::vector<std::string>& received,
                               const std::vector<std::string>& expected,
                               const std::vector<std::string>& own_names) {
  const std::vector<std::string> lacking = beyond(expected, received);
  const std::vector<std::string> holding = beyond(received, expected);
  std::vector<std::string> own_lacking;
  std::vector<std::string> own_holding;
  // The differences are split by name: those of variables the run set, or of the guard, are told
  // with their values, the rest only in general words.
  std::copy_if(lacking.begin(), lacking.end(), std::back_inserter(own_lacking),
               [&own_names](const std::string& entry) { return of_names(entry, own_names); });
  std::copy_if(holding.begin(), holding.end(), std::back_inserter(own_holding),
               [&own_names](const std::string& entry) { return of_names(entry, own_names); });
  std::string text =
      "gave the copy another environment than its own with " + std::string(GUARD) + "=1";
  // Once an own variable differs, inherited ones that differ as well go unmentioned here.
  if (!own_lacking.empty() || !own_holding.empty()) {
    if (!own_lacking.empty()) text += "; the copy's lacks " + listed(own_lacking);
    if (!own_holding.empty()) text += "; the copy's holds " + listed(own_holding);
    return text;
  }
  // Only inherited variables differ, which depend on where the check runs: the message says so,
  // and the check's output lists them (see require_recorded).
  if (!lacking.empty()) text += "; the copy's lacks variables that the run inherited";
  if (!holding.empty()) text += "; the copy's holds variables that the run had not";
  return text;
}

std::string directory_parted(std::string_view received, std::string_view given) {
  return "started the copy in " + bytes_shown(received) + " where it ran in " + bytes_shown(given);
}

std::string input_parted(std::string_view received, std::string_view given) {
  const Pair pair = pair_of(received, given);
  return "gave the copy " + pair.left + " on standard input where it was given " + pair.right +
         pair.alike;
}

std::string input_failed(std::string_view reason) {
  return "gave the copy a standard input that it could not read: " + std::string(reason);
}

std::string end_parted(std::string_view run_end_text, std::string_view answer_end_text) {
  return "ended with " + std::string(run_end_text) + " where the copy ended with " +
         std::string(answer_end_text);
}

// For stderr, `run` is expected with the marker line already taken off, as the wording says.
std::string stream_parted(Stream stream, std::string_view run, std::string_view answered) {
  const Pair pair = pair_of(run, answered);
  return std::string(stream == Stream::out ? "wrote stdout "
                                           : "wrote stderr, less the marker line, ") +
         pair.left + " where the copy wrote " + pair.right + pair.alike;
}

std::string left_no_record(std::string_view run_outcome) {
  return "never had the copy record what it received (it was not started, or could not run); "
         "the run gave " +
         std::string(run_outcome);
}

// Small statuses read best in decimal, crash statuses in hexadecimal: 65535 gives "exit 65535" and
// 65536 gives "exit 0x00010000". Different statuses must give different texts, since ends are
// compared by them.
std::string exit_named(std::uint32_t status) {
  if (status <= 0xFFFF) return "exit " + std::to_string(status);
  char digits[16];
  std::snprintf(digits, sizeof digits, "0x%08X", static_cast<unsigned>(status));
  return "exit " + std::string(digits);
}

std::string signal_named(int signal) { return "death by signal " + std::to_string(signal); }

std::string answer_end(const Answer& answer) {
  return answer.signal ? signal_named(*answer.signal) : exit_named(answer.status);
}

// Uses only the case's contents and symbols, no real path, so the text is the same wherever the
// check runs. The symbols must match those that require_recorded gives the folders.
std::string recorded_built(const RecordedRun& run) {
  std::string text;
  for (const auto& [name, value] : run.env) text += name + "=" + bytes_shown(value) + " ";
  text += "kerv [";
  for (std::size_t i = 0; i < run.args.size(); ++i) {
    text += (i > 0 ? ", " : "") + bytes_shown(run.args[i]);
  }
  if (run.widest_command_line) {
    text += std::string(run.args.empty() ? "" : ", ") + "the widest command line here";
  }
  text += "]";
  if (!run.input.empty()) text += " < " + std::to_string(run.input.size()) + " bytes";
  text += run.place.directory ? ", in <work dir>" : ", in the check program's directory";
  if (run.place.kerv_folder) text += ", the running kerv in <kerv dir>";
  if (run.place.home_folder) text += ", the home in <home dir>";
  return text + ", the recorder as the kerv.exe of <copy dir>, which the manifest of <home> names";
}

void require_recorded(const RecordedRun& run) {
  const fs::path recorder = recorder_program();
  std::error_code error;
  if (recorder.empty() || !fs::is_regular_file(recorder, error)) {
    harness::fail("the recorder " + base::path_text(recorder) +
                  " is missing: the contract checks that hand a run to it need it");
  }
  const support::TempDir scratch = support::TempDir::create_or_fail();
  const std::optional<fs::path> home_dir =
      run.place.home_folder ? std::optional(made_folder(scratch.path(), *run.place.home_folder))
                            : std::nullopt;
  const support::FixtureHome home = home_dir ? support::setup_home_in(*home_dir, std::nullopt)
                                             : support::setup_home(std::nullopt);
  // The recorder takes the place of the installed kerv: it is copied under that name, with its
  // answer file beside it, and the manifest points to the folder. All three must be in place
  // before the command runs, and the record is read from the same folder afterwards.
  const support::TempDir install_dir = support::TempDir::create_or_fail();
  support::copy_program(recorder, install_dir.path() / "kerv.exe");
  support::write_file_or_fail(install_dir.path() / RECORDER_ANSWER_FILE, answer_text(run.answer));
  support::write_file_or_fail(home.path() / ".revuzar" / "plugins" / "installed_plugins.json",
                              support::manifest_pointing_to(install_dir.path()));
  fs::path kerv = support::kerv_exe_path();
  Symbols symbols;
  symbols.name(home.path(), "<home>");
  symbols.name(install_dir.path(), "<copy dir>");
  if (run.place.kerv_folder) {
    const fs::path folder = made_folder(scratch.path(), *run.place.kerv_folder);
    kerv = support::copy_cli_to(folder);
    symbols.name(folder, "<kerv dir>");
  }
  if (home_dir) symbols.name(*home_dir, "<home dir>");
  // Without a folder of its own the run starts in this program's directory, so that is what the
  // copy must report; a case's folder replaces it below.
  fs::path directory = fs::current_path(error);
  // Named only where the run is there, and never a root, whose text is in every path.
  if (!run.place.directory && directory.has_relative_path()) {
    symbols.name(directory, "<the check program's directory>");
  }
  if (run.place.directory) {
    directory = made_folder(scratch.path(), *run.place.directory);
    symbols.name(directory, "<work dir>");
  }
  symbols.name(scratch.path(), "<scratch>");

  std::vector<std::string> args = run.args;
  if (run.widest_command_line) {
    // Needs the final path of kerv, which may have been copied above, and that of the copy, since
    // the line must fit for both programs. The result joins args, so these arguments are compared
    // like the written ones.
    for (std::string& wide : widest_arguments(kerv, install_dir.path() / "kerv.exe")) {
      args.push_back(std::move(wide));
    }
  }
  support::CliCommand command = command_in(home.path(), kerv);
  for (const auto& [name, value] : run.env) command.env(name, value);
  for (const std::string& arg : args) command.arg(arg);
  if (run.place.directory) command.directory(directory);
  command.input(run.input).timeout(RECORDED_RUN_LIMIT);
  // Taken from the command's settings rather than run.env, so that any made by command_in count as
  // the run's own too.
  std::vector<std::string> own_names{std::string(GUARD)};
  for (const auto& setting : command.settings()) own_names.push_back(setting.first);
  // The guard is applied last, over the settings, because a case may have set it to another value
  // and the copy must still see 1.
  const std::vector<std::string> environment =
      base::with_settings(base::child_environment(command.settings()), {{std::string(GUARD), "1"}});

  const support::RunOutput output = command.output();
  if (!output) harness::expect(output.error, "failed to run the forwarding kerv");
  // A record file that cannot be read leaves `received` empty, which recorded_difference tells as
  // a copy that never recorded.
  const auto record = base::read_text(install_dir.path() / RECORDER_RECORD_FILE);
  const std::optional<Received> received =
      record ? parse_record(*record) : std::optional<Received>{};
  // Passes args, not run.args, as only args holds the widest arguments. The failure is reported at
  // the place of the difference, not at this line.
  if (const auto difference = recorded_difference(run, args, *output.result, received, environment,
                                                  own_names, directory)) {
    harness::fail(recorded_built(run) + ": the forwarded run " + symbols.apply(difference->text),
                  difference->where);
  }
}

}  // namespace contract
