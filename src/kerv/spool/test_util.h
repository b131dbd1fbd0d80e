#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/own_program.h"
#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "kerv/os/process.h"
#include "kerv/spool/layout.h"
#include "kerv/spool/listing.h"
#include "kerv/spool/messages.h"
#include "kerv/spool/record.h"
#include "kerv/spool/registration.h"

// Listeners in a scratch QEL_HOME, for the spool's tests.
namespace kerv::testing {

using namespace base::testing;

// A scratch QEL_HOME and the paths of one listener in it.
struct Home {
  ScratchDir qel;
  ListenerPaths paths = ListenerPaths::of(qel.path(), "l1");

  std::optional<Registration> acquire(SpoolFault& fault, std::optional<std::int64_t>& live_pid,
                                      bool setup = false) {
    return Registration::acquire(paths, {"l1", "default", setup, NO_NATIVE_HANDLE}, fault,
                                 live_pid);
  }
  std::optional<Registration> acquire(bool setup = false) {
    SpoolFault fault;
    std::optional<std::int64_t> live_pid;
    auto registration = acquire(fault, live_pid, setup);
    EXPECT_TRUE(registration.has_value()) << fault.message();
    return registration;
  }
};

// What a listener's set-up makes or opens, each a place where something else may stand.
inline constexpr const char* SPOOL_COMPONENTS[] = {"kervery",   "l1",    "inbox",
                                                   "info.json", "ready", "poll.lock"};

// One component of a listener's spool about to be replaced by something else, and an outside
// directory (a file "file", an empty directory "dir") that the replacement may lead to.
struct Replaced {
  Home home;
  ScratchDir outside;
  std::filesystem::path at;
  bool is_dir;

  explicit Replaced(const std::string& component)
      : at(component == "kervery" ? listeners_root(home.qel.path())
           : component == "l1"    ? home.paths.dir
                                  : home.paths.dir / component),
        is_dir(component == "kervery" || component == "l1" || component == "inbox") {
    write_text(outside.path() / "file", "outside");
    std::filesystem::create_directory(outside.path() / "dir");
    std::filesystem::create_directories(at.parent_path());
  }

  // A set-up refuses the replacement with error, naming it, and changes nothing outside.
  void expect_refused(std::error_code error) {
    SpoolFault fault;
    std::optional<std::int64_t> live_pid;
    EXPECT_FALSE(home.acquire(fault, live_pid, /*setup=*/true).has_value());
    EXPECT_EQ(fault.path, at);
    EXPECT_EQ(fault.error, error) << fault.message();
    EXPECT_EQ(read_text(outside.path() / "file"), "outside");
    EXPECT_TRUE(std::filesystem::is_empty(outside.path() / "dir"));
    EXPECT_EQ(entry_count(outside.path()), 2U);
  }
};

// A registered listener in a scratch QEL_HOME.
struct Registered {
  ScratchDir qel;
  ListenerPaths paths = ListenerPaths::of(qel.path(), "inbox-test");
  Registered() {
    write_text(paths.info, make_listener_record("inbox-test", "2026-04-19T00:00:00Z", 1, "t"));
    std::filesystem::create_directories(paths.inbox);
  }
  ListenerDirs dirs() const {
    SpoolFault fault;
    auto dirs = ListenerDirs::open(paths, ListenerDirs::Create::nothing, fault);
    EXPECT_TRUE(dirs.has_value()) << fault.message();
    return std::move(*dirs);
  }
  std::string send(std::string_view text) {
    SpoolFault fault;
    const auto id = send_message(paths, text, fault);
    EXPECT_TRUE(id.has_value()) << fault.message();
    return id.value_or("");
  }
  std::vector<std::string> after(std::string_view cursor) const {
    std::error_code error;
    auto ids = messages_after(dirs(), cursor, NO_NATIVE_HANDLE, error);
    EXPECT_TRUE(ids.has_value()) << error.message();
    return ids.value_or(std::vector<std::string>{});
  }
  // Temporaries left in the listener's directory.
  std::size_t temporaries() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(paths.dir)) {
      if (is_temporary_name(entry.path().filename().string())) ++count;
    }
    return count;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(paths.dir),
                                                  std::filesystem::directory_iterator()));
  }
};

}  // namespace kerv::testing
