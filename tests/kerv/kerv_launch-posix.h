#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kerv_e2e.h"
#include "support/fd.h"

// Runs of kerv.exe in a state that CliCommand does not offer: standard streams full, closed or
// without a reader, signals ignored as nohup leaves them, a file size limit, and a pid to signal.
namespace kerv_e2e {

// Where a standard output stream of the run goes.
enum class Stream {
  file,         // a file the test reads afterwards
  pipe,         // a pipe the test reads afterwards (what fits in it)
  dev_full,     // /dev/full: every write fails with ENOSPC
  closed,       // no descriptor at all
  broken_pipe,  // a pipe whose reader is gone
  full_pipe,    // a pipe filled to the brim that nobody reads: a write blocks
  // A pipe filled to the brim and left non-blocking, as a launcher that shares it may leave it: a
  // write fails with EAGAIN until the test reads (out_text_to_end).
  full_nonblocking_pipe,
};

// What a run gets: arguments, and how it is started.
struct LaunchOptions {
  explicit LaunchOptions(std::vector<std::string> arguments) : args(std::move(arguments)) {}
  LaunchOptions& with_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  LaunchOptions& stdout_to(Stream stream) {
    out = stream;
    return *this;
  }
  LaunchOptions& stderr_to(Stream stream) {
    err = stream;
    return *this;
  }
  // Set to SIG_IGN before the exec, as a launcher would.
  LaunchOptions& ignoring(int signal) {
    ignored_signals.push_back(signal);
    return *this;
  }
  LaunchOptions& limit_file_size(rlim_t bytes) {
    file_size_limit = bytes;
    return *this;
  }

  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // on top of the home's variables
  Stream out = Stream::file;
  Stream err = Stream::file;
  std::vector<int> ignored_signals;
  std::optional<rlim_t> file_size_limit;
};

// Whether pid names no running process any more (gone, or a zombie that nobody reaps).
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close == std::string::npos || text.size() < close + 3 || text[close + 2] == 'Z';
}

// One run of kerv.exe with home's HOME, USERPROFILE and QEL_HOME, started at construction. Killed
// and reaped on release if still running.
class Launched {
 public:
  Launched(const std::filesystem::path& home, LaunchOptions options)
      : out_file_(scratch_.path() / "stdout"), err_file_(scratch_.path() / "stderr") {
    std::vector<std::string> argv{support::CLI_EXE_PATH.data()};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    std::vector<std::pair<std::string, std::string>> settings = {
        {"HOME", home.string()},
        {"USERPROFILE", home.string()},
        {"QEL_HOME", (home / ".qel").string()}};
    settings.insert(settings.end(), options.env.begin(), options.env.end());
    std::vector<std::string> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable{*entry};
      bool replaced = false;
      for (const auto& setting : settings) {
        replaced = replaced || variable.starts_with(setting.first + "=");
      }
      if (!replaced) envp.push_back(variable);
    }
    for (const auto& [name, value] : settings) envp.push_back(name + "=" + value);

    const int out = stream_fd(options.out, out_file_, out_keep_);
    const int err = stream_fd(options.err, err_file_, err_keep_);
    std::vector<char*> argv_c;
    for (auto& text : argv) argv_c.push_back(text.data());
    argv_c.push_back(nullptr);
    std::vector<char*> envp_c;
    for (auto& text : envp) envp_c.push_back(text.data());
    envp_c.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until the exec.
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      if (out >= 0)
        ::dup2(out, 1);
      else
        ::close(1);
      if (err >= 0)
        ::dup2(err, 2);
      else
        ::close(2);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
      if (options.file_size_limit) {
        const rlimit limit{*options.file_size_limit, *options.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execve(argv_c[0], argv_c.data(), envp_c.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "fork failed";
    // The run holds its own ends now; a reader end stays here, unread, for a full pipe.
    out_write_.reset();
    err_write_.reset();
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;
  ~Launched() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const noexcept { return pid_; }

  // The exit code (128 + N when signal N ended it) once the run ended within limit; nothing while
  // it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!code_ && pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(10ms);
    }
    return code_;
  }

  std::string out_text() const { return out_keep_ ? drain(out_keep_) : read_text(out_file_); }
  // Everything the run writes to its standard output pipe until the run ends, past what filled it.
  std::string out_text_to_end() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out_keep_.get(), buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text.substr(std::min(text.size(), out_filled_));
  }
  std::string err_text() const { return err_keep_ ? drain(err_keep_) : read_text(err_file_); }

 private:
  // What a pipe holds now, without waiting for more.
  static std::string drain(const support::Fd& read) {
    ::fcntl(read.get(), F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(read.get(), buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // The descriptor the run gets for a stream, -1 for none; keep holds what must stay open here.
  int stream_fd(Stream stream, const std::filesystem::path& file, support::Fd& keep) {
    support::Fd& write = &keep == &out_keep_ ? out_write_ : err_write_;
    switch (stream) {
      case Stream::file:
        write = support::Fd{::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        return write.get();
      case Stream::dev_full:
        write = support::Fd{::open("/dev/full", O_WRONLY | O_CLOEXEC)};
        return write.get();
      case Stream::closed:
        return -1;
      case Stream::broken_pipe:
      case Stream::pipe:
      case Stream::full_pipe:
      case Stream::full_nonblocking_pipe: {
        support::Pipe pipe;
        EXPECT_FALSE(support::make_pipe(pipe));
        write = std::move(pipe.write);
        if (stream == Stream::full_pipe || stream == Stream::full_nonblocking_pipe) {
          ::fcntl(write.get(), F_SETFL, O_NONBLOCK);
          const std::string block(4096, 'x');
          std::size_t filled = 0;
          for (ssize_t wrote; (wrote = ::write(write.get(), block.data(), block.size())) > 0;) {
            filled += static_cast<std::size_t>(wrote);
          }
          if (&keep == &out_keep_) out_filled_ = filled;
          if (stream == Stream::full_pipe) ::fcntl(write.get(), F_SETFL, 0);
        }
        if (stream != Stream::broken_pipe) keep = std::move(pipe.read);
        return write.get();
      }
    }
    return -1;
  }

  support::TempDir scratch_ = support::TempDir::create_or_fail();
  std::filesystem::path out_file_;
  std::filesystem::path err_file_;
  support::Fd out_write_, err_write_, out_keep_, err_keep_;
  std::size_t out_filled_ = 0;  // bytes put in the standard output pipe before the run
  pid_t pid_ = -1;
  std::optional<int> code_;
};

}  // namespace kerv_e2e
