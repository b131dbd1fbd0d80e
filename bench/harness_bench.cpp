// The harness's cost per check: a registry of trivial checks run through harness::run with one
// worker thread and with the default, reports going to a null stream, against the same calls made
// in a plain loop. Prints "{series}_us_per_check {µs}" per repetition.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench_process.h"
#include "harness/harness.h"

namespace {

std::atomic<std::size_t> checks_run{0};

void trivial_check() { checks_run.fetch_add(1, std::memory_order_relaxed); }

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// What the harness does per check at the least: call the body, catch what it throws, keep the
// outcome.
void plain_loop(const std::vector<const harness::Entry*>& registry, std::vector<char>& passed) {
  for (std::size_t i = 0; i < registry.size(); ++i) {
    try {
      registry[i]->run();
      passed[i] = 1;
    } catch (const std::exception&) {
      passed[i] = 0;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the harness over a registry of trivial checks."};
  std::size_t count = 10'000;
  int repetitions = 5;
  app.add_option("--checks", count, "Checks in the registry")->check(CLI::PositiveNumber);
  app.add_option("--repetitions", repetitions, "Timed runs of each series")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "trivial_%06zu", i);
    names.emplace_back(name);
  }
  std::vector<harness::Entry> entries(count);
  std::vector<const harness::Entry*> registry;
  registry.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].name = names[i];
    entries[i].source_path = "bench/harness_bench.cpp";
    entries[i].run = &trivial_check;
    registry.push_back(&entries[i]);
  }

  NullBuffer null_buffer;
  std::ostream null_stream(&null_buffer);
  const std::vector<std::string> one_thread{"--color", "never", "--test-threads", "1"};
  const std::vector<std::string> default_threads{"--color", "never"};
  std::vector<char> passed(count);

  const auto per_check_us = [count](bench::Clock::time_point start) {
    return bench::micros_since(start) / static_cast<double>(count);
  };
  const auto run_harness = [&](const std::vector<std::string>& args) {
    checks_run.store(0);
    const auto start = bench::Clock::now();
    const int status = harness::run(registry, args, null_stream, null_stream);
    const double elapsed = per_check_us(start);
    if (status != 0 || checks_run.load() != count) {
      std::cerr << "harness_bench: the harness ran " << checks_run.load() << " of " << count
                << " checks, status " << status << '\n';
      std::exit(1);
    }
    return elapsed;
  };

  run_harness(default_threads);  // warm-up: first touch of the allocator and the code
  for (int repetition = 0; repetition < repetitions; ++repetition) {
    const auto start = bench::Clock::now();
    plain_loop(registry, passed);
    std::printf("plain_loop_us_per_check %.4f\n", per_check_us(start));
    std::printf("harness_1_thread_us_per_check %.3f\n", run_harness(one_thread));
    std::printf("harness_default_us_per_check %.3f\n", run_harness(default_threads));
  }
}
