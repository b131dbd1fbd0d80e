#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

// The faults that the faulty kerv commits, one at a time, as KERV_FAULT names them: the list that
// the double and the self-test's table both take from faults.def.
namespace faulty_kerv {

enum class Fault {
  none,
#define ROW_FAULT(name) name,
#define TEST_FAULT(name) name,
#include "faulty_kerv/faults.def"
#undef ROW_FAULT
#undef TEST_FAULT
};

// Whether the self-test's table proves a fault with a row, or a test that is not a row uses it.
enum class FaultUse { row, test_only };

struct FaultName {
  std::string_view name;
  Fault fault;
  FaultUse use;
};

inline constexpr std::array FAULTS{
#define ROW_FAULT(name) FaultName{#name, Fault::name, FaultUse::row},
#define TEST_FAULT(name) FaultName{#name, Fault::name, FaultUse::test_only},
#include "faulty_kerv/faults.def"
#undef ROW_FAULT
#undef TEST_FAULT
};

// The fault a KERV_FAULT value names; nothing for a name no fault has.
constexpr std::optional<Fault> fault_named(std::string_view name) {
  const auto* found = std::find_if(FAULTS.begin(), FAULTS.end(),
                                   [name](const FaultName& f) { return f.name == name; });
  if (found == FAULTS.end()) return std::nullopt;
  return found->fault;
}

// The KERV_FAULT value of a fault; empty for none.
constexpr std::string_view name_of(Fault fault) {
  for (const FaultName& f : FAULTS) {
    if (f.fault == fault) return f.name;
  }
  return {};
}

constexpr FaultUse use_of(Fault fault) {
  for (const FaultName& f : FAULTS) {
    if (f.fault == fault) return f.use;
  }
  return FaultUse::test_only;
}

}  // namespace faulty_kerv
