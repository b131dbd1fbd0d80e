#pragma once

#include <optional>
#include <string_view>

#include "harness/harness.h"

// Defines a check body together with its registry entry. The entry records where the check's name
// stands in the source; the macro is written at the start of a line, so the name begins right after
// the macro's opening parenthesis.
#define HANDOFF_CHECK_DEFINE(macro, check_name, ignored, reason, library) \
  static void check_name();                                               \
  extern const harness::Entry check_name##_entry;                         \
  constinit const harness::Entry check_name##_entry{                      \
      .name = #check_name,                                                \
      .ignore = (ignored),                                                \
      .ignore_message = (reason),                                         \
      .source_path = __FILE__,                                            \
      .start_line = __LINE__,                                             \
      .start_col = sizeof(macro "("),                                     \
      .end_line = __LINE__,                                               \
      .end_col = sizeof(macro "(") + sizeof(#check_name) - 2,             \
      .should_panic = harness::ShouldPanic::no,                           \
      .kind = harness::CheckKind::integration,                            \
      .in_process = (library),                                            \
      .run = &(check_name),                                               \
  };                                                                      \
  static void check_name()

// A check that runs kerv.exe.
#define HANDOFF_CHECK(check_name) \
  HANDOFF_CHECK_DEFINE("HANDOFF_CHECK", check_name, false, std::nullopt, false)
// A check that calls the handoff library in this program, running no kerv.exe.
#define HANDOFF_LIBRARY_CHECK(check_name) \
  HANDOFF_CHECK_DEFINE("HANDOFF_LIBRARY_CHECK", check_name, false, std::nullopt, true)
#define HANDOFF_IGNORED_CHECK(check_name, reason)                 \
  HANDOFF_CHECK_DEFINE("HANDOFF_IGNORED_CHECK", check_name, true, \
                       std::optional<std::string_view>(reason), false)
