#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace harness::detail {

// Replaces `path` with `content` in one step: written to a new file beside it, flushed to disk,
// then renamed over it, so a reader sees the old file or the whole new one, never a part. On
// failure the old file is untouched and no temporary file remains.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace harness::detail
