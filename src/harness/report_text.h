#pragma once

#include <chrono>
#include <iosfwd>
#include <string_view>

#include "harness/report.h"

namespace harness::detail {

// What the pretty and the terse reports share: colours, the header, the failure sections and the
// summary line.
class TextReporter : public Reporter {
 public:
  TextReporter(ReportSettings settings, std::ostream& out);

 protected:
  static constexpr std::string_view GREEN = "\x1b[32m";
  static constexpr std::string_view RED = "\x1b[31m";
  static constexpr std::string_view YELLOW = "\x1b[33m";

  void paint(std::string_view text, std::string_view color);
  void write_header(std::size_t count);
  void write_long_running(const Entry& entry, std::chrono::nanoseconds running_for);
  // Successes (with --show-output), failures and the summary line.
  void write_sections(const RunSummary& summary);

  ReportSettings settings_;
  std::ostream& out_;
};

}  // namespace harness::detail
