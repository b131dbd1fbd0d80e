// Runs a command several times, one run after another, with its standard streams on /dev/null, and
// prints two lines per run: "{label}.wall_us {microseconds}" (spawn to reaped) and
// "{label}.rss_kib {KiB}", the peak resident size of the largest process of the run's tree that
// was waited for. Exits 3 when a run exited non-zero, after finishing the runs.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench_process.h"

int main(int argc, char** argv) {
  CLI::App app{"Times runs of a command and reports each run's wall time and peak memory."};
  int runs = 1;
  std::string label;
  std::vector<std::string> command;
  app.add_option("--runs", runs, "How many runs")->check(CLI::PositiveNumber);
  app.add_option("--label", label, "Series name of the printed lines")->required();
  app.add_option("command", command, "The program and its arguments, after --")->required();
  CLI11_PARSE(app, argc, argv);

  const std::vector<std::string> environment = bench::environment_with({});
  int failed_runs = 0;
  for (int run = 0; run < runs; ++run) {
    std::error_code error;
    rusage usage{};
    const auto start = bench::Clock::now();
    auto child = bench::Child::spawn(command, environment, -1, -1, -1, error);
    if (!child) {
      std::cerr << "spawn_timer: cannot start " << command.front() << ": " << error.message()
                << '\n';
      return 2;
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
