/*
 * Runs the selected checks on a pool of worker threads and reports them while the calling thread
 * watches. The constructor selects the entries and sizes the results and worker slots; `run`
 * starts the threads, which claim indices from a shared counter, and the monitor warns of long
 * checks and enforces the time limit. An interrupt, a timeout or a lost report cancels a check
 * through its worker's slot, and all report output passes under one print mutex. Where both locks
 * are needed, the slot's comes first. The functions at the end add the command line, interrupts
 * and the clean-up of orphaned processes.
 */
#include "harness/runner.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/own_program.h"
#include "harness/atomic_file.h"
#include "harness/cancel_event.h"
#include "harness/check.h"
#include "harness/check_context.h"
#include "harness/interrupt.h"
#include "harness/job_control.h"
#include "harness/orphans.h"
#include "harness/report_common.h"
#include "harness/status_line.h"
#include "harness/terminal.h"

namespace harness::detail {

namespace {

// Marks a slot with no check running; the largest `size_t` cannot be the index of a real entry.
constexpr std::size_t NONE = static_cast<std::size_t>(-1);
// `execute` compares a cancellation's message with this text to tell an interrupt from a timeout,
// so no other cancellation may use the same words.
constexpr std::string_view INTERRUPTED = "interrupted";
constexpr std::string_view REPORT_FAILED = "the report could not be written";
constexpr int FAILURE_STATUS = 101;

// The fallback for failures that carry no place of their own: they are shown at the start of the
// check.
void set_entry_location(CheckResult& result, const Entry& entry) {
  result.file = entry.source_path;
  result.line = entry.start_line;
  result.column = entry.start_col;
}

// Turns what the check throws into a failed result. An exception that got past this function would
// leave the worker's thread and terminate the whole program.
void run_body(const Entry& entry, CheckResult& result) {
  try {
    // A row takes precedence over a plain function. An entry with neither throws here and is
    // caught below, so it fails like any other check.
    if (entry.run_row != nullptr) {
      entry.run_row(entry.row);
    } else if (entry.run != nullptr) {
      entry.run();
    } else {
      throw std::logic_error("check has no run function");
    }
    result.outcome = Outcome::passed;
  } catch (const CheckFailure& failure) {
    result.outcome = Outcome::failed;
    result.message = failure.message();
    result.file = failure.where().file_name();
    result.line = failure.where().line();
    result.column = failure.where().column();
  } catch (const std::exception& error) {
    result.outcome = Outcome::failed;
    result.message = error.what();
    set_entry_location(result, entry);
  } catch (...) {
    result.outcome = Outcome::failed;
    result.message = "unknown exception";
    set_entry_location(result, entry);
  }
}

bool use_color(ColorChoice choice, const std::ostream& out) {
  // Only `std::cout` itself can count as a terminal; for any other stream the terminal test is
  // false.
  return wants_color(choice, &out == &std::cout && stdout_is_terminal(), std::getenv("NO_COLOR"));
}

}  // namespace

// A worker thread's slot. The fields the monitor reads are guarded by `mutex`.
struct Runner::Worker {
  std::mutex mutex;
  CancelEvent cancel;
  // Atomic because the running check reads it through its context without holding `mutex`.
  std::atomic<bool> cancelled{false};
  // Only a view, so the text has to outlive the check: it is one of the constants above or the
  // runner's `timeout_message_`.
  std::string_view cancel_message;
  std::size_t running = NONE;
  std::chrono::steady_clock::time_point started;
  // The same moment in running time, which the time limit is measured in.
  RunningClock::time_point limit_started;
  // Limits the long-running notice to one per check; `execute` resets it for the next one.
  bool warned = false;
  // Reused from check to check, which is why `execute` empties its output and earlier failures
  // after each.
  CheckContext context;

