// kerv.exe as a Windows process: forwarding by a spawn in a job, the target ending with the
// forwarder, and a console interrupt ending a listener with its ready marker removed.
#include <gtest/gtest.h>
#include <windows.h>

#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/startup_info.h"
#include "base/testing/system.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "kerv_e2e.h"

namespace kerv_e2e {
namespace {

using nlohmann::json;

std::string utf8(const std::filesystem::path& path) { return base::to_utf8(path.native()); }

// One run of kerv.exe on this process's console, with home's variables and its output in files.
// Killed on release if still running.
class Launched {
 public:
  // input: an inheritable handle for its standard input; none leaves that closed.
  Launched(const std::filesystem::path& home, const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& settings, HANDLE input = nullptr)
      : out_file_(scratch_.path() / "stdout"), err_file_(scratch_.path() / "stderr") {
    std::vector<std::string> argv{std::string{support::CLI_EXE_PATH}};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::string>> all = {
        {"HOME", utf8(home)}, {"USERPROFILE", utf8(home)}, {"QEL_HOME", utf8(home / ".qel")}};
    all.insert(all.end(), settings.begin(), settings.end());
    for (const auto& [name, value] : all) {
      ::SetEnvironmentVariableW(base::to_utf16(name).c_str(), base::to_utf16(value).c_str());
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto open_output = [&](const std::filesystem::path& file) {
      return base::UniqueHandle{::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                              &inherit, CREATE_ALWAYS, 0, nullptr)};
    };
    const auto out = open_output(out_file_);
    const auto err = open_output(err_file_);
    STARTUPINFOW startup = base::startup_info({input, out.get(), err.get()});
    std::wstring line = base::to_utf16(base::windows_command_line(argv));
    PROCESS_INFORMATION started{};
    const bool ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &started);
    // The settings were this process's only for the start.
    for (const auto& setting : all) {
      ::SetEnvironmentVariableW(base::to_utf16(setting.first).c_str(), nullptr);
    }
    EXPECT_TRUE(ok) << "CreateProcessW failed: " << ::GetLastError();
    if (!ok) return;
    process_.reset(started.hProcess);
    ::CloseHandle(started.hThread);
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;
  ~Launched() {
    if (process_ && !code_) ::TerminateProcess(process_.get(), 1);
  }

  HANDLE process() const noexcept { return process_.get(); }

  // The exit code once the run ended within limit; nothing while it still runs.
  std::optional<DWORD> wait_for(std::chrono::milliseconds limit) {
    if (!code_ && process_ &&
        ::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (::GetExitCodeProcess(process_.get(), &code)) code_ = code;
    }
    return code_;
  }

  std::string out_text() const { return read_text(out_file_); }
  std::string err_text() const { return read_text(err_file_); }

