// One CliCommand::output of a trivial program against a bare posix_spawn and waitpid of the same
// program, run alternately so that both see the same load. Prints "cli_command_us {µs}" and
// "bare_spawn_us {µs}" per run.
#include <spawn.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "support/cli_command.h"

namespace {

bool run_cli_command(const std::string& program) {
  const support::RunOutput output = support::CliCommand(program).output();
  return output && output.result->code == 0;
}

// No pipes, no process group, nothing to drain: the floor that CliCommand builds on.
bool run_bare(const std::string& program) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times CliCommand::output against a bare posix_spawn and waitpid."};
  int runs = 200;
  std::string program = "/bin/true";
  app.add_option("--runs", runs, "Runs of each side")->check(CLI::PositiveNumber);
  app.add_option("--program", program, "A program that exits 0 at once")->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  // Warm the page cache and the loader before anything is timed.
  for (int i = 0; i < 10; ++i) {
    if (!run_cli_command(program) || !run_bare(program)) {
      std::cerr << "cli_command_bench: " << program << " did not run and exit 0\n";
      return 1;
    }
  }
  std::vector<double> cli_us;
  std::vector<double> bare_us;
  for (int i = 0; i < runs; ++i) {
    // Alternating which side goes first keeps any after-effect of one run off a single side.
    for (int side = 0; side < 2; ++side) {
      const bool cli_side = (side == 0) == (i % 2 == 0);
      const auto start = bench::Clock::now();
      const bool ok = cli_side ? run_cli_command(program) : run_bare(program);
      const double elapsed = bench::micros_since(start);
      if (!ok) {
        std::cerr << "cli_command_bench: a run of " << program << " failed\n";
        return 1;
      }
      (cli_side ? cli_us : bare_us).push_back(elapsed);
    }
  }
  for (double value : cli_us) std::printf("cli_command_us %.1f\n", value);
  for (double value : bare_us) std::printf("bare_spawn_us %.1f\n", value);
}
