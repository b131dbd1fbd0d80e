#pragma once

#include <string>
#include <system_error>

#include "kerv/os/file_io.h"

// Files made without a name and named once complete, where the system has them (Linux: O_TMPFILE
// and a link through /proc). The POSIX file_io falls back to a held temporary name elsewhere.
namespace kerv::detail {

// An unnamed file in dir with permission bits mode. None, without an error, where this system
// cannot make one here or could not name it later; none with error set when making it failed.
UniqueNative open_unnamed_file(NativeHandle dir, unsigned mode, std::error_code& error);

// Gives the unnamed file open at fd the name name below dir (file_exists when that is taken).
std::error_code link_unnamed_file(NativeHandle fd, NativeHandle dir, const std::string& name);

}  // namespace kerv::detail
