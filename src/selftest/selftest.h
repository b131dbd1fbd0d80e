#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "harness/harness.h"

// handoff_checks --self-test: the fault table as a second registry of the same program. Each row
// runs this program against the faulty kerv.exe that ships with it, committing one fault, and
// holds only when exactly the checks meant to catch that fault fail, each with its expected
// message, every other check passes, every report of the run says so, and nothing of the run is
// left behind.
namespace selftest {

// Where this program finds its faulty kerv.exe, compiled into each program (faulty_kerv_place.cpp):
// the one its build tree made (absolute), or for a program that installs the place the install
// puts it, relative to the program's own folder (../libexec/handoff-checks/faulty/kerv.exe).
extern const std::string_view FAULTY_KERV_BUILT_IN;

// The self-test of one run of the program, owned by its entry: the rows as the registry that the
// harness runs in place of `checks` (the program's own registry, whose entries each row's run
// must show, and with --thorough the `contract` checks beside them) under --self-test, the faulty
// kerv.exe they run against, and each row's own record of how it ended.
class SelfTest {
 public:
  SelfTest(std::span<const harness::Entry* const> checks,
           std::span<const harness::Entry* const> contract);
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;
  ~SelfTest();

  // The rows for the harness; --kerv names the faulty kerv.exe, which FAULTY_KERV_BUILT_IN is by
  // default.
  const harness::FlaggedRegistry& registry() const noexcept;

  // The self-test's own verdict on the rows that ran, reached apart from the harness's report and
  // exit status: 101 when a row that started did not hold, whatever the harness made of it; 0
  // otherwise, and when no row ran.
  int verdict() const;

 private:
  class Rows;
  std::unique_ptr<Rows> rows_;
};

}  // namespace selftest
