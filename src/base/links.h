#pragma once

#include <filesystem>
#include <string>

// Links made through the system's own calls: symbolic links to files and directories, and on
// Windows junctions.
namespace base {

enum class LinkKind { junction, directory_link, file_link };

// Makes at a link of kind to target. The reason when it could not: POSIX systems have no
// junctions; Windows may refuse a symbolic link to a user without the right, and Wine makes none
// (it reports a symbolic link made and makes nothing, and refuses a mount point). Empty when the
// link is there.
std::string make_system_link(LinkKind kind, const std::filesystem::path& at,
                             const std::filesystem::path& target);

}  // namespace base