  // Cancels the running check, once; `mutex` must be held.
  void cancel_running(std::string_view message) noexcept {
    // The first cancellation wins: a check that has timed out keeps that message when an interrupt
    // follows. An idle slot is left alone, so the next check does not start out cancelled.
    if (running == NONE || cancelled.load(std::memory_order_relaxed)) return;
    cancel_message = message;
    // The flag goes up before the signal, so that code woken by the event already finds it set.
    cancelled.store(true, std::memory_order_release);
    cancel.signal();
  }
};

Runner::Runner(std::span<const Entry* const> registry, Options options, std::ostream& out,
               std::ostream& err)
    : registry_(registry), options_(std::move(options)), out_(out), err_(err) {
  color_ = use_color(options_.color, out_);
  if (wants_status_line(&out_ == &std::cout && stdout_is_terminal(),
                        options_.format->machine_readable, options_.nocapture)) {
    status_line_ = true;
    columns_ = stdout_columns();
  }
  for (const Entry* entry : registry_) {
    if (is_selected(*entry, options_)) selected_.push_back(entry);
  }
  // Listing needs the selection only, so results, slots and the timeout text are not set up.
  if (options_.list) return;
  // Sized once, before any thread exists: the workers write to their own elements without a lock,
  // which a later resize would break.
  results_.resize(selected_.size());
  // With 8 threads and 3 checks there are 3 workers. An empty selection gets none, and `monitor`
  // then returns at once.
  worker_count_ = std::min(options_.test_threads, selected_.size());
  workers_ = std::make_unique<Worker[]>(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    Worker& worker = workers_[i];
    // The context points into its own slot, so the slots must not move; the array is allocated
    // once at its final size.
    worker.context.cancel_handle = worker.cancel.handle();
    worker.context.cancelled = &worker.cancelled;
    worker.context.seed = options_.seed;
    if (options_.nocapture) {
      // Live lines inside a report that programs parse would break it.
      worker.context.live_out = options_.format->machine_readable ? &err_ : &out_;
      worker.context.live_mutex = &print_mutex_;
    }
  }
  // Built ahead of time, so that cancelling only hands out a view and can stay `noexcept`. A limit
  // of 2.5 gives "check exceeded its time limit of 2.5 s".
  if (options_.check_timeout) {
    std::ostringstream text;
    text << "check exceeded its time limit of " << *options_.check_timeout << " s";
    timeout_message_ = text.str();
  }
}

// Defined here because destroying the array of slots needs the complete `Worker`, which only this
// file has.
Runner::~Runner() = default;

// Returns 0 or FAILURE_STATUS. Listing, and an empty selection that counts as a failure, return
// before any worker starts.
int Runner::run() {
  ReportSettings settings;
  settings.color = color_;
  settings.report_time = options_.report_time;
  settings.show_output = options_.show_output;
  settings.time_limited = options_.check_timeout.has_value();
  settings.suite_name = options_.suite_name;
  settings.seed = options_.seed;
  if (options_.subject != nullptr) {
    settings.subject_name = options_.subject->name;
    settings.subject_path = options_.subject_path;
    settings.subject_file = options_.subject->file_name;
    settings.selected = selected_;
  }
  // The run's elapsed time counts from here and so includes the subject's `use` below.
  settings.start = std::chrono::steady_clock::now();
  reporter_ = options_.format->make(settings, out_);
  if (options_.list) return list();
  // With `fail` the run ends here, before a report is begun. With any value but `fail` and `pass`
  // it warns and then goes on to report an empty run.
  if (selected_.empty() && options_.no_checks != NoChecksAction::pass) {
    const bool fails = options_.no_checks == NoChecksAction::fail;
    err_ << (fails ? "error: " : "warning: ") << nothing_selected()
         << (fails ? "; --no-tests=pass runs none and passes\n" : "\n") << std::flush;
    if (fails) return FAILURE_STATUS;
  }
  // Before the workers start, which read what it sets without a lock.
  if (options_.subject != nullptr && options_.subject->use) {
    options_.subject->use(options_.subject_path);
  }
  // This second reporter writes to memory; `finish` puts the whole text into the file at the end.
  if (options_.junit_path)
    junit_reporter_ = find_report_format("junit")->make(settings, junit_text_);
  report([this](Reporter& reporter) { reporter.run_started(selected_.size()); });
  {
    // Set to the full number before the first thread starts. Counting up while starting them would
    // let a quick worker reach zero early and end the monitor too soon.
    active_workers_.store(worker_count_);
    std::vector<std::jthread> threads;
    threads.reserve(worker_count_);
    for (std::size_t i = 0; i < worker_count_; ++i) {
      threads.emplace_back([this, i] { work(workers_[i]); });
    }
    // Returns once the last worker has signed off. The end of this block then joins the threads,
    // after which the results can be read without locks.
    monitor();
  }
  for (std::size_t i = 0; i < selected_.size(); ++i) {
    // What is left are checks that a stop kept from starting. Those cut short by an interrupt are
    // also `not_run`, but `execute` has reported them already.
    if (results_[i].outcome != Outcome::not_run || results_[i].interrupted) continue;
    report([this, i](Reporter& reporter) { reporter.check_not_run(*selected_[i]); });
  }
  RunSummary summary;
  summary.selected = selected_;
  summary.results = results_;
  // With 10 entries in the registry and 7 selected, this is 3.
  summary.filtered_out = registry_.size() - selected_.size();
  summary.interrupted = interrupted_.load();
  if (options_.instead != nullptr && !options_.instead->entries_noun.empty()) {
    summary.entries_noun = options_.instead->entries_noun;
  }
  summary.elapsed = std::chrono::steady_clock::now() - settings.start;
  report([&summary](Reporter& reporter) { reporter.run_finished(summary); });
  const FlaggedRegistry* instead = options_.instead;
  // Left out of machine-readable formats, where an extra line of text would break the parsing.
  if (instead != nullptr && instead->summary_line && !options_.format->machine_readable) {
    // What an interrupt left not run counts neither way: the line is told of the entries that ran.
    std::vector<const Entry*> ran;
    std::vector<const Entry*> passed;
    for (std::size_t i = 0; i < selected_.size(); ++i) {
      if (results_[i].outcome == Outcome::not_run) continue;
      ran.push_back(selected_[i]);
      if (results_[i].outcome == Outcome::passed) passed.push_back(selected_[i]);
    }
    const std::string line = instead->summary_line(ran, passed);
    const std::lock_guard lock(print_mutex_);
    clear_write_error();
    out_ << line << '\n' << std::flush;
    // Only the first write error is kept, since later ones are likely to be its consequences.
    if (!out_ && !report_error_) report_error_ = write_error();
  }
  // An interrupted run counts as failed even when each check that finished has passed.
  return finish(any_failed_.load() || summary.interrupted);
}

// For the filters a and b with --exact and --ignored the text is "no check matches the filters
// 'a', 'b' with --exact and --ignored: nothing was run".
std::string Runner::nothing_selected() const {
  std::string noun = "check";
  if (options_.instead != nullptr && !options_.instead->entries_noun.empty()) {
    noun = singular(options_.instead->entries_noun);
  }
  std::string text = "no " + noun + " matches ";
  if (options_.filters.empty()) {
    text += "the selection";
  } else {
    text += options_.filters.size() == 1 ? "the filter" : "the filters";
    for (std::size_t i = 0; i < options_.filters.size(); ++i) {
      text += (i == 0 ? " '" : ", '") + options_.filters[i] + "'";
    }
  }
  std::vector<std::string_view> also;
  if (options_.exact) also.emplace_back("--exact");
  if (!options_.skip.empty()) also.emplace_back("--skip");
  if (options_.ignored) also.emplace_back("--ignored");
  for (std::size_t i = 0; i < also.size(); ++i) {
    // The last of several options is joined by "and", those between by commas: " with --exact,
    // --skip and --ignored".
    text += i == 0 ? " with " : (i + 1 == also.size() ? " and " : ", ");
    text += also[i];
  }
  return text + ": nothing was run";
}

int Runner::list() {
  std::vector<ListedCheck> checks;
  checks.reserve(selected_.size());
  for (const Entry* entry : selected_)
    checks.push_back({entry, is_reported_ignored(*entry, options_)});
  report([&checks](Reporter& reporter) { reporter.list(checks); });
  // Listing itself cannot fail, so the status is 0 unless the list could not be written.
  return finish(false);
}

// Lost output overrides a good result: if the JUnit file or the report could not be written, the
// status is a failure even when all checks passed. The JUnit file is attempted even after the main
// report has failed.
int Runner::finish(bool failed) {
  int status = failed ? FAILURE_STATUS : 0;
  if (junit_reporter_) {
    const std::error_code error = write_file_atomically(*options_.junit_path, junit_text_.str());
    if (error) {
      err_ << "error: cannot write the JUnit report to " << options_.junit_path->string() << ": "
           << error.message() << '\n';
      status = FAILURE_STATUS;
    }
  }
  const std::lock_guard lock(print_mutex_);
  if (report_error_) {
    err_ << "error: cannot write the report: " << report_error_.message() << '\n';
    status = FAILURE_STATUS;
  }
  return status;
}

// The caller has to hold `print_mutex_`, which guards `status_shown_`. Nothing is flushed here, so
// the erasing goes out together with the text that follows it.
void Runner::clear_status() {
  if (status_shown_.empty()) return;
  out_ << STATUS_LINE_CLEAR;
  status_shown_.clear();
}

void Runner::show_status() {
  std::vector<RunningCheck> running;
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < worker_count_; ++i) {
    Worker& worker = workers_[i];
    // One slot's lock at a time, and none of them is held any more when the print mutex is taken
    // below.
    const std::lock_guard lock(worker.mutex);
    if (worker.running == NONE) continue;
    running.push_back({selected_[worker.running]->name, now - worker.started});
  }
  // Longest-running first.
  std::sort(running.begin(), running.end(), [](const RunningCheck& a, const RunningCheck& b) {
    return a.running_for > b.running_for;
  });
  const std::string line = status_line(running, columns_, status_after_);
  const std::lock_guard lock(print_mutex_);
  // Compared under the print mutex, because a worker's report may have cleared the line in the
  // meantime. An unchanged line is not drawn again.
  if (line == status_shown_) return;
  clear_write_error();
  out_ << (status_shown_.empty() && line.empty() ? "" : STATUS_LINE_CLEAR) << line << std::flush;
  status_shown_ = line;
  if (!out_ && !report_error_) report_error_ = write_error();
}

