// A stand-in for a newer kerv.exe that records how it was started and then exits.
//
// RECORD_FILE    append one JSON line per run: pid, ppid, argv, QEL_TRAMPOLINE_GUARD and
//                KERV_HANDOFF_CHILD (null when unset), and (POSIX) what its descriptors above 2
//                lead to
// RECORD_EXITS   comma-separated exit codes, the n-th run taking the n-th (the last repeats); 0
// RECORD_REMOVE  a file to remove before exiting
// RECORD_HOLD    "1": after recording, wait until something ends the process; "deaf": the same with
//                the stop requests ignored (SIGINT, SIGTERM and SIGHUP; Ctrl-C and Ctrl-Break)
#include "recording_kerv.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

nlohmann::json variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? nlohmann::json(nullptr) : nlohmann::json(value);
}

std::size_t runs_recorded(const std::string& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

int exit_code_for_run(std::size_t run) {
  const char* exits = std::getenv("RECORD_EXITS");
  if (exits == nullptr) return 0;
  std::vector<int> codes;
  std::stringstream list(exits);
  for (std::string code; std::getline(list, code, ',');) codes.push_back(std::stoi(code));
  if (codes.empty()) return 0;
  return codes[std::min(run, codes.size() - 1)];
}

int record_and_exit(int argc, char** argv) {
  const char* hold_setting = std::getenv("RECORD_HOLD");
  const std::string hold = hold_setting == nullptr ? "" : hold_setting;
  // Deaf before it is seen to run, so that no signal can find it still listening.
  if (hold == "deaf") recording::become_deaf();
  const char* file = std::getenv("RECORD_FILE");
  std::size_t run = 0;
  if (file != nullptr) {
    run = runs_recorded(file);
    nlohmann::json record = {
        {"pid", recording::own_process_id()},
        {"ppid", recording::parent_process_id()},
        {"argv", recording::arguments(argc, argv)},
        {"guard", variable("QEL_TRAMPOLINE_GUARD")},
        {"handoff_child", variable("KERV_HANDOFF_CHILD")},
    };
    if (recording::lists_inherited_handles()) {
      record["descriptors"] = recording::inherited_handles();
    }
    if (!recording::append_line(file, record.dump() + "\n")) return 99;
  }
  if (const char* remove = std::getenv("RECORD_REMOVE")) {
    std::error_code ignored;
    std::filesystem::remove(remove, ignored);
  }
  if (hold == "1" || hold == "deaf") recording::hold_forever();
  return exit_code_for_run(run);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return record_and_exit(argc, argv);
  } catch (const std::exception&) {
    return 98;
  }
}
