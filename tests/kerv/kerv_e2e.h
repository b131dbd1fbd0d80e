#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scratch.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

// Helpers shared by the end-to-end tests of kerv.exe.
namespace kerv_e2e {

using namespace std::chrono_literals;

// Bounds every run, so that a hang fails its test instead of stalling the suite.
inline constexpr auto RUN_LIMIT = 20s;

// The directory of the recording stand-in, and the stand-in itself.
inline const std::filesystem::path RECORDING_KERV{RECORDING_KERV_PATH};
inline const std::filesystem::path RECORDING_DIR = RECORDING_KERV.parent_path();

// kerv.exe bound to home, with the run limit.
inline support::CliCommand kerv(const std::filesystem::path& home) {
  return support::kerv_command(home).timeout(RUN_LIMIT);
}

inline support::CliOutcome run(support::CliCommand command) {
  return support::run_or_fail(std::move(command), "failed to run kerv");
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// How many times part occurs in text.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

inline std::filesystem::path listener_dir(const std::filesystem::path& home,
                                          const std::string& name) {
  return home / ".qel" / "kervery" / name;
}

using base::testing::read_text;

// The JSON lines of a file; none when it does not exist.
inline std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The pid that a listener's info.json names.
inline std::int64_t recorded_pid(const std::filesystem::path& info) {
  return nlohmann::json::parse(read_text(info)).at("pid").get<std::int64_t>();
}

// Polls condition until it holds or RUN_LIMIT passes; whether it came to hold.
inline bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + RUN_LIMIT;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A home whose manifest names the recording stand-in's directory, and a record file for it.
struct RecordedHandoff {
  support::TempDir scratch = support::TempDir::create_or_fail();
  support::FixtureHome home = support::setup_home(support::manifest_pointing_to(RECORDING_DIR));
  std::filesystem::path records = scratch.path() / "records.jsonl";

  support::CliCommand command() const {
    auto command = kerv(home.path());
    command.env("RECORD_FILE", records.string());
    return command;
  }
  std::filesystem::path manifest() const {
    return home.path() / ".revuzar" / "plugins" / "installed_plugins.json";
  }
  // The first run of the stand-in, once it has recorded itself.
  std::optional<nlohmann::json> first_record() const {
    if (!eventually([&] { return !read_json_lines(records).empty(); })) return std::nullopt;
    return read_json_lines(records)[0];
  }
};

inline std::vector<std::string> argv_of(const nlohmann::json& record) {
  return record.at("argv").get<std::vector<std::string>>();
}

// A run on its own thread, for tests that act while kerv is running. Joined on release.
class BackgroundRun {
 public:
  explicit BackgroundRun(support::CliCommand command)
      : thread_([this, command = std::move(command)]() mutable { output_ = command.output(); }) {}
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the run to end; its outcome, or a failure of the test when it could not run.
  support::CliOutcome finish() {
    thread_.join();
    if (!output_) {
      ADD_FAILURE() << "failed to run kerv: " << output_.error.message();
      return {};
    }
    return support::CliOutcome::from(*output_.result);
  }

 private:
  support::RunOutput output_;
  std::thread thread_;
};

}  // namespace kerv_e2e