// Passes one event to both reporters under the print mutex, so that events do not mix and both
// reporters see the same order. Returns false only when this write recorded the first error; later
// failures return true, so the stop is not repeated. It leaves the stopping to the caller because
// `scan` calls it with a slot's lock held.
template <class Event>
bool Runner::write_event(Event&& event) {
  const std::lock_guard lock(print_mutex_);
  clear_write_error();
  // Has to come before the event, or the report's text would be appended to the status line.
  clear_status();
  event(*reporter_);
  if (junit_reporter_) event(*junit_reporter_);
  out_.flush();
  // The JUnit reporter writes to memory, so this state speaks for the main report alone.
  if (out_ || report_error_) return true;
  report_error_ = write_error();
  return false;
}

void Runner::stop_unreported() {
  // Nobody would learn the results: start nothing more and end what runs.
  stop_.store(true);
  // `stop_` is already set, so a worker that gets its slot's lock after this loop has passed does
  // not start its check.
  for (std::size_t i = 0; i < worker_count_; ++i) {
    const std::lock_guard lock(workers_[i].mutex);
    workers_[i].cancel_running(REPORT_FAILED);
  }
}

// Must not be called with a slot's lock or the print mutex held: the one is needed for stopping,
// the other for writing.
template <class Event>
void Runner::report(Event&& event) {
  if (!write_event(std::forward<Event>(event))) stop_unreported();
}

