#pragma once

// A descriptor that becomes readable when signalled and stays readable until reset, so that every
// wait of a check can poll it. Owned; closed on destruction. Not inherited by started programs.
namespace harness::detail {

class CancelEvent {
 public:
  // Throws std::system_error when no descriptor can be made.
  CancelEvent();
  ~CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;

  int fd() const noexcept { return fd_; }
  void signal() noexcept;
  void reset() noexcept;

 private:
  int fd_;
};

}  // namespace harness::detail
