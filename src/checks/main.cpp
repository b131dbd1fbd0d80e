#include "checks/registry.h"
#include "harness/harness.h"

int main(int argc, char** argv) {
  const auto entries = checks::registry();
  harness::test_main_static(entries.data(), entries.size(), argc, argv);
}