// Called by the interrupt watcher while `run` is busy. It only marks and cancels; the workers then
// wind down by themselves and `run` still writes its summary.
void Runner::interrupt() noexcept {
  interrupted_.store(true);
  stop_.store(true);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    const std::lock_guard lock(workers_[i].mutex);
    workers_[i].cancel_running(INTERRUPTED);
  }
}

void Runner::work(Worker& worker) {
  while (!stop_.load(std::memory_order_acquire)) {
    // Each index goes to exactly one worker. The counter runs past the end: with 5 checks and 3
    // workers it finishes at 8, since each worker needs one index too many to notice. Relaxed
    // order is enough because the entries were in place before the threads started.
    const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= selected_.size()) break;
    execute(worker, index);
  }
  // `fetch_sub` returns the value before the subtraction, so 1 means that this was the last
  // worker.
  if (active_workers_.fetch_sub(1) == 1) {
    // Without the lock the notification could fall between the monitor's test and its going to
    // sleep, and the run would wait out another tick.
    const std::lock_guard lock(monitor_mutex_);
    monitor_wake_.notify_all();
  }
}

void Runner::execute(Worker& worker, std::size_t index) {
  const Entry& entry = *selected_[index];
  CheckResult& result = results_[index];
  // An ignored check never occupies the slot, so it has no start event, no duration and no time
  // limit.
  if (is_reported_ignored(entry, options_)) {
    if (stop_.load()) return;
    result.outcome = Outcome::ignored;
    result.reason = entry.ignore_message.value_or(std::string_view{});
    report_finished(entry, result);
    return;
  }
  std::chrono::steady_clock::time_point started;
  {
    // Checked under the slot's lock so that an interrupt either sees this check or stops it here.
    const std::lock_guard lock(worker.mutex);
    // The result keeps its initial `not_run`, and `run` reports the check after the threads have
    // ended.
    if (stop_.load()) return;
    worker.running = index;
    worker.started = started = std::chrono::steady_clock::now();
    worker.limit_started = RunningClock::now();
    worker.warned = false;
  }
  // Sent after the slot's lock is released, since a failed write makes `report` take the lock of
  // every slot.
  if (reporter_->wants_check_started()) {
    report([&entry](Reporter& reporter) { reporter.check_started(entry); });
  }
  worker.context.name = entry.name;
  {
    const ScopedCheck scope(worker.context);
    run_body(entry, result);
  }
  flush_live_output(worker.context);
  // Read before the lock is taken, so that waiting for the monitor does not count as the check's
  // time.
  const auto finished = std::chrono::steady_clock::now();
  std::string_view cancel_message;
  {
    // Reading the cancellation, resetting it and freeing the slot are one step under the lock. A
    // cancellation that comes later finds the slot idle and does nothing, instead of hitting the
    // next check.
    const std::lock_guard lock(worker.mutex);
    if (worker.cancelled.load(std::memory_order_relaxed)) {
      cancel_message = worker.cancel_message;
      worker.cancel.reset();
      worker.cancelled.store(false, std::memory_order_relaxed);
    }
    worker.running = NONE;
  }
  result.duration = finished - started;
  if (cancel_message == INTERRUPTED) {
    // Cut short, it neither passed nor failed: it was not run, whatever it did meanwhile.
    result = CheckResult{};
    result.interrupted = true;
    result.duration = finished - started;
  } else if (!cancel_message.empty()) {
    // Whatever the check did after its cancellation, the cancellation is why it ended.
    result.outcome = Outcome::failed;
    result.message = cancel_message;
    set_entry_location(result, entry);
  }
  // Only now, because an interrupt has replaced the whole result above; this way the output of an
  // interrupted check is kept as well.
  result.output = std::move(worker.context.output);
  // A moved-from string may hold anything, so it is emptied explicitly for the next check.
  worker.context.output.clear();
  result.earlier_failures = std::move(worker.context.earlier_failures);
  worker.context.earlier_failures.clear();
  // Tested after the cancellation was applied, so a timeout counts as a failure and an interrupt
  // does not. `fail_fast` only keeps new checks from starting; those already running go on to
  // their end.
  if (result.outcome == Outcome::failed) {
    any_failed_.store(true);
    if (options_.fail_fast) stop_.store(true);
  }
  report_finished(entry, result);
}

