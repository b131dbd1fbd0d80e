#include <array>

#include "checks/registry.h"
#include "contract/contract.h"
#include "harness/harness.h"
#include "selftest/selftest.h"
#include "support/fixtures.h"

int main(int argc, char** argv) {
  const auto checks = checks::registry();
  const selftest::SelfTest self_test(checks, contract::registry());
  const std::array<const harness::FlaggedRegistry*, 2> flagged{&contract::thorough(),
                                                               &self_test.registry()};
  // Ends the process itself when a check or a row failed, as the harness reports it.
  harness::test_main_static(checks.data(), checks.size(), support::KERV_SUBJECT, argc, argv,
                            flagged);
  // A self-test proves the harness too, so the harness's word alone does not end it well.
  return self_test.verdict();
}
