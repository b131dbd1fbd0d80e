// kerv send to delivery by a waiting kerv poll. Per run: `poll NAME listen --once` starts in a
// temporary home and is waited for until its listener is ready; then `send NAME TEXT` starts, and
// the time to the poll's delivery line and to the send's exit are taken. Prints "delivery_us {µs}"
// and "send_exit_us {µs}" per run.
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
    std::string pattern = ((ignored ? std::filesystem::path("/tmp") : parent) / "kerv-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = bench::errno_error();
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
  auto poller =
      bench::Child::spawn({kerv, "poll", LISTENER, "listen", "--once"}, env, -1, out->write.get(),
                          -1, error);
  if (!poller) return fail("cannot start kerv poll: " + error.message());
  out->write.reset();

  const auto ready_by = bench::Clock::now() + STEP_LIMIT;
  while (!file_exists(ready)) {
    if (bench::Clock::now() > ready_by) return fail("kerv poll did not become ready");
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }

  const auto start = bench::Clock::now();
  auto sender = bench::Child::spawn({kerv, "send", LISTENER, "benchmark message"}, env, -1, -1, -1,
                                    error);
  if (!sender) return fail("cannot start kerv send: " + error.message());
  // The sender's exit is watched beside the poll's output, so that each is timed as it happens.
  // pid reuse cannot strike: the sender is not reaped before this descriptor is made.
  bench::Fd sender_exit(static_cast<int>(::syscall(SYS_pidfd_open, sender->pid(), 0)));
  if (!sender_exit) return fail("cannot watch kerv send: " + bench::errno_error().message());

  Timing timing;
  std::string line;
  bool delivered = false;
  bool sent = false;
  while (!delivered || !sent) {
    pollfd fds[2] = {{delivered ? -1 : out->read.get(), POLLIN, 0},
                     {sent ? -1 : sender_exit.get(), POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        start + STEP_LIMIT - bench::Clock::now());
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times kerv send to delivery by a waiting kerv poll."};
  std::string kerv;
  int runs = 100;
  app.add_option("--kerv", kerv, "The kerv.exe to run")->required()->check(CLI::ExistingFile);
  app.add_option("--runs", runs, "Timed deliveries")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  std::error_code error;
  auto home = TempHome::create(error);
  if (!home) {
    std::cerr << "delivery_bench: cannot make a temporary home: " << error.message() << '\n';
    return 1;
  }
  const std::filesystem::path qel_home = home->path() / ".qel";
  const std::vector<std::string> env = bench::environment_with({{"HOME", home->path().string()},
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
