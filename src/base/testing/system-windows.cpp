/*
 * Builds on Win32 events, processes and handles what tests wait on, end and link to. A Raisable is
 * a single event, set and reset through one handle. An OtherProcess keeps the handle of its
 * suspended child until end() has terminated it. make_link tries the system's calls first, then
 * make_host_link, which translates both paths with host_path and runs the host's ln. fail() reads
 * the last system error, so it must directly follow the call that failed.
 */
#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/system_error.h"
#include "base/testing/system.h"
#include "base/unique_handle.h"
#include "base/win32.h"

namespace base::testing {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(last_system_error(), what); }

// The host's path of a Windows path under Wine; empty elsewhere.
std::string host_path(const std::filesystem::path& path) {
  using ToHost = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  // Only Wine's kernel32 exports this function, so a null pointer here means there is no host to
  // ask.
  const auto to_host = kernel == nullptr
                           ? nullptr
                           : reinterpret_cast<ToHost>(reinterpret_cast<void*>(
                                 ::GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (to_host == nullptr) return {};
  char* host = to_host(std::filesystem::absolute(path).c_str());
  if (host == nullptr) return {};
  // Copied first, because the buffer belongs to the process heap and is freed next.
  std::string result = host;
  ::HeapFree(::GetProcessHeap(), 0, host);
  return result;
}

// Makes at a host symbolic link to target by the host's ln. The reason when it could not.
std::string make_host_link(const std::filesystem::path& at, const std::filesystem::path& target) {
  const std::string from = host_path(target);
  const std::string to = host_path(at);
  if (from.empty() || to.empty()) return "not under Wine: no host link either";
  // With -T, ln takes the last path as the link's own name; without it, a directory already there
  // would get the link inside it. The quotes keep a path with spaces in one argument: ln -s -T
  // "/t/a b" "/t/l".
  std::wstring command = L"ln -s -T \"" + std::filesystem::path(from).wstring() + L"\" \"" +
                         std::filesystem::path(to).wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Wine maps Z: to the host's root by default, which makes this the host's /bin/ln.
  // CreateProcessW may write to the command line, so it gets a mutable buffer.
  if (!::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return "cannot run the host's ln";
  }
  ::WaitForSingleObject(info.hProcess, 10000);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // Neither the end of a host process nor its exit code comes back reliably: the link is looked
  // for instead, for a while.
  for (int round = 0; round < 500; ++round) {
    // Up to 500 looks, 10 ms apart, give the link about five seconds to appear after the wait
    // above.
    if (::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
    ::Sleep(10);
  }
  return "the host's ln made no link";
}

}  // namespace

// The C runtime's environment, which getenv reads (as the programs under test do).
ScopedVariable::ScopedVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
  // The old value is copied before _putenv_s, which may invalidate the text getenv points to.
  if (const char* was = std::getenv(name_.c_str())) {
    was_set_ = true;
    was_ = was;
  }
  ::_putenv_s(name_.c_str(), value.c_str());
}

// An empty value removes the variable.
ScopedVariable::~ScopedVariable() { ::_putenv_s(name_.c_str(), was_set_ ? was_.c_str() : ""); }

// TRUE makes the event manual-reset: it stays set through any number of waits until lower(). FALSE
// starts it lowered.
Raisable::Raisable() : wait_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!wait_) fail("cannot make an event");
}

void Raisable::raise() {
  if (!::SetEvent(as_handle(wait_.get()))) fail("cannot set an event");
}

void Raisable::lower() {
  if (!::ResetEvent(as_handle(wait_.get()))) fail("cannot reset an event");
}

OtherProcess::OtherProcess() {
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // GetModuleFileNameW returns the buffer's size when it had to cut the path short, so MAX_PATH
  // counts as a failure.
  if (length == 0 || length == MAX_PATH) fail("cannot name this program");
  // Never resumed: what it would do with its arguments does not matter.
  std::wstring command = L"self --help";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &info)) {
    fail("cannot start a process");
  }
  // The open process handle also keeps Windows from giving the id to another process before end().
  process_.reset(info.hProcess);
  ::CloseHandle(info.hThread);
  id_ = info.dwProcessId;
}

void OtherProcess::end() noexcept {
  if (ended_ || !process_) return;
  // TerminateProcess does not wait for the process to be gone, so the wait below does. The handle
  // is released last because both calls need it.
  ended_ = true;
  ::TerminateProcess(as_handle(process_.get()), 1);
  ::WaitForSingleObject(as_handle(process_.get()), INFINITE);
  process_.reset();
}

bool wait_ready(NativeHandle handle, std::chrono::milliseconds timeout) {
  // A timeout and a failed wait both give other values, so both read as not ready.
  return ::WaitForSingleObject(as_handle(handle), static_cast<DWORD>(timeout.count())) ==
         WAIT_OBJECT_0;
}

bool process_ends(std::int64_t pid) {
  const UniqueHandle process{::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))};
  // Gone already, or ends within the bound.
  return !process || ::WaitForSingleObject(process.get(), 10'000) == WAIT_OBJECT_0;
}

Pipe make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Null security attributes make both ends non-inheritable; size 0 asks for the default buffer.
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) fail("cannot make a pipe");
  return {UniqueHandle{read_end}, UniqueHandle{write_end}};
}

UniqueNative open_for_reading(const std::filesystem::path& file) {
  return UniqueHandle{::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
}

UniqueNative open_write_only(const std::filesystem::path& file) {
  // Share mode 0 makes other attempts to open the file fail while this handle is open. OPEN_ALWAYS
  // keeps the content of an existing file.
  return UniqueHandle{::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
}

NativeHandle closed_handle() {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::CloseHandle(event);
  // Windows may give this value to a handle opened later, so use it before opening anything.
  return event;
}

std::string make_link(LinkKind kind, const std::filesystem::path& at,
                      const std::filesystem::path& target) {
  const std::string reason = make_system_link(kind, at, target);
  if (reason.empty()) return reason;
  const std::string host = make_host_link(at, target);
  // A host link that was made drops the first reason. When both ways fail the two are joined, so a
  // skipped test shows why each failed.
  return host.empty() ? host : reason + "; " + host;
}

std::string make_links(const std::filesystem::path& dir, const std::filesystem::path& outside) {
  for (const auto& [kind, name, target] :
       {std::tuple{LinkKind::junction, "junction", outside / "sub"},
        std::tuple{LinkKind::directory_link, "link_to_dir", outside / "sub"},
        std::tuple{LinkKind::file_link, "link_to_file", outside / "file"}}) {
    // The first failure ends the loop, and links made before it stay in dir.
    if (auto reason = make_link(kind, dir / name, target); !reason.empty()) return reason;
  }
  return {};
}

}  // namespace base::testing
