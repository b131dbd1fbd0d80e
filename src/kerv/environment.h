#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kerv {

// What kerv takes from its environment, read once at the entry.
struct KervEnvironment {
  std::filesystem::path home;          // HOME: where the plugin host keeps its manifest
  std::filesystem::path qel_home;      // QEL_HOME, else {home}/.qel; empty when neither is known
  bool handoff_child = false;          // KERV_HANDOFF_CHILD=1: started by a chain root
  bool under_wrapper = false;          // KERV_UNDER_WRAPPER=1: a wrapper handles handoffs
  bool trampoline_guard = false;       // QEL_TRAMPOLINE_GUARD=1: already forwarded once
  std::optional<std::string> kerv_id;  // KERV_ID
  std::string session_id;              // KERV_SESSION_ID, else "default"
  std::filesystem::path running_exe;   // this process's own executable

  static KervEnvironment from_process();
};

// The value of an environment variable, as UTF-8 on Windows; empty when unset.
std::string environment_variable(const char* name);

// A path that came from outside as text (a manifest, a variable, an argument). Nothing when the
// text holds a NUL byte: such a text names no file, and every system call would see only the part
// before it. On Windows the text is UTF-8, and invalid UTF-8 names no file either.
std::optional<std::filesystem::path> path_from_text(std::string_view text);

// The text of a path as kerv writes it: its bytes on POSIX systems, UTF-8 on Windows.
std::string path_text(const std::filesystem::path& path);

// This process's own executable, however it was started.
std::filesystem::path running_executable();

}  // namespace kerv
