/*
 * Checks listener registration on Windows against a real second process, reserved device names,
 * and links or junctions planted inside the spool. SuspendedProcess supplies a pid that stays
 * alive until the test ends it, so one pid can be checked first alive and then dead. The
 * registration tests go through Home, whose acquire either yields a registration or fills in the
 * fault and, for a live holder, its pid.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <limits>
#include <optional>
#include <string>

#include "base/testing/system.h"
#include "base/unique_handle.h"
#include "kerv/spool/layout.h"
#include "kerv/spool/test_util.h"

namespace kerv {
namespace {

using testing::Home;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Another process that lives until it is ended: this program, started suspended.
class SuspendedProcess {
 public:
  SuspendedProcess() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // A truncated path makes the call return the buffer size, so MAX_PATH is a failure just as 0
    // is. id_ then stays 0, which the tests assert against before using it.
    if (length == 0 || length == MAX_PATH) return;
    // CreateProcessW may write into its command line, so it needs a mutable string, not a literal.
    std::wstring command = L"unit_tests --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The child's only thread is never resumed, so it cannot exit by itself before end() is
    // called.
    if (::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                         nullptr, &startup, &info)) {
      process_.reset(info.hProcess);
      ::CloseHandle(info.hThread);
      id_ = info.dwProcessId;
    }
  }
  SuspendedProcess(const SuspendedProcess&) = delete;
  SuspendedProcess& operator=(const SuspendedProcess&) = delete;
  ~SuspendedProcess() { end(); }

  DWORD id() const noexcept { return id_; }
  // Does nothing once the handle is gone, so a test may call it before the destructor does.
  // TerminateProcess only starts the termination; without the wait a liveness check straight after
  // could still find the process. id_ is kept for that check.
  void end() {
    if (!process_) return;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
    process_.reset();
  }

 private:
  base::UniqueHandle process_;
  DWORD id_ = 0;
};

TEST(ListenerWindowsTest, LivenessAsksTheSystem) {
  SuspendedProcess child;
  ASSERT_NE(child.id(), 0U);
  EXPECT_TRUE(is_process_alive(child.id()));
  child.end();
  EXPECT_FALSE(is_process_alive(child.id()));

  EXPECT_TRUE(is_process_alive(base::current_process_id()));
  EXPECT_FALSE(is_process_alive(0));
  EXPECT_FALSE(is_process_alive(-1));
  // A DWORD holds neither this nor -1: cut to 32 bits, both would become 0xFFFFFFFF.
  EXPECT_FALSE(is_process_alive(std::numeric_limits<std::int64_t>::max()));
}

TEST(ListenerWindowsTest, ASeededRegistrationOfALiveProcessCounts) {
  SuspendedProcess other;
  ASSERT_NE(other.id(), 0U);
  Home home;
  // The temporary registration is destroyed within this statement, so nothing is held when the
  // record and ready are overwritten below.
  ASSERT_TRUE(home.acquire().has_value());
  write_text(home.paths.info, make_listener_record("l1", "2026-04-19T00:00:00Z", other.id(), "t"));
  write_text(home.paths.ready, "");
  SpoolFault fault;
  std::optional<std::int64_t> live_pid;
  EXPECT_FALSE(home.acquire(fault, live_pid).has_value());
  EXPECT_EQ(fault.error, SpoolError::listener_live);
  EXPECT_EQ(live_pid, other.id());
  EXPECT_TRUE(std::filesystem::exists(home.paths.ready));

  // Once it has ended, the registration is taken over.
  other.end();
  EXPECT_TRUE(home.acquire().has_value());
}

TEST(ListenerWindowsTest, NamesThatWindowsReservesAreRefused) {
  for (const char* name : {"CON", "nul", "Aux", "prn", "COM1", "lpt9", "con.txt", "NUL.json",
                           "com1.tar.gz", "name."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_valid_listener_name(name));
  }
  // These come close to the reserved names without matching: COM10 has two digits, lpt has none,
  // and in my.con the device name follows the dot, whereas con.txt above has it in front.
  for (const char* name : {"console", "COM10", "lpt", "my.con", "nul-1"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_valid_listener_name(name));
  }
}

TEST(ListenerWindowsTest, ALinkOrJunctionWhereTheSpoolMustBeIsRefused) {
  const testing::LinkKind kinds[] = {testing::LinkKind::junction, testing::LinkKind::directory_link,
                                     testing::LinkKind::file_link};
  for (const auto kind : kinds) {
    for (const std::string component : {"l1", "inbox", "info.json"}) {
      SCOPED_TRACE(component + " as link kind " + std::to_string(static_cast<int>(kind)));
      Home home;
      ScratchDir outside;
      write_text(outside.path() / "file", "outside");
      std::filesystem::create_directory(outside.path() / "dir");
      const auto at = component == "l1" ? home.paths.dir : home.paths.dir / component;
      // Only the parents are made, so the path itself stays free for the link.
      std::filesystem::create_directories(at.parent_path());
      const auto target =
          kind == testing::LinkKind::file_link ? outside.path() / "file" : outside.path() / "dir";
      if (const auto reason = testing::make_link(kind, at, target); !reason.empty()) {
        GTEST_SKIP() << reason;
      }
      SpoolFault fault;
      std::optional<std::int64_t> live_pid;
      // Setup empties the inbox, so following a link here could delete what lies outside.
      EXPECT_FALSE(home.acquire(fault, live_pid, /*setup=*/true).has_value());
      EXPECT_EQ(fault.path, at);
      EXPECT_EQ(fault.error, FileError::symbolic_link) << fault.message();
      EXPECT_EQ(read_text(outside.path() / "file"), "outside");
      EXPECT_TRUE(std::filesystem::is_empty(outside.path() / "dir"));
    }
  }
}

}  // namespace
}  // namespace kerv
