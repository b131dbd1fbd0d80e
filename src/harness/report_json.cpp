#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "harness/report_common.h"

namespace harness::detail {

namespace {

// libtest's json event stream: a consumer written for libtest reads every line. Only libtest's
// event kinds are sent; `elapsed` (seconds since the start), a failure's `message` and
// `location`, and the marks of a check run again are extra fields, which such consumers pass
// over: `earlier_failures`, the message of each attempt before its end, and on an `ok` event
// `flaky`, the word the test tools that run a test again use for one that then passed.
class JsonReporter final : public Reporter {
 public:
  JsonReporter(ReportSettings settings, std::ostream& out)
      : settings_(std::move(settings)), out_(out) {}

  void list(std::span<const ListedCheck> checks) override {
    std::size_t ignored = 0;
    write_line({{"type", "suite"}, {"event", "discovery"}});
    for (const ListedCheck& check : checks) {
      const Entry& entry = *check.entry;
      if (check.ignored) ++ignored;
      Json event{{"type", "test"},
                 {"event", "discovered"},
                 {"name", entry.name},
                 {"ignore", check.ignored},
                 {"ignore_message", entry.ignore_message.value_or(std::string_view{})},
                 {"source_path", entry.source_path},
                 {"start_line", entry.start_line},
                 {"start_col", entry.start_col},
                 {"end_line", entry.end_line},
                 {"end_col", entry.end_col}};
      add_runs(event, entry);
      write_line(event);
    }
    write_line({{"type", "suite"},
                {"event", "completed"},
                {"tests", checks.size()},
                {"benchmarks", 0},
                {"total", checks.size()},
                {"ignored", ignored}});
  }

  void run_started(std::size_t count) override {
    Json event{{"type", "suite"}, {"event", "started"}, {"test_count", count}};
    if (!settings_.subject_path.empty())
      event[std::string(settings_.subject_name)] = settings_.subject_path;
    // As text: a number past 2^53 loses digits in readers that hold numbers as doubles (jq,
    // JavaScript), and a seed read back wrong draws other cases.
    event[std::string(SEED_NAME)] = std::to_string(settings_.seed);
    write(std::move(event));
  }

  bool wants_check_started() const override { return true; }

  void check_started(const Entry& entry) override {
    Json event{{"type", "test"}, {"event", "started"}, {"name", entry.name}};
    add_runs(event, entry);
    write(std::move(event));
  }

  void check_finished(const Entry& entry, const CheckResult& result) override {
    Json event{{"type", "test"}, {"name", entry.name}};
    add_runs(event, entry);
    switch (result.outcome) {
      case Outcome::passed:
        event["event"] = "ok";
        event["exec_time"] = seconds(result.duration);
        if (settings_.show_output && !result.output.empty()) event["stdout"] = result.output;
        if (!result.earlier_failures.empty()) event["flaky"] = true;
        add_earlier_failures(event, result);
        break;
      case Outcome::failed:
        // As libtest puts a panic's message into the captured output, the reason follows the
        // output in `stdout`, where consumers show it.
        event["event"] = "failed";
        event["exec_time"] = seconds(result.duration);
        event["stdout"] = stdout_with_failure(entry, result);
        event["message"] = result.message;
        event["location"] = location(result);
        add_earlier_failures(event, result);
        break;
      case Outcome::ignored:
        // libtest announces every check it takes up, an ignored one too.
        check_started(entry);
        event["event"] = "ignored";
        if (!result.reason.empty()) event["message"] = result.reason;
        break;
      case Outcome::not_run:
        // libtest has no event for a check it never started. One that an interrupt cut short
        // has started, and ends as what libtest has for a check that did not run: ignored.
        if (!result.interrupted) return;
        event["event"] = "ignored";
        event["message"] = "not run: interrupted";
        break;
    }
    write(std::move(event));
  }

  void check_long_running(const Entry& entry, std::chrono::nanoseconds /*running_for*/) override {
    write({{"type", "test"}, {"event", "timeout"}, {"name", entry.name}});
  }

  void run_finished(const RunSummary& summary) override {
    const Counts counts = count(summary.results);
    write({{"type", "suite"},
           {"event", run_failed(summary) ? "failed" : "ok"},
           {"passed", counts.passed},
           {"failed", counts.failed},
           {"ignored", counts.ignored + counts.interrupted},
           {"measured", 0},
           {"filtered_out", summary.filtered_out},
           {"exec_time", seconds(summary.elapsed)}});
  }

 private:
  using Json = nlohmann::ordered_json;

  // `runs`: what the check runs, the subject ("kerv.exe") or "this process" (a library called
  // here); an extra field, which libtest's consumers pass over.
  void add_runs(Json& event, const Entry& entry) const {
    if (const std::string_view runs = what_it_runs(settings_, entry); !runs.empty()) {
      event["runs"] = runs;
    }
  }

  static void add_earlier_failures(Json& event, const CheckResult& result) {
    if (!result.earlier_failures.empty()) event["earlier_failures"] = result.earlier_failures;
  }

  static std::string stdout_with_failure(const Entry& entry, const CheckResult& result) {
    std::string text = result.output;
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text + failure_text(entry, result);
  }

  void write(Json event) {
    event["elapsed"] = seconds(std::chrono::steady_clock::now() - settings_.start);
    write_line(event);
  }

  void write_line(const Json& event) {
    // Invalid UTF-8 in a check's output must not end the run.
    out_ << event.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }

  ReportSettings settings_;
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(ReportSettings settings, std::ostream& out) {
  return std::make_unique<JsonReporter>(std::move(settings), out);
}

}  // namespace harness::detail
