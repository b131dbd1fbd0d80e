/*
 * Registers the real command table on a fresh parser and compares the whole usage text, so a
 * change to a row's name, options or their order must be matched here.
 */
#include "kerv/cli/commands.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

namespace kerv {
namespace {

TEST(CommandsTest, UsageHasALineForEachRowFromTheOptionsItDeclares) {
  CLI::App app{"kerv under test", "kerv"};
  for (const Command& command : commands()) {
    (void)command.add_options(*app.add_subcommand(command.name, command.help));
  }
  // Brackets mark what may be left out: --keep N is required, so it has none.
  EXPECT_EQ(command_usage(app),
            "Commands:\n"
            "  kerv help\n"
            "  kerv whoami\n"
            "  kerv list [--all] [--json]\n"
            "  kerv send NAME [TEXT...]\n"
            "  kerv poll NAME listen [--once] [--psyche] [--setup] [--pulse-interval SECONDS]\n"
            "  kerv prune NAME --keep N");
}

}  // namespace
}  // namespace kerv
