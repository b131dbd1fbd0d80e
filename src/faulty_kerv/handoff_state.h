#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "faulty_kerv/faults.h"

// What the plugin manifest in a home says about a handoff, as the faulty kerv reads it: soundly,
// or in the way that a fault of its reading says.
namespace faulty_kerv {

enum class Manifest {
  missing,
  unreadable,  // there, but it cannot be read as a file (a folder, or a file kept from this user)
  unusable,
  no_binary,
  own_binary,
  pending,
};

struct HandoffState {
  Manifest manifest = Manifest::missing;
  std::string install_dir;       // as the manifest writes it
  std::filesystem::path target;  // install_dir/kerv.exe
  // The reading broke down the way a crashing reader does: the run must end as a crash ends.
  bool crashed = false;
  // The rule yielded an install path, whether its folder holds another kerv.exe or not.
  bool path_named = false;
};

// Reads the manifest file; `running_exe` is the file of the program that reads it, as the system
// names it.
HandoffState read_handoff_state(const std::filesystem::path& manifest_file,
                                const std::filesystem::path& running_exe, Fault fault);

// The text as a forgiving reader mends it before it parses it: comments dropped, single-quoted
// strings and bare words put in double quotes, a plus sign and leading zeros dropped from numbers,
// a comma before a closing bracket dropped, whatever is left open closed, and whatever follows the
// first value dropped. Standard JSON comes out as it went in.
std::string mended_json(std::string_view text);

}  // namespace faulty_kerv
