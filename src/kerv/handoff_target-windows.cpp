#include <windows.h>

#include "base/unique_handle.h"
#include "kerv/handoff_target.h"

namespace kerv {

bool is_runnable_file(const std::filesystem::path& path) {
  // Asked of the system itself, which takes every absolute form that it accepts (the extended
  // \\?\ forms too, which the C runtime's file status does not know, and forward slashes). Links
  // are followed, and without backup semantics a directory is not opened at all.
  const base::UniqueHandle file{::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace kerv
