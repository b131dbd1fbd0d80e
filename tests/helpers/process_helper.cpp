// A stand-in for a tool under check: each subcommand is one way a launched program behaves, for the
// tests of the process runner and of the fixtures.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "process_helper_platform.h"

namespace process_helper {

void sleep_ms(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The file is built under a second name beside the target, so a test waiting for `pid_file` to
// exist never finds it empty or half written.
void write_pid_file(const std::string& pid_file, const std::string& pid) {
  if (pid_file.empty()) return;
  const std::string partial = pid_file + ".partial";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename.
  std::ofstream(partial) << pid << '\n';
  // This overload throws on failure; `main` then prints the error and ends with 3.
  std::filesystem::rename(partial, pid_file);
}

int member(long long ms, const std::string& say) {
  sleep_ms(ms);
  if (!say.empty()) write_all(Stream::out, say + '\n');
  return 0;
}

}  // namespace process_helper

namespace {

using namespace process_helper;

// NAME=value for each name (NAME unset when absent), one a line; with no names, every entry of
// the environment, each ended by a NUL (values may hold line breaks).
int print_env(const std::vector<std::string>& names) {
  std::string out;
  if (names.empty()) {
    // The NUL is added as a char, since a "\0" literal would append nothing.
    for (const std::string& entry : environment()) out += entry + '\0';
  }
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    // A variable set to nothing prints as "NAME=", which keeps it apart from "NAME unset".
    out += value != nullptr ? name + '=' + value + '\n' : name + " unset\n";
  }
  write_all(Stream::out, out);
  return 0;
}

// The count of bytes on standard input, then the bytes.
int read_stdin() {
  // Nothing is written until the input ends, because the count goes first: "abc" gives "stdin 3
  // bytes", a line end, then "abc" with nothing added after it.
  const std::string bytes = drain_stdin();
  write_all(Stream::out, "stdin " + std::to_string(bytes.size()) + " bytes\n" + bytes);
  return 0;
}

int print_current_directory() {
  // `u8string` gives UTF-8 whatever the platform's native path encoding; its characters are a type
  // of their own, hence the copy into a plain string below.
  const std::u8string text = std::filesystem::current_path().u8string();
  write_all(Stream::out, std::string(text.begin(), text.end()) + '\n');
  return 0;
}

int write_invalid_utf8() {
  // FF and FE never occur in UTF-8, and E2 82 begins a three-byte character that the end of the
  // output cuts off.
  write_all(Stream::out, "before \xFF\xFE after \xE2\x82");
  // C0 AF is an overlong form of "/", which a strict decoder must reject.
  write_all(Stream::err, "err \xC0\xAF end");
  return 0;
}

// `bytes` bytes of a pattern (byte i is i % 251) on one stream; the other stays empty.
int flood(std::size_t bytes, const std::string& stream) {
  const Stream to = stream == "stderr" ? Stream::err : Stream::out;
  // A whole number of periods, so that every block starts the pattern afresh and is made once.
  constexpr std::size_t PERIOD = 251;
  std::string block(PERIOD * 4096, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % PERIOD);
  std::size_t written = 0;
  while (written < bytes) {
    // Only the last piece can be shorter than a block, so the pattern never breaks: 1028100 bytes
    // are one block of 1028096, then the bytes 0, 1, 2, 3. A count of 0 writes nothing.
    const std::size_t n = std::min(block.size(), bytes - written);
    write_all(to, std::string_view(block.data(), n));
    written += n;
  }
  return 0;
}

int run(int argc, char** argv) {
  CLI::App app{"a launched program for the process runner's tests"};
  // Exactly one subcommand must be given; the lookup of the mode after parsing relies on it.
  app.require_subcommand(1);

  std::vector<std::string> names;
  app.add_subcommand("env", "print environment variables")->add_option("names", names);
  app.add_subcommand("stdin", "read standard input to its end, count it and echo it");
  app.add_subcommand("cwd", "print the current directory");
  app.add_subcommand("invalid-utf8", "write bytes that are not UTF-8 on both streams");
  // Shared by `flood` and by `grandchild --flood`; the 0 makes a grandchild run without that
  // option write no pattern.
  std::size_t flood_bytes = 0;
  std::string flood_stream = "stdout";
  auto* flood_cmd = app.add_subcommand("flood", "write a pattern of N bytes on one stream");
  flood_cmd->add_option("bytes", flood_bytes)->required();
  flood_cmd->add_option("stream", flood_stream)->check(CLI::IsMember({"stdout", "stderr"}));
  // Several subcommands bind this one variable, which cannot clash because only one of them runs.
  long long ms = 0;
  auto* sleep_cmd = app.add_subcommand("sleep", "say \"before\", then sleep");
  sleep_cmd->add_option("ms", ms)->required();
  std::string pid_file;
  auto* grandchild_cmd =
      app.add_subcommand("grandchild", "exit, leaving a group member that writes later");
  grandchild_cmd->add_option("ms", ms)->required();
  grandchild_cmd->add_option("--pid-file", pid_file, "where to write the member's pid");
  grandchild_cmd->add_option("--flood", flood_bytes, "then write a pattern of N bytes on stderr");
  long long flood_after = 0;
  grandchild_cmd->add_option("--flood-after", flood_after, "how long to wait before the flood");
  auto* hold_cmd =
      app.add_subcommand("hold-in-group", "leave a group member holding the pipes, then sleep");
  hold_cmd->add_option("ms", ms)->required();
  hold_cmd->add_option("--pid-file", pid_file, "where to write the member's pid");
  long long then_ms = 0;
  auto* outside_cmd =
      app.add_subcommand("hold-outside-group", "leave a new session holding the pipes, then exit");
  outside_cmd->add_option("ms", ms)->required();
  outside_cmd->add_option("--then-sleep", then_ms, "how long to run on before exiting");
  int code = 0;
  app.add_subcommand("exit", "write to both streams and exit with a code")
      ->add_option("code", code)
      ->required();
  int signal_number = 0;
  app.add_subcommand("signal", "end by a signal")->add_option("signal", signal_number)->required();
  app.add_subcommand("fds", "list the open file descriptors");
  app.add_subcommand("state", "print process group and signal state");
  std::string say;
  // The Windows side starts copies of this program with this name and these options, so a change
  // here must be made in its `start_member` too.
  auto* member_cmd =
      app.add_subcommand("member", "what another mode leaves behind where nothing forks");
  member_cmd->add_option("ms", ms)->required();
  member_cmd->add_option("--say", say, "the line to write when done");

  // On a parse error or a help request the macro prints the message and returns from `run` with
  // CLI11's exit code.
  CLI11_PARSE(app, argc, argv);
  const std::string mode = app.get_subcommands().front()->get_name();

  if (mode == "env") return print_env(names);
  if (mode == "stdin") return read_stdin();
  if (mode == "cwd") return print_current_directory();
  if (mode == "invalid-utf8") return write_invalid_utf8();
  if (mode == "flood") return flood(flood_bytes, flood_stream);
  if (mode == "sleep") {
    write_all(Stream::out, "before\n");
    sleep_ms(ms);
    return 0;
  }
  if (mode == "grandchild") {
    // Only the leader returns from this call: a forked member exits inside it, and on Windows the
    // member is a separate process.
    const int left = grandchild(ms, pid_file);
    if (left != 0) return left;
    sleep_ms(flood_after);
    // The flood comes after "leader done" and the wait, and the member may still be sleeping
    // meanwhile.
    return flood(flood_bytes, "stderr");
  }
  if (mode == "hold-in-group") return hold_in_group(ms, pid_file);
  if (mode == "hold-outside-group") return hold_outside_group(ms, then_ms);
  if (mode == "exit") {
    write_all(Stream::out, "out");
    write_all(Stream::err, "err");
    return code;
  }
  if (mode == "signal") return end_by_signal(signal_number);
  if (mode == "fds") return list_fds();
  if (mode == "state") return process_state();
  if (mode == "member") return member(ms, say);
  // Reached only if a subcommand is registered above without a branch here.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (...) {
  }
  // Any exception ends here with 3, the status that also stands for a step the system refused.
  return 3;
}
