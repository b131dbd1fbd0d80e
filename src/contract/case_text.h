#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cli_command.h"

// The texts of a contract case's failure message. A case's own directories are random, so the
// message names them by what the case made them ("<copy A>", "<home>"): it reads as the case was
// built, and it says the same on every run, which the self-test's rows rely on.
namespace contract {

class Symbols {
 public:
  // From now on `path` reads as `symbol` in every text that apply() is given: its native text,
  // its text with forward slashes, and both as a JSON string writes them (backslashes doubled).
  void name(const std::filesystem::path& path, std::string symbol);

  // `text` with every named path replaced, the longest first.
  std::string apply(std::string text) const;

 private:
  std::vector<std::pair<std::string, std::string>> replacements_;
};

// `text` with every `from` replaced by `to`.
std::string replaced_all(std::string text, std::string_view from, std::string_view to);

// "exit CODE, stdout 'OUT', stderr 'ERR'", with the symbols applied.
std::string described(const support::CliOutcome& outcome, const Symbols& symbols);

}  // namespace contract
