#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "contract/families.h"
#include "contract/recorded_run.h"
#include "harness/case_random.h"
#include "harness/shrink.h"

// The recorded family's cases: what crosses the handoff, seen byte for byte by the recorder, for
// the family and for the rows that prove it.
namespace contract {

struct RecordedCase {
  std::string name;
  RecordedRun run{};
  std::source_location where = std::source_location::current();
};

// What the recorder answers unless a case says otherwise: one line on standard output.
Answer plain_answer();

// The cases that only this system has (recorded_cases-posix.cpp, -windows.cpp).
std::vector<RecordedCase> platform_recorded_cases();

// Every case, in the family's order.
const std::vector<RecordedCase>& recorded_cases();

// The case of that name ("contract::recorded::NAME"); a logic_error when there is none.
const RecordedCase& recorded_case(std::string_view name);

// The generated cases beside the written ones, "contract::recorded::generated_NNN": command lines,
// environments and standard inputs drawn across the same widths and contents (and the copy's end
// and streams), each forwarded to the recorder as a written case is.
const GeneratedCases<RecordedRun>& generated_recorded_runs();

// The smaller forms of a run that a failed generated case is shrunk through, the most promising
// first: fewer arguments, variables and writes, each text shorter and simpler, standard input
// shorter, the copy's end a plain exit 0. None begins with the poll command, which is relayed, not
// forwarded.
bool smaller_recorded_run(const RecordedRun& from, const harness::Offer<RecordedRun>& offer);

// What only this system's generated cases draw (recorded_cases-posix.cpp, -windows.cpp): a text as
// this system's arguments and variables hold it (bytes but NUL on POSIX systems; UTF-16 units,
// unpaired surrogates among them, on Windows, as base::to_wtf8 keeps them), at most `most` bytes;
// its smaller forms, each a text of the same kind; a variable's name as this system may spell it
// (its letters in any case on Windows, whose names ignore it); how many cases there are, how many
// tries shrink one, and how much text a command line's arguments hold at the most.
std::string drawn_text(harness::CaseRandom& random, std::size_t most);
bool smaller_text(const std::string& text, const harness::Offer<std::string>& offer);
std::string drawn_spelling(harness::CaseRandom& random, std::string_view name);
extern const std::size_t GENERATED_RECORDED_RUNS;
extern const std::size_t GENERATED_SHRINK_TRIES;
extern const std::size_t DRAWN_ARGUMENTS_AT_MOST_BYTES;
// The ends a generated case's copy draws from.
std::vector<Answer> drawn_ends();

}  // namespace contract
