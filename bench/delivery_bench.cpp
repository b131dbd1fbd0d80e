// kerv send to delivery by a waiting kerv poll. Per run: `poll NAME listen --once` starts in a
// temporary home and is waited for until its listener is ready; then `send NAME TEXT` starts, and
// the time to the poll's delivery line and to the send's exit are taken. Prints "delivery_us {µs}"
// and "send_exit_us {µs}" per run.
//
// With --delivered N: the same send and delivery against two listeners side by side, one whose
// inbox keeps N messages already delivered and one with an empty inbox, each served by one poll
// that keeps listening. The runs alternate between the two. Prints "delivery_kept_us {µs}" and
// "delivery_empty_us {µs}" per run.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"

namespace {

constexpr const char* LISTENER = "bench-listener";
constexpr std::chrono::seconds STEP_LIMIT{10};

// Owns a new directory under the system's temporary directory; removes it with its contents.
class TempHome {
 public:
  static std::optional<TempHome> create(std::error_code& error) {
    std::error_code ignored;
    const auto parent = std::filesystem::temp_directory_path(ignored);
    std::string pattern =
        ((ignored ? std::filesystem::path("/tmp") : parent) / "kerv-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = base::last_system_error();
      return std::nullopt;
    }
    return TempHome(pattern);
  }
  TempHome(TempHome&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempHome& operator=(TempHome&&) = delete;
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit TempHome(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

struct Timing {
  double delivery_us = 0;
  double send_exit_us = 0;
};

bool file_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// One poll, one send. Nothing when a step failed or overran STEP_LIMIT; the reason is printed.
std::optional<Timing> deliver_once(const std::string& kerv, const std::vector<std::string>& env,
                                   const std::filesystem::path& ready) {
  const auto fail = [](const std::string& why) {
    std::cerr << "delivery_bench: " << why << '\n';
    return std::nullopt;
  };
  if (file_exists(ready)) return fail("a listener is still marked ready from an earlier run");
  std::error_code error;
  auto out = bench::Pipe::open(error);
  if (!out) return fail("cannot make a pipe: " + error.message());
  auto poller = bench::Child::spawn({kerv, "poll", LISTENER, "listen", "--once"}, env, -1,
                                    out->write.get(), -1, error);
  if (!poller) return fail("cannot start kerv poll: " + error.message());
  out->write.reset();

  const auto ready_by = bench::Clock::now() + STEP_LIMIT;
  while (!file_exists(ready)) {
    if (bench::Clock::now() > ready_by) return fail("kerv poll did not become ready");
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  const auto start = bench::Clock::now();
  auto sender =
      bench::Child::spawn({kerv, "send", LISTENER, "benchmark message"}, env, -1, -1, -1, error);
  if (!sender) return fail("cannot start kerv send: " + error.message());
  // The sender's exit is watched beside the poll's output, so that each is timed as it happens.
  // pid reuse cannot strike: the sender is not reaped before this descriptor is made.
  bench::Fd sender_exit(static_cast<int>(::syscall(SYS_pidfd_open, sender->pid(), 0)));
  if (!sender_exit) return fail("cannot watch kerv send: " + base::last_system_error().message());

  Timing timing;
  std::string line;
  bool delivered = false;
  bool sent = false;
  while (!delivered || !sent) {
    pollfd fds[2] = {{delivered ? -1 : out->read.get(), POLLIN, 0},
                     {sent ? -1 : sender_exit.get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + STEP_LIMIT -
                                                                            bench::Clock::now());
    const int ready_count = ::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready_count < 0 && errno == EINTR) continue;
    if (ready_count <= 0) return fail("no delivery within the time limit");
    if (fds[0].revents != 0) {
      char buffer[4096];
      const ssize_t got = ::read(out->read.get(), buffer, sizeof buffer);
      if (got <= 0) return fail("kerv poll closed its output before delivering");
      line.append(buffer, static_cast<std::size_t>(got));
      if (line.find('\n') != std::string::npos) {
        timing.delivery_us = bench::micros_since(start);
        delivered = true;
      }
    }
    if (fds[1].revents != 0) {
      timing.send_exit_us = bench::micros_since(start);
      sent = true;
    }
  }
  if (sender->wait(nullptr) != 0) return fail("kerv send failed");
  if (poller->wait(nullptr) != 0) return fail("kerv poll failed");
  if (!line.starts_with("{\"id\":")) return fail("unexpected delivery line: " + line);
  return timing;
}

// One listener served by a poll that keeps listening, its output read line by line.
class Listener {
 public:
  static std::optional<Listener> start(const std::string& kerv, const std::filesystem::path& home,
                                       std::error_code& error) {
    auto env = base::child_environment({{"HOME", home.string()},
                                        {"USERPROFILE", home.string()},
                                        {"QEL_HOME", (home / ".qel").string()}});
    auto out = bench::Pipe::open(error);
    if (!out) return std::nullopt;
    auto poller =
        bench::Child::spawn({kerv, "poll", LISTENER, "listen", "--pulse-interval", "3600"}, env, -1,
                            out->write.get(), -1, error);
    if (!poller) return std::nullopt;
    out->write.reset();
    return Listener(std::move(env), std::move(*out), std::move(*poller));
  }

  // Sends one message and waits for its delivery line: the time from the send's start.
  std::optional<double> send_and_deliver(const std::string& kerv) {
    const auto start = bench::Clock::now();
    std::error_code error;
    auto sender =
        bench::Child::spawn({kerv, "send", LISTENER, "benchmark message"}, env_, -1, -1, -1, error);
    if (!sender) return std::nullopt;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        pending_.erase(0, end + 1);
        break;
      }
      pollfd fd{out_.read.get(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + STEP_LIMIT -
                                                                              bench::Clock::now());
      const int ready = ::poll(&fd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t got = ::read(out_.read.get(), buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    const double elapsed = bench::micros_since(start);
    if (sender->wait(nullptr) != 0) return std::nullopt;
    return elapsed;
  }

 private:
  Listener(std::vector<std::string> env, bench::Pipe out, bench::Child poller)
      : env_(std::move(env)), out_(std::move(out)), poller_(std::move(poller)) {}
  std::vector<std::string> env_;
  bench::Pipe out_;
  bench::Child poller_;
  std::string pending_;
};

// Fills the inbox under home with count messages, named as kerv names them, all delivered: the
// cursor stands at the last. No last_id, as in an inbox of an earlier version.
bool fill_delivered(const std::filesystem::path& home, int count) {
  const auto dir = home / ".qel" / "kervery" / LISTENER;
  std::string last;
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%020llu-%010d-%06d.msg",
                  1000000000000000000ULL + static_cast<unsigned long long>(i), 1, 0);
    last = name;
    const int fd =
        ::open((dir / "inbox" / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool wrote = ::write(fd, "old message", 11) == 11;
    ::close(fd);
    if (!wrote) return false;
  }
  const int fd = ::open((dir / "cursor").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool wrote = ::write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
  ::close(fd);
  return wrote;
}

// The side-by-side run of --delivered; the process's exit code.
int compare_kept_with_empty(const std::string& kerv, int runs, int delivered) {
  std::error_code error;
  auto kept_home = TempHome::create(error);
  auto empty_home = TempHome::create(error);
  if (!kept_home || !empty_home) {
    std::cerr << "delivery_bench: cannot make a temporary home: " << error.message() << '\n';
    return 1;
  }
  // Registered by a poll that returns at once, then filled.
  for (const auto* home : {&*kept_home, &*empty_home}) {
    const auto env = base::child_environment({{"HOME", home->path().string()},
                                              {"USERPROFILE", home->path().string()},
                                              {"QEL_HOME", (home->path() / ".qel").string()}});
    auto poller = bench::Child::spawn(
        {kerv, "poll", LISTENER, "listen", "--once", "--pulse-interval", "0.001"}, env, -1, -1, -1,
        error);
    if (!poller || poller->wait(nullptr) != 0) {
      std::cerr << "delivery_bench: cannot register the listener\n";
      return 1;
    }
  }
  if (!fill_delivered(kept_home->path(), delivered)) {
    std::cerr << "delivery_bench: cannot fill the inbox: " << base::last_system_error().message()
              << '\n';
    return 1;
  }
  auto kept = Listener::start(kerv, kept_home->path(), error);
  auto empty = Listener::start(kerv, empty_home->path(), error);
  if (!kept || !empty) {
    std::cerr << "delivery_bench: cannot start kerv poll: " << error.message() << '\n';
    return 1;
  }
  // The warm-up also covers each poll's start and the first send's look at an inbox without a
  // last_id.
  constexpr int WARM_UP = 5;
  std::vector<double> kept_us;
  std::vector<double> empty_us;
  for (int run = 0; run < WARM_UP + runs; ++run) {
    const auto kept_time = kept->send_and_deliver(kerv);
    const auto empty_time = empty->send_and_deliver(kerv);
    if (!kept_time || !empty_time) {
      std::cerr << "delivery_bench: a send or its delivery failed or overran\n";
      return 1;
    }
    if (run >= WARM_UP) {
      kept_us.push_back(*kept_time);
      empty_us.push_back(*empty_time);
    }
  }
  for (const double us : kept_us) std::printf("delivery_kept_us %.1f\n", us);
  for (const double us : empty_us) std::printf("delivery_empty_us %.1f\n", us);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times kerv send to delivery by a waiting kerv poll."};
  std::string kerv;
  int runs = 100;
  app.add_option("--kerv", kerv, "The kerv.exe to run")->required()->check(CLI::ExistingFile);
  int delivered = 0;
  app.add_option("--runs", runs, "Timed deliveries")->check(CLI::PositiveNumber);
  app.add_option("--delivered", delivered,
                 "Compare an inbox keeping this many delivered messages with an empty one")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  if (delivered > 0) return compare_kept_with_empty(kerv, runs, delivered);

  std::error_code error;
  auto home = TempHome::create(error);
  if (!home) {
    std::cerr << "delivery_bench: cannot make a temporary home: " << error.message() << '\n';
    return 1;
  }
  const std::filesystem::path qel_home = home->path() / ".qel";
  const std::vector<std::string> env =
      base::child_environment({{"HOME", home->path().string()},
                               {"USERPROFILE", home->path().string()},
                               {"QEL_HOME", qel_home.string()}});
  const std::filesystem::path ready = qel_home / "kervery" / LISTENER / "ready";

  constexpr int WARM_UP = 5;
  std::vector<Timing> timings;
  for (int run = 0; run < WARM_UP + runs; ++run) {
    const auto timing = deliver_once(kerv, env, ready);
    if (!timing) return 1;
    if (run >= WARM_UP) timings.push_back(*timing);
  }
  for (const Timing& timing : timings) std::printf("delivery_us %.1f\n", timing.delivery_us);
  for (const Timing& timing : timings) std::printf("send_exit_us %.1f\n", timing.send_exit_us);
}
