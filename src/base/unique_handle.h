#pragma once

#include <utility>

// One owner for what the system hands out to name an open file, pipe, process or event: a file
// descriptor on POSIX systems, a HANDLE on Windows.
namespace base {

// POSIX file descriptors; -1 is none.
struct FdTraits {
  using Value = int;
  static constexpr Value invalid() noexcept { return -1; }
  static constexpr bool is_valid(Value fd) noexcept { return fd >= 0; }
  static void close(Value fd) noexcept;  // defined on POSIX systems only
};

// Windows HANDLEs, as the untyped pointer that HANDLE is; INVALID_HANDLE_VALUE and NULL are none.
struct HandleTraits {
  using Value = void*;
  // INVALID_HANDLE_VALUE is the pointer of the integer -1 by definition.
  static Value invalid() noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return reinterpret_cast<Value>(static_cast<long long>(-1));
  }
  // NULL is what the calls that make events, jobs and processes return on failure.
  static bool is_valid(Value handle) noexcept { return handle != nullptr && handle != invalid(); }
  static void close(Value handle) noexcept;  // defined on Windows only
};

// Closes what it owns when reset or destroyed; closing never throws. Move-only.
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Value value) noexcept : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  Value get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return Traits::is_valid(value_); }
  // No retry of a failed close: Linux releases a descriptor even when close is interrupted, and a
  // retry could close one that another thread has just been given.
  void reset(Value value = Traits::invalid()) noexcept {
    const Value old = std::exchange(value_, value);
    if (Traits::is_valid(old)) Traits::close(old);
  }
  // Gives the value up without closing it.
  [[nodiscard]] Value release() noexcept { return std::exchange(value_, Traits::invalid()); }

 private:
  Value value_ = Traits::invalid();
};

using UniqueFd = UniqueResource<FdTraits>;
using UniqueHandle = UniqueResource<HandleTraits>;

}  // namespace base
