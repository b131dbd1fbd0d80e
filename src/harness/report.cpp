#include "harness/report.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>
#include <vector>

namespace harness::detail {

namespace {

constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view RED = "\x1b[31m";
constexpr std::string_view YELLOW = "\x1b[33m";
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";

std::string seconds_text(std::chrono::nanoseconds duration, int decimals) {
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals,
                                   std::chrono::duration<double>(duration).count());
  return {buffer, static_cast<std::size_t>(length)};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string_view plural_tests(std::size_t count) { return count == 1 ? " test" : " tests"; }

struct Counts {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t not_run = 0;
};

Counts count(std::span<const CheckResult> results) {
  Counts counts;
  for (const CheckResult& result : results) {
    switch (result.outcome) {
      case Outcome::passed:
        ++counts.passed;
        break;
      case Outcome::failed:
        ++counts.failed;
        break;
      case Outcome::ignored:
        ++counts.ignored;
        break;
      case Outcome::not_run:
        ++counts.not_run;
        break;
    }
  }
  return counts;
}

std::string location(const CheckResult& result) {
  return std::string(result.file) + ':' + std::to_string(result.line) + ':' +
         std::to_string(result.column);
}

// Writes the captured output so that whatever follows starts on a line of its own.
void write_output(std::ostream& out, std::string_view output) {
  out << output;
  if (!output.empty() && output.back() != '\n') out << '\n';
}

void write_sorted_names(std::ostream& out, const RunSummary& summary, Outcome outcome) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < summary.results.size(); ++i) {
    if (summary.results[i].outcome == outcome) names.push_back(summary.selected[i]->name);
  }
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) out << "    " << name << '\n';
}

// The parts shared by the pretty and the terse reports.
class TextReporter : public Reporter {
 public:
  TextReporter(ReportSettings settings, std::ostream& out)
      : settings_(std::move(settings)), out_(out) {}

 protected:
  void paint(std::string_view text, std::string_view color) {
    if (settings_.color) {
      out_ << color << text << RESET;
    } else {
      out_ << text;
    }
  }

  void write_header(std::size_t count) {
    out_ << "\nrunning " << count << plural_tests(count) << '\n';
  }

  // Successes (with --show-output), failures and the summary line.
  void write_sections(const RunSummary& summary) {
    const Counts counts = count(summary.results);
    if (settings_.show_output && counts.passed > 0) {
      out_ << "\nsuccesses:\n";
      for (std::size_t i = 0; i < summary.results.size(); ++i) {
        const CheckResult& result = summary.results[i];
        if (result.outcome != Outcome::passed || result.output.empty()) continue;
        out_ << "\n---- " << summary.selected[i]->name << " stdout ----\n";
        write_output(out_, result.output);
      }
      out_ << "\nsuccesses:\n";
      write_sorted_names(out_, summary, Outcome::passed);
    }
    if (counts.failed > 0) {
      out_ << "\nfailures:\n";
      for (std::size_t i = 0; i < summary.results.size(); ++i) {
        const CheckResult& result = summary.results[i];
        if (result.outcome != Outcome::failed) continue;
        const std::string_view name = summary.selected[i]->name;
        out_ << "\n---- " << name << " stdout ----\n";
        write_output(out_, result.output);
        out_ << "\ncheck '" << name << "' failed at " << location(result) << ":\n"
             << result.message << '\n';
      }
      out_ << "\nfailures:\n";
      write_sorted_names(out_, summary, Outcome::failed);
    }
    out_ << "\ntest result: ";
    if (counts.failed > 0 || summary.interrupted) {
      paint("FAILED", RED);
    } else {
      paint("ok", GREEN);
    }
    out_ << ". " << counts.passed << " passed; " << counts.failed << " failed; " << counts.ignored
         << " ignored; 0 measured; " << summary.filtered_out << " filtered out; finished in "
         << seconds_text(summary.elapsed, 2) << "s\n";
  }

  ReportSettings settings_;
  std::ostream& out_;
};

class PrettyReporter final : public TextReporter {
 public:
  using TextReporter::TextReporter;

  void run_started(std::size_t count) override { write_header(count); }

  void check_finished(const Entry& entry, const CheckResult& result) override {
    out_ << "test " << entry.name << " ... ";
    write_status(result);
    if (settings_.report_time && result.outcome != Outcome::ignored) {
      out_ << " <" << seconds_text(result.duration, 3) << "s>";
    }
    out_ << '\n';
  }

  void check_long_running(const Entry& entry) override {
    out_ << "test " << entry.name << " has been running for over 60 seconds\n";
  }

