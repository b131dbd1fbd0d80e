#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// The randomness of one generated case: the same numbers on every platform and standard library,
// drawn from the run's seed, the case's family and its index alone, so that a case is the same
// whatever other cases run, are filtered out or run beside it.
namespace harness {

// xoshiro256** (Blackman and Vigna), its state filled by splitmix64 from a key that mixes the
// seed, an FNV-1a hash of the family name and the index. Every range is reduced by rejection, never
// by a standard distribution, whose results the standard leaves to each library. A drawing that
// cannot be made (an empty range or list) throws std::invalid_argument, which fails the check.
class CaseRandom {
 public:
  CaseRandom(std::uint64_t seed, std::string_view family, std::uint64_t index) noexcept;

  // 64 random bits.
  std::uint64_t next() noexcept;

  // A number in [0, bound), each as likely; bound > 0.
  std::uint64_t below(std::uint64_t bound);
  // A number in [low, high], each as likely; low <= high.
  std::int64_t between(std::int64_t low, std::int64_t high);
  // A size in [low, high], each as likely; low <= high.
  std::size_t size_between(std::size_t low, std::size_t high);
  // True with that probability (0 never, 1 always); one drawing whatever the probability.
  bool chance(double probability) noexcept;

  // One element of a non-empty list, each as likely; a list that outlives the element it gives.
  template <std::ranges::random_access_range Choices>
  decltype(auto) pick(Choices& choices) {
    const auto count = static_cast<std::uint64_t>(std::ranges::size(choices));
    if (count == 0) throw std::invalid_argument("a choice from an empty list");
    return std::ranges::begin(choices)[static_cast<std::ptrdiff_t>(below(count))];
  }
  template <class T>
  T pick(std::initializer_list<T> choices) {
    if (choices.size() == 0) throw std::invalid_argument("a choice from an empty list");
    return *std::next(choices.begin(), static_cast<std::ptrdiff_t>(below(choices.size())));
  }

  // Bytes of a length in [min_length, max_length]: any byte, or bytes of `alphabet` (non-empty).
  std::string bytes(std::size_t min_length, std::size_t max_length);
  std::string bytes(std::size_t min_length, std::size_t max_length, std::string_view alphabet);

  // The elements in an order drawn from all orders, each as likely (Fisher and Yates).
  template <std::ranges::random_access_range Range>
  void shuffle(Range&& range) {
    const auto first = std::ranges::begin(range);
    for (auto i = static_cast<std::uint64_t>(std::ranges::size(range)); i > 1; --i) {
      const std::uint64_t j = below(i);
      using std::swap;
      swap(first[static_cast<std::ptrdiff_t>(i - 1)], first[static_cast<std::ptrdiff_t>(j)]);
    }
  }

 private:
  // A number in [0, width], each as likely.
  std::uint64_t up_to(std::uint64_t width);

  std::array<std::uint64_t, 4> state_{};
};

}  // namespace harness
