#pragma once

#include <span>

// What the tool runs leave behind. A run's process tree is ended with the run, but a process that
// left the tree (a daemon in a session of its own) or whose parent was ended before it (the tools
// of a nested check program that had to be killed) would live on, re-parented to the system's
// first process. On Linux this process becomes their parent instead (a child subreaper), reaps
// those that end, and ends the rest when asked; on Windows nothing escapes the job of its run,
// which ends with the run, so there is nothing to do.
namespace harness::detail {

// From now on, the processes that the runs leave orphaned become this process's children. Call at
// the program's entry, before any run starts; without it the calls below do nothing, so that a
// process that did not ask (a unit test's) never waits for children it does not know.
void adopt_orphans() noexcept;

// Whether adopt_orphans took (on Linux the system may refuse: user-mode emulation does); on Windows
// always, as a run's job holds all it starts.
bool adopting_orphans() noexcept;

// Reaps the adopted orphans that have ended; ends none. The runs in flight are left alone.
void reap_orphans() noexcept;

// Ends every adopted orphan, and what each started, and reaps them; the processes of the runs in
// flight, and any orphan in one of their process groups, are left to their runs.
void end_orphans() noexcept;

// The platform's part, called with the process groups of the runs in flight held still.
void settle_orphans(std::span<const int> tracked_groups, bool end) noexcept;

}  // namespace harness::detail
