#pragma once

#include <filesystem>

// Where a program of this project finds the helper programs installed with it (the reference
// kerv.exe, the faulty kerv): a folder of the package's own that nobody puts on PATH,
// P/libexec/handoff-checks beside P/bin, the same in the .deb, the .tar.gz and the .zip.
namespace support {

// `path` as the running program finds it: a relative one taken against the folder of
// `program_file` and made normal ("bin/../libexec" becomes "libexec"), an absolute one as it is;
// a relative one is no path at all (empty) when `program_file` is empty (the system could not
// tell it), since the current directory would name another place.
std::filesystem::path beside_program(const std::filesystem::path& program_file,
                                     const std::filesystem::path& path);

}  // namespace support
