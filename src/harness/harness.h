#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The check harness: takes a registry of named checks, selects and lists them from its own command
// line, runs the selected ones on worker threads, reports each as passed, failed or ignored, and
// gives the exit status (0 when none failed, 101 otherwise).
namespace harness {

// The seed that a run's generated cases are drawn from when --seed names none: fixed, so that a
// verdict is reproducible.
inline constexpr std::uint64_t DEFAULT_SEED = 1;

// Whether a check passes by failing. Every check of this project passes by returning.
enum class ShouldPanic { no };

enum class CheckKind { unit, integration };

// A check body: passes by returning, fails by throwing CheckFailure (see check.h). Any other
// exception also fails the check, with its what().
using RunFn = void (*)();
// A body that serves every row of a table of cases, given the row of the entry it runs for.
using RowRunFn = void (*)(const void* row);

// One registry record, built at compile time and never changed.
struct Entry {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  // Where the check is defined: the line and the first and last column of its name. Only shown.
  std::string_view source_path;
  std::size_t start_line = 0;
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  ShouldPanic should_panic = ShouldPanic::no;
  CheckKind kind = CheckKind::integration;
  // The check calls a library inside this program instead of running the subject (the program
  // that Subject names); the reports say which a check does.
  bool in_process = false;
  RunFn run = nullptr;
  // Instead of run: the body of a table's rows, and this entry's row (see row_entry).
  RowRunFn run_row = nullptr;
  const void* row = nullptr;
};

// An entry for one row of a table whose cases one body runs: the body is given that row. The row
// outlives the entry, and so does the name, which the row usually holds.
template <class Row, void (*Body)(const Row&)>
Entry row_entry(const Row& row, std::string_view name, std::string_view source_path,
                std::size_t line) {
  Entry entry;
  entry.name = name;
  entry.source_path = source_path;
  entry.start_line = line;
  entry.end_line = line;
  entry.run_row = [](const void* bound) { Body(*static_cast<const Row*>(bound)); };
  entry.row = &row;
  return entry;
}

// The program that a check program's checks run, when it has one: the file it is by default and
// the option that names another. The harness settles which before any check starts, refuses an
// option that does not name a runnable file of that name, and names the file in every report.
struct Subject {
  // The option (--NAME PATH), the json field and the JUnit property that carry the path.
  std::string_view name;
  // The file name that a path given by the option must have.
  std::string_view file_name;
  // The option's help text.
  std::string_view help;
  // The path to run when the option is not given; a run (not a listing) refuses it as it refuses
  // the option's when it is no runnable file of that name, naming it. Empty when the program
  // cannot tell where its default is (it lies beside the program, whose own path the system does
  // not give): a run is refused, saying so.
  std::string (*default_path)() = nullptr;
  // Takes the absolute path to run (UTF-8 on Windows), once, before any check starts; not called
  // when the checks are only listed. It may be bound to the registry's owner.
  std::function<void(std::string path)> use{};
  // What the checks check of it, as the first line of --help says it ("how a kerv.exe hands its
  // run over to a newer copy of itself"); only the program's own subject's is shown.
  std::string_view checked{};
  // The prefix of the environment variables that set, per machine, what a command line would:
  // PREFIX + NAME upper-cased names the subject (as its option does, but for a registry run
  // instead of the checks, whose subject is another), PREFIX + "TEST_THREADS" the checks run at
  // once. An option given wins. None when empty.
  std::string_view environment_prefix{};
};

// A registry that a flag of the command line (--FLAG) brings in, beside the program's own.
//   instead: its entries run in place of the program's own, as the rows of a self-test do, whose
//     entries run the program itself. The subject option then names `subject` (same name and file
//     name as the main subject, another default and use), and a default that cannot be run is
//     refused before anything runs, since every entry needs it; listing needs nothing. Its flag
//     excludes every other registry's.
//   beside: its entries run after the program's own, against the same subject: more checks that
//     a run takes only when asked.
struct FlaggedRegistry {
  enum class Use { instead, beside };
  std::string_view flag{};
  std::string_view help{};
  std::span<const Entry* const> entries{};
  Use use = Use::instead;
  // Only for `instead`:
  const Subject* subject = nullptr;
  // What the default is, for the refusal ("the faulty kerv.exe").
  std::string_view default_description{};
  // What its entries are called where the summary counts those an interrupt left not run
  // ("interrupted: 3 rows not run"); "checks" when empty.
  std::string_view entries_noun{};
  // A line that text reports print after their summary, told which entries ran (an interrupt
  // left the others not run) and which of them passed, and bound to the registry's owner, who
  // keeps their records; none when empty.
  std::function<std::string(std::span<const Entry* const> selected,
                            std::span<const Entry* const> passed)>
      summary_line{};
};

// Runs the harness over `registry` with the command-line arguments `args` (program name excluded),
// writing the report to `out` and command-line errors to `err`. Returns the exit status: 0 when no
// check failed, 101 when one failed or the command line was invalid. Installs no signal handlers.
// With a `subject`, the command line also takes its option; with `flagged` registries, their flags.
int run(std::span<const Entry* const> registry, std::span<const std::string> args,
        std::ostream& out, std::ostream& err, const Subject* subject = nullptr,
        std::span<const FlaggedRegistry* const> flagged = {});

// Whether nothing that this program's runs start outlives the program, once its entry
// (test_main_static) has set that up: on Linux it is then the parent of last resort of what the
// runs leave (a child subreaper), where the system lets it (user-mode emulation does not), and ends
// it; on Windows a run's job holds all it starts.
bool adopts_orphans() noexcept;

// The program entry for a statically built registry whose checks run `subject`: reads the command
// line, runs, and on failure ends the process with status 101 itself. An interrupt (SIGINT, SIGTERM
// and SIGHUP; on Windows Ctrl-C, Ctrl-Break and the closing of the console) cancels every running
// check (their tool runs are killed and their fixtures removed; a repeated interrupt does not cut
// that short), the summary is printed, and the process then ends as the interrupt would have ended
// it (by that signal; on Windows with STATUS_CONTROL_C_EXIT). Ctrl-Z (SIGTSTP) stops the tool runs
// along with the harness, and time spent stopped counts against no limit; Windows has no such stop.
// On Windows the arguments are read as the UTF-16 command line, so that no character of them is
// lost.
void test_main_static(const Entry* const* registry, std::size_t count, const Subject& subject,
                      int argc, char** argv, std::span<const FlaggedRegistry* const> flagged = {});

}  // namespace harness
