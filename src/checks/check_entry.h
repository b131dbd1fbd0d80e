#pragma once

#include <optional>
#include <string_view>

#include "harness/harness.h"

// Defines a check body together with its registry entry. The entry records where the check's name
// stands in the source; the macro is written at the start of a line, so the name begins right after
// the macro's opening parenthesis.
#define HANDOFF_CHECK_DEFINE(macro, name, ignored, reason)                                 \
  static void name();                                                                      \
  extern const harness::Entry name##_entry;                                                \
  constinit const harness::Entry name##_entry{                                             \
      .name = #name,                                                                       \
      .ignore = (ignored),                                                                 \
      .ignore_message = (reason),                                                          \
      .source_path = __FILE__,                                                             \
      .start_line = __LINE__,                                                              \
      .start_col = sizeof(macro "("),                                                      \
      .end_line = __LINE__,                                                                \
      .end_col = sizeof(macro "(") + sizeof(#name) - 2,                                    \
      .should_panic = harness::ShouldPanic::no,                                            \
      .kind = harness::CheckKind::integration,                                             \
      .run = &(name),                                                                      \
  };                                                                                       \
  static void name()

#define HANDOFF_CHECK(name) HANDOFF_CHECK_DEFINE("HANDOFF_CHECK", name, false, std::nullopt)
#define HANDOFF_IGNORED_CHECK(name, reason) \
  HANDOFF_CHECK_DEFINE("HANDOFF_IGNORED_CHECK", name, true, std::optional<std::string_view>(reason))
