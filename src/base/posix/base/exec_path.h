#pragma once

#include <filesystem>
#include <string_view>

// How a program finds its own file where /proc is not mounted (a bare chroot, an empty root): from
// the path the kernel was asked to run it by, which it hands every program it starts (AT_EXECFN).
namespace base {

// `exec_path` as the file it names, absolute and with no link in it: a relative one taken against
// `start_dir`, the directory the program started in. Empty when it names no file any more (moved
// or removed since the start, or started through a descriptor) or when a relative one has no
// `start_dir` to be taken against.
std::filesystem::path resolve_exec_path(std::string_view exec_path,
                                        const std::filesystem::path& start_dir);

}  // namespace base
