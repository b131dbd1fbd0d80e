// Literal path equality and is_same_file, on identical paths, on equal but differently written
// paths, and on two different paths to one existing file (which need resolving). Prints
// "{benchmark} {ns per call}" per repetition instead of the usual table.
//
// The "syscalls/..." variants run a fixed number of calls; under a system call counter, the
// difference between the two counts of one case is what the calls themselves cost. bench/run runs
// them only when it counts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "handoff/canonical_path.h"
#include "handoff/handoff.h"
#include "handoff/path_equality.h"

namespace {

constexpr const char* PATH = "/some/path/kerv.exe";
constexpr const char* PATH_DIFFERENTLY_WRITTEN = "/some//path/./kerv.exe/";
constexpr benchmark::IterationCount FEW_CALLS = 1'000;
constexpr benchmark::IterationCount MANY_CALLS = 11'000;

// Owns a temporary directory holding dir/kerv.exe, so that two texts name one existing file.
class ExistingFile {
 public:
  static std::optional<ExistingFile> create() {
    std::error_code error;
    const auto parent = std::filesystem::temp_directory_path(error);
    std::string pattern = ((error ? std::filesystem::path("/tmp") : parent) / "path-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    ExistingFile file(pattern);
    std::filesystem::create_directory(file.root_ / "dir", error);
    std::ofstream(file.root_ / "dir" / "kerv.exe").put('x');
    if (error || !std::filesystem::exists(file.root_ / "dir" / "kerv.exe", error))
      return std::nullopt;
    return file;
  }
  ExistingFile(ExistingFile&& other) noexcept : root_(std::move(other.root_)) {
    other.root_.clear();
  }
  ExistingFile& operator=(ExistingFile&&) = delete;
  ExistingFile(const ExistingFile&) = delete;
  ExistingFile& operator=(const ExistingFile&) = delete;
  ~ExistingFile() {
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path direct() const { return root_ / "dir" / "kerv.exe"; }
  std::filesystem::path roundabout() const { return root_ / "dir" / ".." / "dir" / "kerv.exe"; }

 private:
  explicit ExistingFile(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// One line per repetition; aggregates are left to the caller.
class SampleReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.error_occurred) {
        std::cerr << run.benchmark_name() << ": " << run.error_message << '\n';
        continue;
      }
      std::printf("%s %.2f\n", run.benchmark_name().c_str(), run.GetAdjustedRealTime());
    }
    std::fflush(stdout);
  }
};

void literal_equal(benchmark::State& state, std::string a, std::string b) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool equal = handoff::literal_path_equal(a, b, handoff::NATIVE_PATH_SYNTAX);
    benchmark::DoNotOptimize(equal);
  }
}

void same_file(benchmark::State& state, std::filesystem::path a, std::filesystem::path b,
               bool expected) {
  if (handoff::is_same_file(a, b) != expected) {
    state.SkipWithError("is_same_file gave the wrong answer");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool same = handoff::is_same_file(a, b);
    benchmark::DoNotOptimize(same);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto file = ExistingFile::create();
  if (!file) {
    std::cerr << "path_equality_bench: cannot make a temporary file to resolve\n";
    return 1;
  }

  const auto literal = [](const char* name, const char* a, const char* b) {
    return benchmark::RegisterBenchmark(name, literal_equal, std::string(a), std::string(b));
  };
  const auto same = [](const char* name, const std::filesystem::path& a,
                       const std::filesystem::path& b, bool expected) {
    return benchmark::RegisterBenchmark(name, same_file, a, b, expected);
  };
  literal("literal_path_equal/identical", PATH, PATH)->Unit(benchmark::kNanosecond);
  literal("literal_path_equal/differently_written", PATH_DIFFERENTLY_WRITTEN, PATH)
      ->Unit(benchmark::kNanosecond);
  same("is_same_file/identical", PATH, PATH, true)->Unit(benchmark::kNanosecond);
  same("is_same_file/differently_written", PATH_DIFFERENTLY_WRITTEN, PATH, true)
      ->Unit(benchmark::kNanosecond);
  same("is_same_file/needs_resolution", file->roundabout(), file->direct(), true)
      ->Unit(benchmark::kNanosecond);
  for (const benchmark::IterationCount calls : {FEW_CALLS, MANY_CALLS}) {
    same("syscalls/is_same_file/identical", PATH, PATH, true)->Iterations(calls);
    same("syscalls/is_same_file/differently_written", PATH_DIFFERENTLY_WRITTEN, PATH, true)
        ->Iterations(calls);
    same("syscalls/is_same_file/needs_resolution", file->roundabout(), file->direct(), true)
        ->Iterations(calls);
  }

  SampleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
