/*
 * Pins down the two pure functions behind a handoff: one sorts a command line into poll or other,
 * and the second turns that kind, the environment flags and a pending target into an action. Both
 * tests walk a table and put the row's name in the trace, so a failure tells which case broke. The
 * flags come straight from the row, so the real environment of the test run has no influence.
 */
#include "kerv/handoff/decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kerv {
namespace {

// The first argument alone counts and must match whole: {"send", "poll"} and {"polls"} are both
// other, and so is an empty command line.
TEST(HandoffDecisionTest, OnlyALeadingPollIsAPoll) {
  struct Row {
    std::vector<std::string> arguments;
    CommandKind expected;
  };
  const Row rows[] = {
      {{"poll", "x", "listen"}, CommandKind::poll},
      {{"poll"}, CommandKind::poll},
      {{}, CommandKind::other},
      {{"send", "poll"}, CommandKind::other},
      {{"--help", "poll"}, CommandKind::other},
      {{"polls"}, CommandKind::other},
  };
  for (const auto& row : rows) {
    // Calling front() on an empty vector is undefined, so the row without arguments needs a label
    // of its own.
    SCOPED_TRACE(row.arguments.empty() ? std::string{"(none)"} : row.arguments.front());
    EXPECT_EQ(command_kind(row.arguments), row.expected);
  }
}

TEST(HandoffDecisionTest, EveryEnvironmentCommandAndTarget) {
  using enum HandoffAction;
  struct Row {
    const char* label;
    bool child, wrapper, guard;
    CommandKind command;
    bool pending;
    HandoffAction expected;
  };
  constexpr auto POLL = CommandKind::poll;
  constexpr auto OTHER = CommandKind::other;
  // Rows with several flags set fix the order of the checks. A pending poll with child, wrapper
  // and guard all true gives bubble, because the child flag is tested before the wrapper flag and
  // the guard matters to other commands only.
  const Row rows[] = {
      // Nothing pending: nothing to hand over, whatever the environment says.
      {"other, none pending", false, false, false, OTHER, false, none},
      {"poll, none pending", false, false, false, POLL, false, none},
      {"child poll, none pending", true, false, true, POLL, false, none},
      {"wrapped poll, none pending", false, true, false, POLL, false, none},
      {"guarded other, none pending", false, false, true, OTHER, false, none},
      // Any other command is replaced, unless it was forwarded already.
      {"other", false, false, false, OTHER, true, trampoline},
      {"guarded other", false, false, true, OTHER, true, none},
      {"other as a handoff child", true, false, false, OTHER, true, trampoline},
      {"other under a wrapper", false, true, false, OTHER, true, trampoline},
      {"guarded other as a handoff child", true, true, true, OTHER, true, none},
      // A poll keeps its registration: it relays, or leaves the handoff to whoever started it.
      {"poll", false, false, false, POLL, true, relay},
      {"guarded poll", false, false, true, POLL, true, relay},
      {"child poll", true, false, true, POLL, true, bubble},
      {"wrapped poll", false, true, true, POLL, true, defer},
      {"child poll under a wrapper", true, true, true, POLL, true, bubble},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Filled by position, so the order must stay that of the members of HandoffFlags; swapped
    // flags would still compile.
    const HandoffFlags flags{row.child, row.wrapper, row.guard};
    EXPECT_EQ(decide_handoff(flags, row.command, row.pending), row.expected);
  }
}

}  // namespace
}  // namespace kerv
