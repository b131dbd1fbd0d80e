#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/system_error.h"
#include "harness/atomic_file.h"

namespace harness::detail {

namespace {

// The temporary file until it is renamed: closed, and removed unless kept, on every path.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path_template) : path_(std::move(path_template)) {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    // Nothing was made, so nothing is to be removed.
    kept_ = fd_ < 0;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    close();
    if (!kept_) ::unlink(path_.c_str());
  }

  int fd() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  int close() noexcept {
    if (fd_ < 0) return 0;
    return ::close(std::exchange(fd_, -1));
  }
  void keep() noexcept { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

std::error_code last_error() { return base::last_system_error(); }

}  // namespace

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  TemporaryFile file(path.string() + ".XXXXXX");
  if (file.fd() < 0) return last_error();
  // mkostemp makes the file private; a report is for everyone who may read its directory.
  constexpr mode_t REPORT_MODE = 0644;
  if (::fchmod(file.fd(), REPORT_MODE) != 0) return last_error();
  while (!content.empty()) {
    const ssize_t written = ::write(file.fd(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(file.fd()) != 0 || file.close() != 0) return last_error();
  if (::rename(file.path().c_str(), path.c_str()) != 0) return last_error();
  file.keep();
  return {};
}

}  // namespace harness::detail
