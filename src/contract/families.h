#pragma once

#include <source_location>
#include <string_view>
#include <vector>

#include "harness/harness.h"

// The families of contract checks, each made from its own table of cases.
namespace contract {

// A family's entries: one per case, named and placed by the case (its `name` and `where`), each
// run by Body with its case. The cases outlive the entries.
template <class Case, void (*Body)(const Case&)>
std::vector<harness::Entry> entries_of(const std::vector<Case>& cases) {
  std::vector<harness::Entry> entries;
  entries.reserve(cases.size());
  for (const Case& c : cases) {
    harness::Entry entry =
        harness::row_entry<Case, Body>(c, c.name, c.where.file_name(), c.where.line());
    entry.start_col = c.where.column();
    entry.end_col = c.where.column();
    entries.push_back(entry);
  }
  return entries;
}

// The handoff library's two operations in this process: the same-file rule and the manifest rule
// with the JSON reading it rests on, the oracle that the tool's cases are judged by.
std::vector<harness::Entry> library_entries();
// The manifest rule as the tool applies it.
std::vector<harness::Entry> manifest_entries();
// The forwarded run is the run: arguments, environment, exit code and streams.
std::vector<harness::Entry> forwarding_entries();
// Install paths of every form, and the tool's own directory named another way.
std::vector<harness::Entry> install_path_entries();
// What crosses the handoff, as the recorder copy received it, and its every end and stream.
std::vector<harness::Entry> recorded_entries();

}  // namespace contract
