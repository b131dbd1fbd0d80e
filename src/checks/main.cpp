/*
 * Hands the static check table, the subject under test, the command line and the self-test to the
 * harness.
 */
#include "checks/registry.h"
#include "harness/harness.h"
#include "selftest/selftest.h"
#include "support/fixtures.h"

int main(int argc, char** argv) {
  const auto entries = checks::registry();
  harness::test_main_static(entries.data(), entries.size(), support::KERV_SUBJECT, argc, argv,
                            &selftest::self_test());
}
