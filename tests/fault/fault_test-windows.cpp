// The fault tests of what only Windows has: Ctrl-C typed into the console of a self-test, whose
// rows' runs and their tools sit in jobs nested in its own.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/child_environment.h"
#include "base/job.h"
#include "base/path_text.h"
#include "base/testing/scratch.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "fault_test.h"
#include "selftest/platform.h"

namespace fault_test {
namespace {

// A process as a snapshot of the system shows it.
struct SystemProcess {
  DWORD pid = 0;
  DWORD parent = 0;
  std::string program;
};

std::vector<SystemProcess> system_processes() {
  std::vector<SystemProcess> found;
  const base::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    found.push_back(
        {entry.th32ProcessID, entry.th32ParentProcessID, base::to_utf8(entry.szExeFile)});
  }
  return found;
}

// The processes one level below those of `parents`.
std::vector<DWORD> children_of(const std::vector<SystemProcess>& processes,
                               const std::vector<DWORD>& parents) {
  std::vector<DWORD> children;
  for (const SystemProcess& process : processes) {
    if (std::find(parents.begin(), parents.end(), process.parent) != parents.end()) {
      children.push_back(process.pid);
    }
  }
  return children;
}

// The processes one level below `parents`, held open as soon as seen: an ended process keeps its
// id while a handle holds it, where the system (Wine above all) soon gives the id to another.
std::vector<base::UniqueHandle> held_children(const std::vector<SystemProcess>& processes,
                                              const std::vector<DWORD>& parents,
                                              std::vector<DWORD>& ids) {
  std::vector<base::UniqueHandle> held;
  ids.clear();
  for (const DWORD pid : children_of(processes, parents)) {
    base::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process) continue;
    ids.push_back(pid);
    held.push_back(std::move(process));
  }
  return held;
}

// Below the console's helper: the self-test, a row's run of the check program, that
// run's tool, and the tool's own children, each held open.
struct Depths {
  std::vector<base::UniqueHandle> row_runs;
  std::vector<base::UniqueHandle> tools;
  std::vector<base::UniqueHandle> tool_children;
  bool all_present() const { return !row_runs.empty() && !tools.empty() && !tool_children.empty(); }
};

Depths depths_below(DWORD helper) {
  const std::vector<SystemProcess> processes = system_processes();
  std::vector<DWORD> self_test;
  std::vector<DWORD> ids;
  Depths depths;
  held_children(processes, {helper}, self_test);
  depths.row_runs = held_children(processes, self_test, ids);
  depths.tools = held_children(processes, std::vector<DWORD>(ids), ids);
  depths.tool_children = held_children(processes, std::vector<DWORD>(ids), ids);
  return depths;
}

// The programs of the processes still running in `job`, but the console's host (Wine's conhost.exe,
// the helper's console and not the self-test's), which ends when it sees the console unused.
std::vector<std::string> processes_in(HANDLE job, DWORD console_helper) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  ids.list.NumberOfAssignedProcesses = 256;
  std::vector<std::string> found;
  if (!::QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    found.push_back("cannot list the job: " + std::to_string(::GetLastError()));
    return found;
  }
  const std::vector<SystemProcess> processes = system_processes();
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    const auto pid = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    const auto process = std::find_if(processes.begin(), processes.end(),
                                      [pid](const SystemProcess& p) { return p.pid == pid; });
    // Gone from the system's list, it has ended: the job lists it until its last handle closes.
    if (process == processes.end()) continue;
    const std::string& program = process->program;
    if (process->parent == console_helper && program == "conhost.exe") continue;
    found.push_back(std::to_string(pid) + " " + program);
  }
  return found;
}

base::UniqueHandle inheritable_file(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return base::UniqueHandle(::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Ctrl-C typed into the console of --self-test while a row's run has its tool and that tool a
// process of its own in flight (child_never_ends): every process at every depth ends (all of them
// in the jobs nested in the one this test starts the console in), every fixture is removed, the
// program ends with STATUS_CONTROL_C_EXIT, and the summary counts the rows cut short or never
// started as not run.
TEST(InterruptTest, SelfTestCtrlCEndsEveryProcessAtEveryDepth) {
  const auto tmpdir = make_tmpdir();
  const auto reports = make_tmpdir();
  ASSERT_TRUE(tmpdir.has_value() && reports.has_value());
  const fs::path report_file = reports->path() / "report.txt";
  const fs::path go_file = reports->path() / "go";
  std::vector<std::string> words{INTERRUPT_IN_CONSOLE_PATH,
                                 base::path_text(go_file),
                                 CHECKS_PATH,
                                 "--kerv",
                                 FAULTY_KERV_PATH,
                                 "--self-test",
                                 "--exact"};
  words.insert(words.end(), std::begin(INTERRUPTED_ROWS), std::end(INTERRUPTED_ROWS));
  std::vector<std::pair<std::string, std::string>> settings;
  for (const std::string& variable : selftest::temp_directory_variables()) {
    settings.emplace_back(variable, base::path_text(tmpdir->path()));
  }
  const base::UniqueHandle input = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const base::UniqueHandle output = inheritable_file(report_file, GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_TRUE(input && output);
  std::error_code error;
  // A console of its own (without a window), in a job of its own that holds every process the
  // self-test starts at any depth.
  auto started = base::start_in_job(
      fs::path(base::to_utf16(INTERRUPT_IN_CONSOLE_PATH)), words, base::child_environment(settings),
      {input.get(), output.get(), output.get()}, CREATE_NO_WINDOW, error);
  ASSERT_TRUE(started.has_value()) << error.message();
  const DWORD helper = ::GetProcessId(started->process.get());

  Depths seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!seen.all_present() && std::chrono::steady_clock::now() < deadline &&
         ::WaitForSingleObject(started->process.get(), 300) == WAIT_TIMEOUT) {
    seen = depths_below(helper);
  }
  ASSERT_TRUE(seen.all_present()) << "row runs " << seen.row_runs.size() << ", tools "
                                  << seen.tools.size() << ", their children "
                                  << seen.tool_children.size();
  base::testing::write_text(go_file, "go");
  ASSERT_EQ(::WaitForSingleObject(started->process.get(), 120'000), WAIT_OBJECT_0)
      << "the self-test did not end";
  DWORD code = 0;
  ::GetExitCodeProcess(started->process.get(), &code);
  EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
  EXPECT_EQ(processes_in(started->job.get(), helper), std::vector<std::string>{})
      << "processes left in the self-test's job";
  for (const auto& [depth, processes] :
       {std::pair{"a row's run", &seen.row_runs}, std::pair{"its tool", &seen.tools},
        std::pair{"the tool's child", &seen.tool_children}}) {
    for (const base::UniqueHandle& process : *processes) {
      EXPECT_EQ(::WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0)
          << depth << ", pid " << ::GetProcessId(process.get());
    }
  }
  expect_nothing_left_behind(tmpdir->path());
  expect_interrupted_self_test_report(base::testing::read_text(report_file));
}

TEST(InterruptTest, SignalsArePosixOnly) {
  GTEST_SKIP() << "a signal (SIGTERM, SIGHUP) has no Windows form; Ctrl-C reaches a Windows "
                  "program only through its console, as the test above types it";
}

TEST(JobControlTest, PosixOnly) { GTEST_SKIP() << "Windows has no job control (Ctrl-Z)"; }

TEST(UnwritableReportTest, PosixOnly) {
  GTEST_SKIP() << "Windows has no full device, and the runner has no way yet to close its end of "
                  "the output pipe in the middle of a run";
}

}  // namespace
}  // namespace fault_test
