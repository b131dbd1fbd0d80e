#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "harness/harness.h"
#include "harness/options.h"
#include "harness/report.h"
#include "harness/status_line.h"

namespace harness::detail {

// One run of the harness over a registry: selects the checks, lists them or runs them on a fixed
// pool of worker threads, and reports to `out` (flushed after every event); errors, and live check
// output when the report is for programs, go to `err`. The pool pulls checks in registry order; a
// monitor on the calling thread cancels checks that overrun --check-timeout and notes long-running
// ones.
class Runner {
 public:
  // Throws std::system_error when the cancel events of the workers cannot be made.
  Runner(std::span<const Entry* const> registry, Options options, std::ostream& out,
         std::ostream& err = std::cerr);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Lists or runs the selected checks; returns the exit status (0, or 101 when a check failed, the
  // run was interrupted or a report could not be written, with the error on `err`). Call once.
  int run();

  // Starts no more checks and cancels the running ones, which are reported failed with
  // "interrupted". Safe from any thread at any time.
  void interrupt() noexcept;

  // How long a check runs before it gets the long-running notice; 60 s unless changed for a test.
  void set_long_running_after(std::chrono::nanoseconds after) noexcept {
    long_running_after_ = after;
  }

  // Whether the report shows the status line of the checks still running (see status_line.h),
  // and for those that ran how long; by default only a terminal on standard output does, after
  // STATUS_LINE_AFTER. For a test.
  void set_status_line(bool shown, std::size_t columns, std::chrono::nanoseconds after) noexcept {
    status_line_ = shown;
    columns_ = columns;
    status_after_ = after;
  }

 private:
  struct Worker;

  void work(Worker& worker);
  void execute(Worker& worker, std::size_t index);
  void report_finished(const Entry& entry, const CheckResult& result);
  // Calls `event` on the reporters under the print lock and flushes the report. On the first
  // failed write, records the error and returns false.
  template <class Event>
  bool write_event(Event&& event);
  // After a failed write: no more checks start, the running ones are cancelled. Takes every
  // slot's lock.
  void stop_unreported();
  // write_event, then stop_unreported when it failed.
  template <class Event>
  void report(Event&& event);
  int list();
  // Why a run selected nothing: "no check matches the filter 'trampolin': nothing was run".
  std::string nothing_selected() const;
  // Writes the JUnit file, if asked, and any error; the exit status.
  int finish(bool failed);
  void monitor();
  void scan();
  // Writes the status line of the checks running now, or clears it when none has run long.
  void show_status();
  // Clears the status line, if shown, before the report goes on; print_mutex_ must be held.
  void clear_status();

  std::span<const Entry* const> registry_;
  Options options_;
  std::ostream& out_;
  std::ostream& err_;
  bool color_ = false;
  std::vector<const Entry*> selected_;
  std::vector<CheckResult> results_;
  std::unique_ptr<Worker[]> workers_;
  std::size_t worker_count_ = 0;
  std::unique_ptr<Reporter> reporter_;
  // With --junit-path: the JUnit report, kept in memory until the run ends.
  std::unique_ptr<Reporter> junit_reporter_;
  std::ostringstream junit_text_;
  // The first error writing the report; guarded by print_mutex_.
  std::error_code report_error_;
  std::string timeout_message_;
  std::chrono::nanoseconds long_running_after_ = std::chrono::seconds(60);
  bool status_line_ = false;
  std::size_t columns_ = 80;
  std::chrono::nanoseconds status_after_ = STATUS_LINE_AFTER;
  // What the status line shows now, empty when it is not shown; guarded by print_mutex_.
  std::string status_shown_;

  // Guards the report and live check output.
  std::mutex print_mutex_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> any_failed_{false};
  std::atomic<std::size_t> active_workers_{0};
  std::mutex monitor_mutex_;
  std::condition_variable monitor_wake_;
};

}  // namespace harness::detail
