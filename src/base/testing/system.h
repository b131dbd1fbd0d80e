#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/links.h"
#include "base/native_handle.h"

// What tests arrange through the system, written once for both platforms: something to wait on
// that a test raises, handles of files and pipes, and links.
namespace base::testing {

// Something to wait on that a test raises: the read end of a pipe that turns readable (POSIX
// systems), or an event that is set (Windows). Starts lowered. Throws std::system_error when it
// cannot be made.
class Raisable {
 public:
  Raisable();
  NativeHandle handle() const noexcept { return wait_.get(); }
  void raise();
  void lower();

 private:
  UniqueNative wait_;
  UniqueNative raise_;  // the pipe's write end; none on Windows
};

// This process's environment variable `name` set to `value` while it lives, then as it was. For a
// test alone in its process, as CTest runs each: no other thread may read the environment then.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool was_set_ = false;
  std::string was_;
};

// Whether handle turns readable (POSIX systems) or signalled (Windows) within timeout.
bool wait_ready(NativeHandle handle, std::chrono::milliseconds timeout);

// Whether process pid ends (or has ended) within a generous bound, giving a kill time to take
// effect. A process that has ended and waits to be reaped counts as ended.
bool process_ends(std::int64_t pid);

// Another process that lives, doing nothing, until it is ended: a child that waits (POSIX
// systems), or this program started suspended (Windows). Ended, and waited for, on release at the
// latest. Throws std::system_error when it cannot be started.
class OtherProcess {
 public:
  OtherProcess();
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  ~OtherProcess() { end(); }

  // Its process id, which names no process once it has ended.
  std::int64_t id() const noexcept { return id_; }
  // Ends it and waits until it has ended (and is reaped).
  void end() noexcept;

 private:
  std::int64_t id_ = 0;
  bool ended_ = false;
  UniqueNative process_;  // the process handle on Windows; none on POSIX systems
};

// A pipe whose ends no child inherits. Throws std::system_error when it cannot be made.
struct Pipe {
  UniqueNative read;
  UniqueNative write;
};
Pipe make_pipe();

// file opened for reading, at its start; none when it cannot be opened.
UniqueNative open_for_reading(const std::filesystem::path& file);

// file opened for writing only, made when it is missing; none when it cannot be opened.
UniqueNative open_write_only(const std::filesystem::path& file);

// A value that names no open handle now: one that was open and has been closed.
NativeHandle closed_handle();

using base::LinkKind;

// Makes at a link of kind to target. POSIX systems make symbolic links and have no junctions.
// Windows makes them through its own calls; Wine makes none (it reports a symbolic link made and
// makes nothing, and refuses a mount point), but runs the host's programs, and there a host
// symbolic link stands in, which Wine follows whatever it is asked. The reason when it could not,
// so that a test can skip with it; empty when the link was made.
std::string make_link(LinkKind kind, const std::filesystem::path& at,
                      const std::filesystem::path& target);

// make_link through the system's own calls alone, without the host's stand-in.
using base::make_system_link;

// A junction and two symbolic links in dir, into outside: "junction" and "link_to_dir" to
// outside/sub, "link_to_file" to outside/file (on POSIX systems "junction" is a directory link
// too). The reason when they could not all be made.
std::string make_links(const std::filesystem::path& dir, const std::filesystem::path& outside);

}  // namespace base::testing