void Runner::report_finished(const Entry& entry, const CheckResult& result) {
  report([&](Reporter& reporter) { reporter.check_finished(entry, result); });
}

void Runner::monitor() {
  using namespace std::chrono_literals;
  std::chrono::nanoseconds tick = 1s;
  if (options_.check_timeout) {
    // A time limit is kept to within a quarter of itself, and never checked more often than 1 ms.
    const double quarter = *options_.check_timeout / 4;
    // A limit of 2 s has a quarter of 0.5 s and gets the 25 ms tick. A limit of 0.04 s gives 10
    // ms, and one of 0.002 s would give 0.5 ms and is raised to 1 ms.
    tick = quarter >= 0.025 ? std::chrono::nanoseconds(25ms)
                            : std::chrono::nanoseconds(std::max<std::int64_t>(
                                  static_cast<std::int64_t>(quarter * 1e9), 1'000'000));
  }
  std::unique_lock lock(monitor_mutex_);
  auto reaped = std::chrono::steady_clock::now();
  // The wait is false when a tick has passed with workers still active, and true as soon as the
  // last one has left, which ends the loop without waiting for the tick.
  while (!monitor_wake_.wait_for(lock, tick, [this] { return active_workers_.load() == 0; })) {
    // Released during the scan, which may write output, so that the last worker can sign off
    // without waiting for it.
    lock.unlock();
    scan();
    // Once a second: the orphans that the runs left and that have ended since (the scan of the
    // system's processes costs more than a tick of a short time limit), and the status line.
    if (const auto now = std::chrono::steady_clock::now(); now - reaped >= 1s) {
      reap_orphans();
      if (status_line_) show_status();
      reaped = now;
    }
    lock.lock();
  }
}

