// What kerv makes durable before it gives a file its name, seen from outside the program: the
// system calls of a traced send and poll. A file renamed into place before its content reached
// the disk can be found empty or torn after a power loss, under a name that says it is complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kerv_e2e.h"
#include "spool_listener.h"

namespace kerv_e2e {
namespace {

using spool::NAME;
using spool::poll_once;
using spool::send;

const std::filesystem::path STRACE{STRACE_PATH};

// For each name a traced run renamed a file to (the last component), whether that file had been
// synced (fsync or fdatasync) since it was opened, when the rename gave it that name.
using Placements = std::map<std::string, bool>;

// Reads one process's trace: opens, syncs, links and renames, in their order.
void read_trace(const std::filesystem::path& file, Placements& placed) {
  static const std::regex CALL(R"(^(\w+)\((.*)\)\s+=\s+(-?\d+))");
  static const std::regex OPENED_NAME(R"re("([^"]*)")re");
  static const std::regex LINKED(R"re(^AT_FDCWD, "/proc/self/fd/(\d+)", \w+, "([^"]*)")re");
  static const std::regex RENAMED(R"re(^(?:\w+, )?"([^"]*)", (?:\w+, )?"([^"]*)")re");
  std::map<long, bool> synced;                // by descriptor, since it was opened
  std::map<std::string, long> descriptor_of;  // a temporary name, and the descriptor it was made at
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::smatch call;
    if (!std::regex_search(line, call, CALL)) continue;
    const std::string name = call[1].str();
    const std::string args = call[2].str();
    const long result = std::stol(call[3].str());
    if (result < 0) continue;
    std::smatch part;
    if (name == "openat" || name == "open") {
      synced[result] = false;
      if (std::regex_search(args, part, OPENED_NAME)) descriptor_of[part[1].str()] = result;
    } else if (name == "fsync" || name == "fdatasync") {
      synced[std::stol(args)] = true;
    } else if (name == "linkat" && std::regex_search(args, part, LINKED)) {
      descriptor_of[part[2].str()] = std::stol(part[1].str());
    } else if (name.starts_with("rename") && std::regex_search(args, part, RENAMED)) {
      const auto from =
          descriptor_of.find(std::filesystem::path(part[1].str()).filename().string());
      placed[std::filesystem::path(part[2].str()).filename().string()] =
          from != descriptor_of.end() && synced[from->second];
    }
  }
}

// Runs command's program (kerv) under strace, following every process it starts; what it placed.
Placements traced(const std::filesystem::path& scratch, const support::CliCommand& command,
                  support::CliOutcome& outcome) {
  const auto prefix = scratch / "trace";
  support::CliCommand strace{STRACE};
  strace.args({"-ff", "-qq", "-s", "4096", "-e",
               "trace=open,openat,fsync,fdatasync,linkat,rename,renameat,renameat2", "-o",
               prefix.string(), "--", command.program().string()});
  for (const auto& argument : command.arguments()) strace.arg(argument);
  for (const auto& [name, value] : command.settings()) strace.env(name, value);
  outcome = run(std::move(strace.timeout(RUN_LIMIT)));
  Placements placed;
  for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
    if (entry.path().filename().string().starts_with("trace.")) read_trace(entry.path(), placed);
    std::filesystem::remove(entry.path());
  }
  return placed;
}

TEST(KervDurabilityTest, EveryFileIsSyncedBeforeItIsRenamedIntoPlace) {
  auto home = support::setup_home(std::nullopt);
  auto scratch = support::TempDir::create_or_fail();
  ASSERT_EQ(poll_once(home.path()).code, 0);

  support::CliOutcome sent;
  const Placements by_send =
      traced(scratch.path(), kerv(home.path()).args({"send", NAME, "durable"}), sent);
  ASSERT_EQ(sent.code, 0) << sent.err;
  const std::string id = sent.out.substr(0, sent.out.find('\n'));
  support::CliOutcome polled;
  const Placements by_poll =
      traced(scratch.path(),
             kerv(home.path()).args({"poll", NAME, "listen", "--once", "--pulse-interval", "0.05"}),
             polled);
  ASSERT_EQ(polled.code, 0) << polled.err;
  ASSERT_TRUE(contains(polled.out, R"("body":"durable")")) << polled.out;

  const struct {
    const char* label;
    const Placements& placed;
    std::string name;
  } rows[] = {
      {"the message", by_send, id},
      {"the last id given", by_send, "last_id"},
      {"the cursor", by_poll, "cursor"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const auto found = row.placed.find(row.name);
    ASSERT_NE(found, row.placed.end()) << "no rename to " << row.name << " was traced";
    EXPECT_TRUE(found->second) << row.name << " was renamed into place before it was synced";
  }
}

}  // namespace
}  // namespace kerv_e2e
