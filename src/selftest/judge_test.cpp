/*
 * Feeds judge() hand-built runs and compares the faults it returns, without starting any program.
 * json_report() writes a json stream that follows the check registry, letting named checks end
 * differently, and facts() joins it with an exit status and a JUnit text. The tests spoil parts of
 * such a run and look for faults by how they start, so the start of each expected wording is part
 * of what is tested. The last test holds the fault table against the registry.
 */
#include "selftest/judge.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "checks/registry.h"
#include "selftest/table.h"

namespace selftest {
namespace {

// Has to be a registered name: json_report() looks outcomes up by the registry's names, so an
// unregistered one would change nothing and leave a report in which no check fails.
constexpr std::string_view FORWARDS = "trampoline_forwards_to_new_binary";
// Goes both into the report's first line and into RunFacts::kerv, so the two agree unless a test
// changes one of them.
constexpr std::string_view KERV = "/opt/faulty/kerv.exe";
const std::string WHOLE_JUNIT = "<?xml version=\"1.0\"?>\n<testsuites>\n</testsuites>\n";

// The json report of a run in which each check ended as `ended` says ("ok" unless named; the
// ignored check "ignored"), with messages from `messages`, and a summary counting them.
std::string json_report(const std::map<std::string, std::string, std::less<>>& ended,
                        const std::map<std::string, std::string, std::less<>>& messages = {}) {
  const auto checks = checks::registry();
  std::string text =
      nlohmann::json{
          {"type", "suite"}, {"event", "started"}, {"test_count", checks.size()}, {"kerv", KERV}}
          .dump() +
      "\n";
  // Counted from the events really written, so the summary below agrees with them whatever the
  // caller put in `ended`.
  std::map<std::string, std::size_t> counts;
  for (const harness::Entry* entry : checks) {
    const std::string name(entry->name);
    text += nlohmann::json{{"type", "test"}, {"event", "started"}, {"name", name}}.dump() + "\n";
    std::string event = entry->ignore ? "ignored" : "ok";
    // An entry in `ended` also overrides the ignored state, which is how a test makes the ignored
    // check appear to have run.
    if (const auto got = ended.find(name); got != ended.end()) event = got->second;
    nlohmann::json result{{"type", "test"}, {"event", event}, {"name", name}};
    if (const auto got = messages.find(name); got != messages.end())
      result["message"] = got->second;
    text += result.dump() + "\n";
    ++counts[event];
  }
  // An event that never occurred reads as 0 here, because operator[] inserts a zero count for it.
  // One failed check is enough to turn the closing event into "failed".
  text += nlohmann::json{{"type", "suite"},
                         {"event", counts["failed"] > 0 ? "failed" : "ok"},
                         {"passed", counts["ok"]},
                         {"failed", counts["failed"]},
                         {"ignored", counts["ignored"]},
                         {"measured", 0},
                         {"filtered_out", 0},
                         {"exec_time", 1.5}}
              .dump() +
          "\n";
  return text;
}

// The defaults describe a run with nothing wrong besides what the caller passes: a closed JUnit
// document, the same kerv as in the report, and daemons_left still 0.
RunFacts facts(std::int32_t code, std::string json, std::string junit = WHOLE_JUNIT) {
  RunFacts run;
  run.code = code;
  run.json_report = std::move(json);
  run.junit_report = std::move(junit);
  run.kerv = std::string(KERV);
  return run;
}

// Whether one of the faults starts with `start`.
bool has_fault(const std::vector<std::string>& faults, const std::string& start) {
  return std::any_of(faults.begin(), faults.end(),
                     [&start](const std::string& fault) { return fault.starts_with(start); });
}

TEST(JudgeTest, EachWayARunMissesItsRowIsNamed) {
  const Row sound{NO_FAULT, {}};
  const Row caught{"trampoline_silent", {{std::string(FORWARDS), "expected marker"}}};
  const std::string forwards(FORWARDS);
  const std::string caught_json =
      json_report({{forwards, "failed"}}, {{forwards, "expected marker"}});
  // `count` is compared exactly and `fault` by its start, so a case also fails when judge()
  // reports more than the expected faults. With an empty `fault` the count is not looked at.
  struct Case {
    const char* what;
    const Row* row;
    RunFacts run;
    std::string fault;      // the start of the expected fault; empty when the row holds
    std::size_t count = 1;  // how many faults, the summary's counts included
  };
  // A single wrong outcome shows up several times. A check failing in the sound row gives 4
  // faults: the check itself, exit status 101 instead of 0, and the passed and failed counts each
  // off by one. The ignored check run gives 3, since exit status 0 is right and just the passed
  // and ignored counts shift.
  const Case cases[] = {
      {"a sound run of the sound row", &sound, facts(0, json_report({})), ""},
      {"the fault caught with its message", &caught, facts(101, caught_json), ""},
      {"the fault not caught", &caught, facts(0, json_report({})), forwards + ": not caught: ", 4},
      {"caught with another message", &caught,
       facts(101, json_report({{forwards, "failed"}}, {{forwards, "other"}})),
       forwards + ": failed with another message: "},
      {"another check failing too", &sound, facts(101, json_report({{forwards, "failed"}})),
       forwards + ": expected to pass, got failed", 4},
      {"the ignored check run", &sound,
       facts(0, json_report({{"chain_root_still_uses_stdio_relay", "ok"}})),
       "chain_root_still_uses_stdio_relay: expected ignored, got ok", 3},
      {"the wrong exit status", &caught, facts(0, caught_json), "exit status 0, expected 101"},
      {"a JUnit report cut short", &sound,
       facts(0, json_report({}), "<?xml version=\"1.0\"?>\n<testsuites>\n"), "JUnit report: "},
      {"no JUnit report", &sound, facts(0, json_report({}), ""), "JUnit report: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto faults = judge(*c.row, c.run, checks::registry(), true);
    if (c.fault.empty()) {
      EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    } else {
      EXPECT_EQ(faults.size(), c.count) << ::testing::PrintToString(faults);
      EXPECT_TRUE(has_fault(faults, c.fault)) << ::testing::PrintToString(faults);
    }
  }
}

TEST(JudgeTest, ReportsThatDisagreeWithTheRunAreNamed) {
  const Row sound{NO_FAULT, {}};
  std::string json = json_report({});
  // A check missing from the report, and the summary's counts then off by one.
  const std::string forwards_line = "\"name\":\"trampoline_forwards_to_new_binary\"";
  std::string without;
  std::istringstream lines(json);
  for (std::string line; std::getline(lines, line);) {
    // Drops both the started line and the result line of the check, as both carry its name. The
    // search text has no space after the colon because dump() without an indent writes none.
    if (line.find(forwards_line) == std::string::npos) without += line + "\n";
  }
  RunFacts run = facts(0, without);
  // The report still names KERV, so the run now claims to have checked another program than it was
  // told to.
  run.kerv = "/elsewhere/kerv.exe";
  const auto faults = judge(sound, run, checks::registry(), true);
  EXPECT_TRUE(has_fault(faults, "trampoline_forwards_to_new_binary: not reported"));
  EXPECT_TRUE(has_fault(faults, "the run checked '/opt/faulty/kerv.exe', not"));
  EXPECT_FALSE(has_fault(faults, "summary: ")) << "the summary agrees with the events it counts";

  // facts() leaves daemons_left at 0 and json_report() writes no output for a check, so a row that
  // expects a left daemon lacks both signs of it.
  const auto from_the_sound_kerv =
      judge(Row{"list_leaves_daemon", {}, true}, facts(0, json), checks::registry(), true);
  EXPECT_TRUE(has_fault(from_the_sound_kerv, "the double left no daemon"));
  EXPECT_TRUE(
      has_fault(from_the_sound_kerv,
                "handoff_none_when_manifest_missing_passes_through: its output names no leak"));
}

// Every check the table expects to fail is a check of the program, and every row's name is a
// fault the double knows (the double refuses an unknown one, which would fail every check).
TEST(TableTest, NamesOnlyChecksOfTheProgram) {
  const auto checks = checks::registry();
  for (const Row& row : table()) {
    SCOPED_TRACE(row.name);
    // Compares addresses, not contents: two rows sharing a name would fail here, since find_row()
    // can return just one of them for that name.
    EXPECT_EQ(find_row(row.name), &row);
    for (const auto& [check, message] : row.failures) {
      EXPECT_TRUE(std::any_of(checks.begin(), checks.end(), [&check](const harness::Entry* entry) {
        return entry->name == check;
      })) << check;
      EXPECT_FALSE(message.empty()) << check;
    }
  }
  EXPECT_EQ(find_row("no_such_row"), nullptr);
}

}  // namespace
}  // namespace selftest