  void run_finished(const RunSummary& summary) override {
    for (std::size_t i = 0; i < summary.results.size(); ++i) {
      if (summary.results[i].outcome != Outcome::not_run) continue;
      out_ << "test " << summary.selected[i]->name << " ... ";
      paint("not run", YELLOW);
      out_ << '\n';
    }
    write_sections(summary);
  }

 private:
  void write_status(const CheckResult& result) {
    switch (result.outcome) {
      case Outcome::passed:
        paint("ok", GREEN);
        break;
      case Outcome::failed:
        paint("FAILED", RED);
        break;
      case Outcome::ignored:
        paint("ignored", YELLOW);
        if (!result.reason.empty()) out_ << ", " << result.reason;
        break;
      case Outcome::not_run:
        paint("not run", YELLOW);
        break;
    }
  }
};

class TerseReporter final : public TextReporter {
 public:
  using TextReporter::TextReporter;

  void run_started(std::size_t count) override { write_header(count); }

  void check_finished(const Entry& entry, const CheckResult& result) override {
    switch (result.outcome) {
      case Outcome::passed:
        paint(".", GREEN);
        at_line_start_ = false;
        break;
      case Outcome::ignored:
        paint("i", YELLOW);
        at_line_start_ = false;
        break;
      case Outcome::failed:
        end_line();
        out_ << entry.name << " --- ";
        paint("FAILED", RED);
        out_ << '\n';
        break;
      case Outcome::not_run:
        break;
    }
  }

  void check_long_running(const Entry& entry) override {
    end_line();
    out_ << "test " << entry.name << " has been running for over 60 seconds\n";
  }

  void run_finished(const RunSummary& summary) override {
    for (std::size_t i = 0; i < summary.results.size(); ++i) {
      if (summary.results[i].outcome != Outcome::not_run) continue;
      end_line();
      out_ << summary.selected[i]->name << " --- ";
      paint("not run", YELLOW);
      out_ << '\n';
    }
    end_line();
    write_sections(summary);
  }

 private:
  void end_line() {
    if (!at_line_start_) out_ << '\n';
    at_line_start_ = true;
  }

  bool at_line_start_ = true;
};

class JsonReporter final : public Reporter {
 public:
  JsonReporter(ReportSettings settings, std::ostream& out)
      : settings_(std::move(settings)), out_(out) {}

  void run_started(std::size_t count) override {
    write({{"type", "suite"}, {"event", "started"}, {"test_count", count}});
  }

  bool wants_check_started() const override { return true; }

  void check_started(const Entry& entry) override {
    write({{"type", "test"}, {"event", "started"}, {"name", entry.name}});
  }

  void check_finished(const Entry& entry, const CheckResult& result) override {
    Json event{{"type", "test"}, {"name", entry.name}};
    switch (result.outcome) {
      case Outcome::passed:
        event["event"] = "ok";
        event["exec_time"] = std::chrono::duration<double>(result.duration).count();
        if (settings_.show_output && !result.output.empty()) event["stdout"] = result.output;
        break;
      case Outcome::failed:
        event["event"] = "failed";
        event["exec_time"] = std::chrono::duration<double>(result.duration).count();
        event["message"] = result.message;
        event["location"] = location(result);
        event["stdout"] = result.output;
        break;
      case Outcome::ignored:
        event["event"] = "ignored";
        if (!result.reason.empty()) event["message"] = result.reason;
        break;
      case Outcome::not_run:
        event["event"] = "not_run";
        break;
    }
    write(std::move(event));
  }

  void check_long_running(const Entry& entry) override {
    write({{"type", "test"}, {"event", "timeout"}, {"name", entry.name}});
  }

  void run_finished(const RunSummary& summary) override {
    for (std::size_t i = 0; i < summary.results.size(); ++i) {
      if (summary.results[i].outcome == Outcome::not_run) {
        check_finished(*summary.selected[i], summary.results[i]);
      }
    }
    const Counts counts = count(summary.results);
    const bool failed = counts.failed > 0 || summary.interrupted;
    write({{"type", "suite"},
           {"event", failed ? "failed" : "ok"},
           {"passed", counts.passed},
           {"failed", counts.failed},
           {"ignored", counts.ignored},
           {"not_run", counts.not_run},
           {"measured", 0},
           {"filtered_out", summary.filtered_out},
           {"exec_time", std::chrono::duration<double>(summary.elapsed).count()}});
  }

 private:
  using Json = nlohmann::ordered_json;

