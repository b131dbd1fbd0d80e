#include "harness/case_random.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harness {

namespace {

constexpr std::uint64_t GOLDEN_GAMMA = 0x9e3779b97f4a7c15;

// One step of splitmix64 (Steele, Lea and Flood): advances `state` and returns its mix.
std::uint64_t splitmix64(std::uint64_t& state) noexcept {
  std::uint64_t z = state += GOLDEN_GAMMA;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

std::uint64_t mix(std::uint64_t value) noexcept { return splitmix64(value); }

// FNV-1a over the name's bytes: a hash that depends on nothing but those bytes.
std::uint64_t fnv1a(std::string_view text) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

constexpr std::uint64_t rotate_left(std::uint64_t value, int by) noexcept {
  return (value << by) | (value >> (64 - by));
}

}  // namespace

CaseRandom::CaseRandom(std::uint64_t seed, std::string_view family, std::uint64_t index) noexcept {
  std::uint64_t key = mix(mix(mix(seed) ^ fnv1a(family)) ^ index);
  // Four outputs of splitmix64 are never all zero, the one state xoshiro cannot leave.
  for (std::uint64_t& word : state_) word = splitmix64(key);
}

std::uint64_t CaseRandom::next() noexcept {
  const std::uint64_t result = rotate_left(state_[1] * 5, 7) * 9;
  const std::uint64_t shifted = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= shifted;
  state_[3] = rotate_left(state_[3], 45);
  return result;
}

std::uint64_t CaseRandom::below(std::uint64_t bound) {
  if (bound == 0) throw std::invalid_argument("a number below 0");
  // The numbers under `threshold` (2^64 mod bound) are the surplus that `% bound` would map to the
  // low results once more than the others: drawn again, every result is as likely.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t value = next();
    if (value >= threshold) return value % bound;
  }
}

std::uint64_t CaseRandom::up_to(std::uint64_t width) {
  return width == std::numeric_limits<std::uint64_t>::max() ? next() : below(width + 1);
}

std::int64_t CaseRandom::between(std::int64_t low, std::int64_t high) {
  if (low > high) throw std::invalid_argument("a number between a greater and a smaller one");
  // In unsigned arithmetic, where the width of the widest range still fits and wraps as defined.
  const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + up_to(width));
}

std::size_t CaseRandom::size_between(std::size_t low, std::size_t high) {
  if (low > high) throw std::invalid_argument("a size between a greater and a smaller one");
  return low + static_cast<std::size_t>(up_to(high - low));
}

bool CaseRandom::chance(double probability) noexcept {
  // The top 53 bits as a fraction in [0, 1): exact in a double, so the same on every platform.
  constexpr double UNIT = 1.0 / static_cast<double>(std::uint64_t{1} << 53);
  return static_cast<double>(next() >> 11) * UNIT < probability;
}

std::string CaseRandom::bytes(std::size_t min_length, std::size_t max_length) {
  std::string text(size_between(min_length, max_length), '\0');
  for (char& byte : text) byte = static_cast<char>(static_cast<unsigned char>(next() >> 56));
  return text;
}

std::string CaseRandom::bytes(std::size_t min_length, std::size_t max_length,
                              std::string_view alphabet) {
  if (alphabet.empty()) throw std::invalid_argument("bytes of an empty alphabet");
  std::string text(size_between(min_length, max_length), '\0');
  for (char& byte : text) byte = alphabet[static_cast<std::size_t>(below(alphabet.size()))];
  return text;
}

}  // namespace harness
