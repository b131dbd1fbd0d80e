#pragma once

// What the consumers of the harness's machine-readable reports require, as a test can check it: a
// reader written for libtest's json event stream, and the JUnit schema (tests/data/junit.xsd) as
// `xmllint` applies it. Header-only, shared by the unit tests and the fault table.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_machine.h"
#include "support/cli_command.h"

namespace report_consumers {

namespace detail {

enum class Field { string, number, unsigned_number, boolean };

struct EventShape {
  std::map<std::string, Field> required;
  std::map<std::string, Field> optional;
};

// libtest's json events, by "type/event": the fields a consumer reads, with their kinds. Any
// other field is allowed (consumers pass over it); any other kind of event is not.
inline const std::map<std::string, EventShape>& event_shapes() {
  using enum Field;
  static const std::map<std::string, EventShape> shapes{
      {"suite/started", {{{"test_count", unsigned_number}}, {}}},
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
      {"test/ok", {{{"name", string}}, {{"exec_time", number}, {"stdout", string}}}},
      {"test/failed",
       {{{"name", string}}, {{"exec_time", number}, {"stdout", string}, {"message", string}}}},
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

inline bool has_kind(const nlohmann::json& value, Field kind) {
  switch (kind) {
    case Field::string:
      return value.is_string();
    case Field::number:
      return value.is_number();
    case Field::unsigned_number:
      return value.is_number_unsigned() ||
             (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    case Field::boolean:
      return value.is_boolean();
  }
  return false;
}

}  // namespace detail

// Every way in which `stream` (one report, one json object per line) would mislead a consumer
// written for libtest's json: a line that is no object, an event kind libtest never sends, a
// missing or mistyped field, a check that ends without having started or ends twice, a stream that
// does not open and close as libtest's does, final counts that disagree with the events. Empty
// when a consumer reads every line correctly.
inline std::vector<std::string> libtest_json_faults(std::string_view stream) {
  using nlohmann::json;
  std::vector<std::string> faults;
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
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string() ||
        !event.contains("event") || !event["event"].is_string()) {
      faults.push_back(at + "not an event object: " + line.substr(0, 200));
      continue;
    }
    const std::string kind =
        event["type"].get<std::string>() + "/" + event["event"].get<std::string>();
    const auto shape = detail::event_shapes().find(kind == "suite/failed" ? "suite/ok" : kind);
    if (shape == detail::event_shapes().end()) {
      faults.push_back(at + "no such event in libtest's stream: " + kind);
      continue;
    }
    for (const auto& [field, type] : shape->second.required) {
      if (!event.contains(field) || !detail::has_kind(event[field], type)) {
        faults.push_back(at + kind + " without a well-typed " + field);
      }
    }
    for (const auto& [field, type] : shape->second.optional) {
      if (event.contains(field) && !detail::has_kind(event[field], type)) {
        faults.push_back(at + kind + " with a mistyped " + field);
      }
    }
    kinds.push_back(kind);
    last = event;
    if (event["type"] != "test" || !event.contains("name") || !event["name"].is_string()) continue;
    const std::string name = event["name"];
    const std::string what = event["event"];
    if (what == "discovered") {
      ++discovered;
      if (event.value("ignore", false)) ++discovered_ignored;
    } else if (what == "started") {
      if (!started.insert(name).second) faults.push_back(at + name + " started twice");
    } else if (what != "timeout") {
      if (!started.contains(name)) faults.push_back(at + name + " ended before it started");
      if (!ended.insert(name).second) faults.push_back(at + name + " ended twice");
      ++results[what];
    }
  }
  if (kinds.empty()) {
    faults.emplace_back("no events");
    return faults;
  }
  if (kinds.front() == "suite/discovery") {
    if (kinds.back() != "suite/completed") faults.emplace_back("a listing that does not complete");
    if (last.value("tests", std::size_t{0}) != discovered ||
        last.value("total", std::size_t{0}) != discovered ||
        last.value("ignored", std::size_t{0}) != discovered_ignored) {
      faults.emplace_back("listing counts disagree with the discovered events");
    }
    return faults;
  }
  if (kinds.front() != "suite/started") faults.emplace_back("a run that does not start");
  if (kinds.back() != "suite/ok" && kinds.back() != "suite/failed") {
    faults.emplace_back("a run that does not finish");
    return faults;
  }
  for (const std::string& name : started) {
    if (!ended.contains(name)) faults.push_back(name + " started and never ended");
  }
  const auto counted = [&last](const char* field) { return last.value(field, std::size_t{0}); };
  if (counted("passed") != results["ok"] || counted("failed") != results["failed"] ||
      counted("ignored") != results["ignored"]) {
    faults.emplace_back("final counts disagree with the events");
  }
  if (results["failed"] > 0 && last["event"] != "failed") {
    faults.emplace_back("a run with failures that ends ok");
  }
  return faults;
}

// Why the JUnit report in `file` breaks the schema, as xmllint says it; empty when it is valid.
// Only where can_run_build_machine_programs() holds.
inline std::string junit_schema_fault(const std::filesystem::path& file) {
  support::CliCommand xmllint{"/usr/bin/xmllint"};
  xmllint.args({"--noout", "--schema", JUNIT_SCHEMA_PATH});
  xmllint.arg(file.string());
  const support::RunOutput output = xmllint.output();
  if (!output) return "cannot run xmllint: " + output.error.message();
  if (output.result->code == 0) return "";
  return "xmllint exit " + std::to_string(output.result->code) + ": " +
         output.result->stderr_bytes.substr(0, 4000);
}

}  // namespace report_consumers