 private:
  support::TempDir scratch_ = support::TempDir::create_or_fail();
  std::filesystem::path out_file_;
  std::filesystem::path err_file_;
  base::UniqueHandle process_;
  std::optional<DWORD> code_;
};

// A console of this process's own, so that a Ctrl-C sent to it reaches only this process and the
// runs it starts; this process lets it pass. False when the system would not make one.
BOOL WINAPI let_pass(DWORD event) { return event == CTRL_C_EVENT ? TRUE : FALSE; }
bool own_console() {
  ::FreeConsole();
  return ::AllocConsole() && ::SetConsoleCtrlHandler(nullptr, FALSE) &&
         ::SetConsoleCtrlHandler(let_pass, TRUE);
}

TEST(KervProcessWindowsTest, ForwardingPassesArgumentsAndExitCodeThroughTheJob) {
  RecordedHandoff handoff;
  const std::vector<std::string> args = {"send",       "someone",   "hello world",      "",
                                         "say \"hi\"", "C:\\dir\\", "\xc3\xbcn\xc3\xaf"};
  auto command = handoff.command();
  command.env("RECORD_EXITS", "7");
  for (const auto& arg : args) command.arg(arg);
  const auto outcome = run(std::move(command));
  EXPECT_EQ(outcome.code, 7);  // the target's exit is the run's
  EXPECT_TRUE(contains(outcome.err, "HANDOFF: trampoline -> " + utf8(RECORDING_KERV)))
      << outcome.err;
  EXPECT_FALSE(contains(outcome.err, "trampoline spawn failed")) << outcome.err;
  const auto records = read_json_lines(handoff.records);
  ASSERT_EQ(records.size(), 1U);
  std::vector<std::string> expected{utf8(RECORDING_KERV)};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(records[0].at("argv").get<std::vector<std::string>>(), expected);
  EXPECT_EQ(records[0].at("guard"), "1");
  // Started by the forwarder, which Windows cannot replace.
  EXPECT_NE(records[0].at("ppid").get<long long>(),
            static_cast<long long>(::GetCurrentProcessId()));
}

TEST(KervProcessWindowsTest, TargetEndsWhenTheForwarderIsKilled) {
  RecordedHandoff handoff;
  Launched forwarder(handoff.home.path(), {"whoami"},
                     {{"RECORD_FILE", utf8(handoff.records)}, {"RECORD_HOLD", "1"}});
  const auto record = handoff.first_record();
  ASSERT_TRUE(record) << forwarder.err_text();
  const base::UniqueHandle target{
      ::OpenProcess(SYNCHRONIZE, FALSE, record->at("pid").get<DWORD>())};
  ASSERT_TRUE(target) << ::GetLastError();
  ASSERT_EQ(::WaitForSingleObject(target.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ASSERT_TRUE(::TerminateProcess(forwarder.process(), 9));
  EXPECT_EQ(::WaitForSingleObject(target.get(), 10'000), static_cast<DWORD>(WAIT_OBJECT_0));
}

// Ctrl-C reaches a listener and, when it relays, its child too (they share the console): each
// ends, and the ready marker is gone. A child that ignores it is ended by the job after the grace.
TEST(KervProcessWindowsTest, ConsoleInterruptEndsTheListenerAndRemovesReady) {
  if (!own_console()) GTEST_SKIP() << "no console of its own: " << ::GetLastError();
  struct Row {
    const char* label;
    bool relay;
    const char* hold;
    std::optional<DWORD> code;  // nothing: the code of the child that the Ctrl-C ended
  };
  const Row rows[] = {
      {"listening itself", false, "1", 128U + SIGINT},
      {"relaying to a child", true, "1", std::nullopt},
      {"relaying to a child that ignores it", true, "deaf", 128U + SIGINT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    RecordedHandoff handoff;
    if (!row.relay) std::filesystem::remove(handoff.manifest());
    const auto dir = listener_dir(handoff.home.path(), "stop-test");
    Launched poll(handoff.home.path(), {"poll", "stop-test", "listen", "--pulse-interval", "300"},
                  {{"RECORD_FILE", utf8(handoff.records)}, {"RECORD_HOLD", row.hold}});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "ready"); }))
        << poll.err_text();
    if (row.relay) {
      ASSERT_TRUE(handoff.first_record()) << poll.err_text();
    }

    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
    const auto code = poll.wait_for(RUN_LIMIT);
    ASSERT_TRUE(code) << "still running after a Ctrl-C: " << poll.err_text();
    if (row.code) {
      EXPECT_EQ(*code, *row.code) << poll.err_text();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "ready"));
  }
}

// Standard input that can give no message is refused in the terms of the command line, with
// nothing placed.
TEST(KervProcessWindowsTest, SendRefusesAClosedOrDirectoryStandardInput) {
  auto home = support::setup_home(std::nullopt);
  ASSERT_EQ(run(std::move(kerv(home.path())
                              .args({"poll", "input-test", "listen", "--once", "--pulse-interval",
                                     "0.1"})))
                .code,
            0);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const base::UniqueHandle directory{::CreateFileW(
      home.path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      &inherit, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  ASSERT_TRUE(directory) << ::GetLastError();
  const struct {
    const char* label;
    HANDLE input;
    const char* says;
  } rows[] = {{"closed", nullptr, "standard input is not open for reading"},
              {"a directory", directory.get(), "standard input is a directory"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Launched send(home.path(), {"send", "input-test"}, {}, row.input);
    const auto code = send.wait_for(RUN_LIMIT);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1U);
    EXPECT_EQ(send.err_text(), std::string("cannot send to input-test: ") + row.says + "\n");
    EXPECT_EQ(send.out_text(), "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(listener_dir(home.path(), "input-test") / "inbox"));
}

// --setup is the user asking for an empty inbox: a read-only message goes too, a link goes without
// what it leads to (or stays, named, where the system follows it), and a message that another
// program holds without sharing its removal stays, is named, and is not delivered.
TEST(KervProcessWindowsTest, SetupRemovesWhatItCanAndNamesTheRest) {
  auto home = support::setup_home(std::nullopt);
  const auto poll_once = [&](bool setup) {
    auto command = kerv(home.path())
                       .args({"poll", "setup-test", "listen", "--once", "--pulse-interval", "0.2"});
    if (setup) command.arg("--setup");
    return run(std::move(command));
  };
  ASSERT_EQ(poll_once(false).code, 0);
  const auto inbox = listener_dir(home.path(), "setup-test") / "inbox";
  const auto send = [&](const char* text) {
    const auto outcome = run(std::move(kerv(home.path()).args({"send", "setup-test", text})));
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    return outcome.out.substr(0, outcome.out.find('\n'));
  };
  const auto read_only = send("read-only");
  const auto held = send("held");
  ASSERT_TRUE(::SetFileAttributesW((inbox / read_only).c_str(), FILE_ATTRIBUTE_READONLY));
  base::UniqueHandle holder{::CreateFileW((inbox / held).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  ASSERT_TRUE(holder) << ::GetLastError();
  const auto outside = support::TempDir::create_or_fail();
  support::write_file_or_fail(outside.path() / "kept", "outside");
  const auto linked = base::testing::make_link(base::testing::LinkKind::directory_link,
                                               inbox / "link", outside.path());

  const auto setup = poll_once(true);
  EXPECT_EQ(setup.code, 0) << setup.err;
  EXPECT_EQ(setup.out, "");
  EXPECT_TRUE(contains(setup.err, "setup could not remove " + utf8(inbox / held) + ": "))
      << setup.err;
  EXPECT_FALSE(contains(setup.err, read_only)) << setup.err;
  EXPECT_FALSE(std::filesystem::exists(inbox / read_only));
  EXPECT_TRUE(std::filesystem::exists(inbox / held));
  if (linked.empty() && std::filesystem::exists(std::filesystem::symlink_status(inbox / "link"))) {
    EXPECT_TRUE(contains(setup.err, "setup could not remove " + utf8(inbox / "link") + ": "))
        << setup.err;
  }
  EXPECT_EQ(read_text(outside.path() / "kept"), "outside");
  // Released, the held message is still not delivered: setup had it go with the rest.
  holder.reset();
  const auto after = poll_once(false);
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(after.out, "");
}

}  // namespace
}  // namespace kerv_e2e
