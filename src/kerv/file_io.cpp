/*
 * Wraps POSIX file calls in bounded reads and in writes that report a std::error_code. UniqueFd
 * owns a descriptor, and TempFile adds a file name to it, so an early return closes and unlinks
 * what was begun. write_file_atomically relies on that: it fills a temporary file, flushes it,
 * renames it over the target and only then commits.
 */
#include "kerv/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kerv {

namespace {

// Reads errno, so it has to run before another call can overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Removes a temporary file unless it was committed by a rename.
class TempFile {
 public:
  TempFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  // A copy would unlink the same path a second time from its own destructor.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.reset();
    if (!committed_) ::unlink(path_.c_str());
  }
  int fd() const noexcept { return fd_.get(); }
  const std::string& path() const noexcept { return path_; }
  void close() noexcept { fd_.reset(); }
  void commit() noexcept { committed_ = true; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool committed_ = false;
};

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor it is meant to keep.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() noexcept {
  // No retry on EINTR: on Linux the descriptor is released whatever close reports.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes) {
  // The stat before open keeps devices from being opened at all; the fstat after it settles what
  // was really opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the path since the stat.
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (!fd) return std::nullopt;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return std::nullopt;
  // The sign is tested before the cast, which would turn a negative size into a huge one.
  if (opened.st_size < 0 || static_cast<std::size_t>(opened.st_size) > max_bytes)
    return std::nullopt;

  std::string content;
  content.reserve(static_cast<std::size_t>(opened.st_size));
  std::vector<char> buffer(std::size_t{64} * 1024);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) return std::nullopt;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return content;
}

std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A write may take part of the text: if 4 of 10 bytes went out, the next turn offers the other
    // 6.
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                      const std::filesystem::path& temp_dir) {
  // For state.json the template is .state.json.XXXXXX in temp_dir. mkostemp replaces the X's in
  // place, so the string holds the real name afterwards.
  std::string name_template = (temp_dir / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd{::mkostemp(name_template.data(), O_CLOEXEC)};
  if (!fd) return last_error();
  TempFile temp{name_template, std::move(fd)};
  if (auto error = write_all(temp.fd(), content)) return error;
  // Flushed before the rename, so that a crash cannot leave the final name on content that never
  // reached the disk.
  if (::fsync(temp.fd()) != 0) return last_error();
  temp.close();
  // rename replaces the target in one step but cannot cross file systems, so temp_dir must share
  // one with path. On failure the error is captured before the destructor's unlink can change
  // errno.
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return last_error();
  temp.commit();
  return {};
}

std::error_code write_empty_file(const std::filesystem::path& path) {
  // An existing file is emptied and keeps its mode; 0644, less the umask, applies to a new one.
  UniqueFd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644)};
  if (!fd) return last_error();
  return {};
}

}  // namespace kerv