void Runner::scan() {
  // Both clocks are read once for all slots, before their locks. A check that starts after that
  // has a negative elapsed time and reaches no positive threshold.
  const auto now = std::chrono::steady_clock::now();
  const auto running_now = RunningClock::now();
  bool written = true;
  for (std::size_t i = 0; i < worker_count_; ++i) {
    Worker& worker = workers_[i];
    const std::lock_guard lock(worker.mutex);
    if (worker.running == NONE) continue;
    const auto elapsed = now - worker.started;
    if (!worker.warned && elapsed >= long_running_after_) {
      worker.warned = true;
      // Under the slot's lock, so that the notice comes before the check's own result.
      const Entry& entry = *selected_[worker.running];
      // The call stands to the left of `&&`, so the notice is written even after an earlier one in
      // this scan has failed.
      written = write_event([&](Reporter& reporter) {
                  reporter.check_long_running(entry, long_running_after_);
                }) &&
                written;
    }
    // Until the check reacts, each further scan gets here again; `cancel_running` ignores all but
    // the first call.
    if (options_.check_timeout &&
        std::chrono::duration<double>(running_now - worker.limit_started).count() >=
            *options_.check_timeout) {
      worker.cancel_running(timeout_message_);
    }
  }
  // Once no slot's lock is held: it takes each of them.
  if (!written) stop_unreported();
}

}  // namespace harness::detail

namespace harness {

namespace {

// Reads the command line and lists or runs the registry that it chooses, as `drive` has the runner
// run; the exit status. Every error, the command line's included, is on `err`.
template <class Drive>
int parse_and_run(std::string_view program, std::span<const Entry* const> registry,
                  std::span<const std::string> args, std::ostream& out, std::ostream& err,
                  const Subject* subject, std::span<const FlaggedRegistry* const> flagged,
                  Drive&& drive) {
  detail::CommandLine command_line =
      detail::parse_command_line(program, args, out, err, subject, flagged);
  // Without options there is nothing to run: the parser has dealt with the command line itself,
  // and its status is final.
  if (!command_line.options) return command_line.status;
  try {
    // Kept in a variable of its own because the runner holds only a view of the entries it is
    // given.
    const auto entries = detail::chosen_entries(registry, *command_line.options);
    detail::Runner runner(entries, std::move(*command_line.options), out, err);
    return drive(runner);
  } catch (const std::exception& error) {
    err << "error: " << error.what() << '\n';
    return detail::FAILURE_STATUS;
  }
}

}  // namespace

// Reports its status to the caller without ending the process, and sets up neither interrupt
// handling nor the adoption of orphans.
int run(std::span<const Entry* const> registry, std::span<const std::string> args,
        std::ostream& out, std::ostream& err, const Subject* subject,
        std::span<const FlaggedRegistry* const> flagged) {
  return parse_and_run("checks", registry, args, out, err, subject, flagged,
                       [](detail::Runner& runner) { return runner.run(); });
}

bool adopts_orphans() noexcept { return detail::adopting_orphans(); }

// Returns only when the status is 0; otherwise the process ends in here. The order matters:
// streams and orphan adoption first, then the interrupt mask, then the runs, and last the ending
// of orphans once the runner and its threads are gone.
void test_main_static(const Entry* const* registry, std::size_t count, const Subject& subject,
                      int argc, char** argv, std::span<const FlaggedRegistry* const> flagged) {
  int status = 0;
  int interrupted_by = 0;
  detail::prepare_standard_streams();
  // Before any run starts: what a run leaves behind becomes this process's to end.
  detail::adopt_orphans();
  {
    // Before any thread starts, so that every thread inherits the mask.
    const detail::InterruptMask mask;
    const std::vector<std::string> args = base::program_arguments(argc, argv);
    const std::string program =
        argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string("checks");
    status =
        parse_and_run(program, {registry, count}, args, std::cout, std::cerr, &subject, flagged,
                      [&interrupted_by](detail::Runner& runner) {
                        // Declared inside the call so that it is destroyed before the runner,
                        // whose `interrupt` it calls.
                        const detail::InterruptWatcher watcher([&runner] { runner.interrupt(); });
                        const int ran = runner.run();
                        interrupted_by = watcher.interrupted_by();
                        return ran;
                      });
    // The flush brings out a write error that buffering had hidden. A run that has already failed
    // keeps its own status.
    std::cout.flush();
    if (!std::cout && status == 0) {
      // Help or version text that never arrived.
      std::cerr << "error: cannot write to standard output\n";
      status = detail::FAILURE_STATUS;
    }
  }
  // Nothing the runs started outlives the program, whatever left their trees.
  detail::end_orphans();
  // Everything is cleaned up and reported: end as the interrupt would have, so that a shell loop
  // that started this program stops too.
  if (interrupted_by != 0) detail::end_interrupted(interrupted_by);
  // `std::exit` does not destroy local objects, which is why the mask and the strings live in the
  // block that has closed above.
  if (status != 0) std::exit(status);
}

}  // namespace harness
