// Runs a command several times, one run after another, with its standard streams on /dev/null, and
// prints two lines per run: "{label}.wall_us {microseconds}" (spawn to reaped) and
// "{label}.rss_kib {KiB}", the peak resident size of the largest process of the run's tree that
// was waited for. With --first-line, standard output is a pipe read to its end, and a third line
// "{label}.first_line_us {microseconds}" gives spawn to the first whole line read from it. Exits 3
// when a run exited non-zero, after finishing the runs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

// Reads `fd` to its end; microseconds from `start` to the first newline (or to the end without
// one).
double read_to_end(int fd, bench::Clock::time_point start) {
  double first_line_us = -1;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (first_line_us < 0 && std::memchr(buffer, '\n', static_cast<std::size_t>(got)) != nullptr) {
      first_line_us = bench::micros_since(start);
    }
  }
  return first_line_us < 0 ? bench::micros_since(start) : first_line_us;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times runs of a command and reports each run's wall time and peak memory."};
  int runs = 1;
  std::string label;
  std::vector<std::string> command;
  bool first_line = false;
  app.add_option("--runs", runs, "How many runs")->check(CLI::PositiveNumber);
  app.add_option("--label", label, "Series name of the printed lines")->required();
  app.add_flag("--first-line", first_line,
               "Read standard output through a pipe and time the first line to arrive");
  app.add_option("command", command, "The program and its arguments, after --")->required();
  CLI11_PARSE(app, argc, argv);

  const std::vector<std::string> environment = base::child_environment({});
  int failed_runs = 0;
  for (int run = 0; run < runs; ++run) {
    std::error_code error;
    rusage usage{};
    std::optional<bench::Pipe> pipe;
    if (first_line && !(pipe = bench::Pipe::open(error))) {
      std::cerr << "spawn_timer: cannot make a pipe: " << error.message() << '\n';
      return 2;
    }
    const auto start = bench::Clock::now();
    auto child =
        bench::Child::spawn(command, environment, -1, pipe ? pipe->write.get() : -1, -1, error);
    if (!child) {
      std::cerr << "spawn_timer: cannot start " << command.front() << ": " << error.message()
                << '\n';
      return 2;
    }
    if (pipe) {
      pipe->write.reset();
      const double first_line_us = read_to_end(pipe->read.get(), start);
      std::printf("%s.first_line_us %.1f\n", label.c_str(), first_line_us);
    }
    const int code = child->wait(&usage);
    const double wall_us = bench::micros_since(start);
    if (code != 0) {
      std::cerr << "spawn_timer: " << label << " run " << run << " exited with " << code << '\n';
      ++failed_runs;
    }
    std::printf("%s.wall_us %.1f\n%s.rss_kib %ld\n", label.c_str(), wall_us, label.c_str(),
                usage.ru_maxrss);
  }
  return failed_runs == 0 ? 0 : 3;
}
