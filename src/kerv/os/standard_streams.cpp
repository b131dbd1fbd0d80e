/*
 * Swaps the buffers of std::cout and std::cerr for ones that gather up to 4096 bytes and send them
 * through write_all when full or flushed. The first error stays in the buffer, where finish_output
 * finds the reason for a failure that the stream's state shows. The destructor puts the old
 * buffers back before the new ones are freed.
 */
#include "kerv/os/standard_streams.h"

#include <iostream>
#include <system_error>
#include <vector>

namespace kerv {

// Buffered output to one standard handle through write_all. After the first failed write it drops
// everything and keeps failing, so that the stream's state tells the loss at exit.
class StandardStreams::Buffer : public std::streambuf {
 public:
  explicit Buffer(base::NativeHandle handle) : handle_(handle), storage_(4096) { reset(); }
  std::error_code error() const noexcept { return error_; }

 protected:
  // Emptying the area first makes room for c. Called with eof there is nothing to store, and
  // not_eof turns that into a value that means success.
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    if (!error_) error_ = write_all(handle_, {pbase(), static_cast<std::size_t>(pptr() - pbase())});
    reset();
    return error_ ? -1 : 0;
  }

 private:
  void reset() { setp(storage_.data(), storage_.data() + storage_.size()); }

  base::NativeHandle handle_;
  std::vector<char> storage_;
  std::error_code error_;
};

StandardStreams::StandardStreams()
    : out_(std::make_unique<Buffer>(standard_output_handle())),
      err_(std::make_unique<Buffer>(standard_error_handle())) {
  // Earlier output leaves through the old buffers first, so it stays ahead of what the new ones
  // write.
  std::cout.flush();
  std::cerr.flush();
  previous_out_ = std::cout.rdbuf(out_.get());
  previous_err_ = std::cerr.rdbuf(err_.get());
}

StandardStreams::~StandardStreams() {
  out_->pubsync();
  err_->pubsync();
  std::cout.rdbuf(previous_out_);
  std::cerr.rdbuf(previous_err_);
}

bool StandardStreams::finish_output() {
  std::cout.flush();
  if (std::cout.good()) return true;
  std::cerr << "kerv: cannot write to standard output";
  if (const auto error = out_->error()) std::cerr << ": " << error.message();
  std::cerr << std::endl;
  return false;
}

}  // namespace kerv