  void write(Json event) {
    event["elapsed"] = seconds_since(settings_.start);
    // Invalid UTF-8 in a check's output must not end the run.
    out_ << event.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }

  ReportSettings settings_;
  std::ostream& out_;
};

class JunitReporter final : public Reporter {
 public:
  JunitReporter(ReportSettings settings, std::ostream& out)
      : settings_(std::move(settings)), out_(out) {}

  void run_started(std::size_t /*count*/) override {}
  void check_finished(const Entry& /*entry*/, const CheckResult& /*result*/) override {}

  void run_finished(const RunSummary& summary) override {
    const Counts counts = count(summary.results);
    const std::string suite = xml_escape(settings_.suite_name, true);
    const std::string totals = " tests=\"" + std::to_string(summary.results.size()) +
                               "\" failures=\"" + std::to_string(counts.failed) +
                               "\" errors=\"0\" skipped=\"" +
                               std::to_string(counts.ignored + counts.not_run) + "\" time=\"" +
                               seconds_text(summary.elapsed, 3) + "\"";
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << "<testsuites name=\"" << suite << '"' << totals << ">\n"
         << "  <testsuite name=\"" << suite << '"' << totals << ">\n";
    for (std::size_t i = 0; i < summary.results.size(); ++i) {
      write_case(*summary.selected[i], summary.results[i], suite);
    }
    out_ << "  </testsuite>\n</testsuites>\n";
  }

 private:
  void write_case(const Entry& entry, const CheckResult& result, const std::string& suite) {
    const std::string name = xml_escape(entry.name, true);
    out_ << "    <testcase classname=\"" << suite << "\" name=\"" << name << "\" time=\""
         << seconds_text(result.duration, 3) << '"';
    const bool show_output =
        !result.output.empty() && (result.outcome == Outcome::failed ||
                                   (result.outcome == Outcome::passed && settings_.show_output));
    if (result.outcome == Outcome::passed && !show_output) {
      out_ << "/>\n";
      return;
    }
    out_ << ">\n";
    switch (result.outcome) {
      case Outcome::failed:
        out_ << "      <failure message=\"" << xml_escape(result.message, true)
             << "\" type=\"assert\">"
             << xml_escape("check '" + std::string(entry.name) + "' failed at " + location(result) +
                               ":\n" + result.message,
                           false)
             << "</failure>\n";
        break;
      case Outcome::ignored:
        out_ << "      <skipped message=\"" << xml_escape(result.reason, true) << "\"/>\n";
        break;
      case Outcome::not_run:
        out_ << "      <skipped message=\"not run\"/>\n";
        break;
      case Outcome::passed:
        break;
    }
    if (show_output) {
      out_ << "      <system-out>" << xml_escape(result.output, false) << "</system-out>\n";
    }
    out_ << "    </testcase>\n";
  }

  ReportSettings settings_;
  std::ostream& out_;
};

// The length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when invalid.
std::size_t decode_utf8(std::string_view text, char32_t& code_point) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, minimum = 0x80, code_point = lead & 0x1fU;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, minimum = 0x800, code_point = lead & 0x0fU;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07U;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0U) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3fU);
  }
  if (code_point < minimum || code_point > 0x10ffff ||
      (code_point >= 0xd800 && code_point <= 0xdfff)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string xml_escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text.substr(i), code_point);
    if (length == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    switch (code_point) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      case '\'':
        out += attribute ? "&apos;" : "'";
        break;
      // Parsers turn raw line breaks and tabs in attributes into spaces, and raw CRs anywhere.
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (code_point < 0x20 || code_point == 0xfffe || code_point == 0xffff) {
          out += REPLACEMENT;
        } else {
          out += text.substr(i, length);
        }
    }
    i += length;
  }
  return out;
}

std::unique_ptr<Reporter> make_reporter(Format format, ReportSettings settings, std::ostream& out) {
  switch (format) {
    case Format::terse:
      return std::make_unique<TerseReporter>(std::move(settings), out);
    case Format::json:
      return std::make_unique<JsonReporter>(std::move(settings), out);
    case Format::junit:
      return std::make_unique<JunitReporter>(std::move(settings), out);
    case Format::pretty:
      break;
  }
  return std::make_unique<PrettyReporter>(std::move(settings), out);
}

void write_list(std::span<const Entry* const> selected, Format format, std::ostream& out) {
  for (const Entry* entry : selected) out << entry->name << ": test\n";
  if (format == Format::terse) return;
  out << '\n' << selected.size() << plural_tests(selected.size()) << ", 0 benchmarks\n";
}

}  // namespace harness::detail
