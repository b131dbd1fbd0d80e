/*
 * Reads a stream of libtest's json events back, one per line, and checks that it is well formed
 * and agrees with itself. A first pass matches each line against the shape of its event and
 * collects the names started and ended, the tally of outcomes and the last known event. What
 * follows the loop judges the stream as a whole, as a listing or as a run depending on its first
 * event. Broken rules are gathered as text in `faults`, so one reading can name several, beside
 * the counts, checks, seed and subject path it found.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/report_common.h"
#include "harness/report_readers.h"

namespace harness {

namespace {

// `number` takes whole and fractional values alike, `unsigned_number` whole ones from zero up, and
// `strings` an array holding nothing but strings.
enum class Field { string, number, unsigned_number, boolean, strings };

// A required field must be there with its kind; an optional one is checked when present.
struct EventShape {
  std::map<std::string, Field> required;
  std::map<std::string, Field> optional;
};

// libtest's json events, by "type/event": the fields a consumer reads, with their kinds. Any
// other field is allowed (consumers pass over it); any other kind of event is not.
const std::map<std::string, EventShape>& event_shapes() {
  using enum Field;
  // What the end of a check that ran may carry, passed or failed, and beside it `also`.
  const auto ended = [](std::pair<const std::string, Field> also) {
    return EventShape{{{"name", string}},
                      {{"exec_time", number},
                       {"stdout", string},
                       {"earlier_failures", strings},
                       std::move(also)}};
  };
  // Built at the first call and kept, so the iterators that callers hold stay valid.
  // "suite/failed" has no entry of its own: the reader looks it up as "suite/ok", which has the
  // same fields.
  static const std::map<std::string, EventShape> shapes{
      {"suite/started",
       {{{"test_count", unsigned_number}}, {{std::string(detail::SEED_NAME), string}}}},
      {"suite/ok",
       {{{"passed", unsigned_number},
         {"failed", unsigned_number},
         {"ignored", unsigned_number},
         {"measured", unsigned_number},
         {"filtered_out", unsigned_number},
         {"exec_time", number}},
        {}}},
      {"suite/discovery", {{}, {}}},
      {"suite/completed",
       {{{"tests", unsigned_number},
         {"benchmarks", unsigned_number},
         {"total", unsigned_number},
         {"ignored", unsigned_number}},
        {}}},
      {"test/started", {{{"name", string}}, {}}},
      {"test/ok", ended({"flaky", boolean})},
      {"test/failed", ended({"message", string})},
      {"test/ignored", {{{"name", string}}, {{"message", string}}}},
      {"test/timeout", {{{"name", string}}, {}}},
      {"test/discovered",
       {{{"name", string},
         {"ignore", boolean},
         {"ignore_message", string},
         {"source_path", string},
         {"start_line", unsigned_number},
         {"start_col", unsigned_number},
         {"end_line", unsigned_number},
         {"end_col", unsigned_number}},
        {}}},
  };
  return shapes;
}

bool has_kind(const nlohmann::json& value, Field kind) {
  switch (kind) {
    case Field::string:
      return value.is_string();
    case Field::number:
      return value.is_number();
    case Field::unsigned_number:
      // The signed test is for integers the library does not hold as unsigned. 3 passes; -3 and
      // 3.0 do not.
      return value.is_number_unsigned() ||
             (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    case Field::boolean:
      return value.is_boolean();
    case Field::strings:
      // An empty array passes too, as it holds no element of another type.
      return value.is_array() && std::all_of(value.begin(), value.end(),
                                             [](const nlohmann::json& v) { return v.is_string(); });
  }
  return false;
}

}  // namespace

ReadReport read_json_report(std::string_view stream, std::string_view subject_name) {
  using nlohmann::json;
  ReadReport report;
  std::vector<std::string>& faults = report.faults;
  std::vector<std::string> kinds;
  std::set<std::string> started;
  std::set<std::string> ended;
  std::map<std::string, std::size_t> results;
  std::size_t discovered = 0;
  std::size_t discovered_ignored = 0;
  json last;
  std::istringstream lines{std::string(stream)};
  std::size_t number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string at = "line " + std::to_string(number) + ": ";
    // With exceptions turned off, text that does not parse gives a discarded value, which is no
    // object, so the test below catches it. A blank line ends there as well.
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string() ||
        !event.contains("event") || !event["event"].is_string()) {
      faults.push_back(at + "not an event object: " + line.substr(0, 200));
      continue;
    }
    const std::string kind =
        event["type"].get<std::string>() + "/" + event["event"].get<std::string>();
    const auto shape = event_shapes().find(kind == "suite/failed" ? "suite/ok" : kind);
    if (shape == event_shapes().end()) {
      faults.push_back(at + "no such event in libtest's stream: " + kind);
      // An unknown event is left out of `kinds` and `last`, so it cannot pass for the start or the
      // end of the stream.
      continue;
    }
    bool well_typed = true;
    for (const auto& [field, type] : shape->second.required) {
      // Presence is tested first because `event` is const, and indexing a const object by a
      // missing key is undefined.
      if (!event.contains(field) || !has_kind(event[field], type)) {
        faults.push_back(at + kind + " without a well-typed " + field);
        well_typed = false;
      }
    }
    for (const auto& [field, type] : shape->second.optional) {
      if (event.contains(field) && !has_kind(event[field], type)) {
        faults.push_back(at + kind + " with a mistyped " + field);
        well_typed = false;
      }
    }
    // A mistyped event is still recorded: its place in the stream is known, and one bad field
    // should not also be reported as a missing start or end.
    kinds.push_back(kind);
    last = event;
    // Both values are optional here: a run without a subject names none, and the seed is taken as
    // text, so that no digit is lost.
    if (kind == "suite/started") {
      const auto subject = event.find(subject_name);
      if (subject != event.end() && subject->is_string()) report.subject_path = *subject;
      const auto seed = event.find(detail::SEED_NAME);
      if (seed != event.end() && seed->is_string()) report.seed = *seed;
    }
    // The counts are read without further tests, so an event with a missing or mistyped field must
    // not get here.
    if ((kind == "suite/ok" || kind == "suite/failed") && well_typed) {
      report.counts =
          ReportedCounts{event["passed"].get<std::int64_t>(), event["failed"].get<std::int64_t>(),
                         event["ignored"].get<std::int64_t>()};
      report.run_failed = kind == "suite/failed";
    }
    // From here on the event is about one check. Suite events stop here, and so do test events
    // without a usable name, already reported above as the shape of each requires it.
    if (event["type"] != "test" || !event.contains("name") || !event["name"].is_string()) continue;
    const std::string name = event["name"];
    const std::string what = event["event"];
    if (what == "discovered") {
      ++discovered;
      if (event.value("ignore", false)) ++discovered_ignored;
    } else if (what == "started") {
      if (!started.insert(name).second) faults.push_back(at + name + " started twice");
    } else if (what != "timeout") {
      // What is left is an end: ok, failed or ignored. An ignored check needs its start event too,
      // while a timeout is a mere notice and leaves the check running.
      if (!started.contains(name)) faults.push_back(at + name + " ended before it started");
      if (!ended.insert(name).second) faults.push_back(at + name + " ended twice");
      // Counts events, not names, so a check that ended twice adds two to the tally compared with
      // the final counts.
      ++results[what];
      const auto text = [&event](const char* field) {
        const auto found = event.find(field);
        return found != event.end() && found->is_string() ? found->get<std::string>()
                                                          : std::string();
      };
      ReportedCheck check{what, text("message"), text("stdout"), {}};
      const auto earlier = event.find("earlier_failures");
      // The kind is tested again because a mistyped field was noted as a fault above but did not
      // stop the reading.
      if (earlier != event.end() && has_kind(*earlier, Field::strings)) {
        check.earlier_failures = earlier->get<std::vector<std::string>>();
      }
      if (event.value("flaky", false) && check.earlier_failures.empty()) {
        faults.push_back(at + name + " called flaky without an earlier failure");
      }
      // try_emplace keeps the first end of a name; each later one leaves it as it is and adds the
      // name to `duplicates`, so three ends list it twice.
      const auto [where, fresh] = report.checks.try_emplace(name, std::move(check));
      if (!fresh) report.duplicates.push_back(name);
    }
  }
  // Nothing below may run on an empty `kinds`, as it takes the first and last elements.
  if (kinds.empty()) {
    faults.emplace_back("no events");
    return report;
  }
  if (kinds.front() == "suite/discovery") {
    if (kinds.back() != "suite/completed") faults.emplace_back("a listing that does not complete");
    // A missing field counts as zero. A listing cut off after two discovered events thus gets both
    // faults: it does not complete, and 0 is not 2.
    if (last.value("tests", std::size_t{0}) != discovered ||
        last.value("total", std::size_t{0}) != discovered ||
        last.value("ignored", std::size_t{0}) != discovered_ignored) {
      faults.emplace_back("listing counts disagree with the discovered events");
    }
    return report;
  }
  if (kinds.front() != "suite/started") faults.emplace_back("a run that does not start");
  if (kinds.back() != "suite/ok" && kinds.back() != "suite/failed") {
    faults.emplace_back("a run that does not finish");
    // A run that was cut off has no final counts to compare, and its unended checks would merely
    // repeat the same fault.
    return report;
  }
  for (const std::string& name : started) {
    if (!ended.contains(name)) faults.push_back(name + " started and never ended");
  }
  const auto counted = [&last](const char* field) { return last.value(field, std::size_t{0}); };
  // An outcome that never came up reads as zero. Two ok events and one ignored must end in passed
  // 2, failed 0, ignored 1; checks cut short by an interrupt are sent as ignored and count there.
  if (counted("passed") != results["ok"] || counted("failed") != results["failed"] ||
      counted("ignored") != results["ignored"]) {
    faults.emplace_back("final counts disagree with the events");
  }
  // The reverse is no fault: an interrupted run ends as failed even when no check did.
  if (results["failed"] > 0 && last["event"] != "failed") {
    faults.emplace_back("a run with failures that ends ok");
  }
  return report;
}

}  // namespace harness
