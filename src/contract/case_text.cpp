/*
 * Turns a case's random paths into fixed symbols: Symbols::name records the spellings of a path,
 * apply swaps them in a text, and described does so for both streams of an outcome. Paths have to
 * be named before the texts that hold them are applied.
 */
#include "contract/case_text.h"

#include <algorithm>

#include "base/path_text.h"
#include "support/cli_command.h"

namespace contract {

std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop would never end.
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps past the inserted text; otherwise doubling a backslash would find its own output again
    // and never finish.
    at += to.size();
  }
  return text;
}

namespace {

std::string json_escaped(const std::string& text) { return replaced_all(text, "\\", "\\\\"); }

}  // namespace

void Symbols::name(const std::filesystem::path& path, std::string symbol) {
  const std::string native = base::path_text(path);
  // The directories a case makes hold no backslash in their names on any system.
  const std::string generic = replaced_all(native, "\\", "/");
  // A path without backslashes has four equal forms and adds one row. A form already known keeps
  // its first symbol.
  for (const std::string& form : {native, generic, json_escaped(native), json_escaped(generic)}) {
    const bool known = std::any_of(replacements_.begin(), replacements_.end(),
                                   [&form](const auto& r) { return r.first == form; });
    if (!known) replacements_.emplace_back(form, symbol);
  }
  // Longest first, so that a path inside another is replaced after the one that holds it.
  std::stable_sort(replacements_.begin(), replacements_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string Symbols::apply(std::string text) const {
  for (const auto& [from, to] : replacements_) text = replaced_all(std::move(text), from, to);
  return text;
}

std::string described(const support::CliOutcome& outcome, const Symbols& symbols) {
  return "exit " + std::to_string(outcome.code) + ", stdout '" +
         support::shown(symbols.apply(outcome.out)) + "', stderr '" +
         support::shown(symbols.apply(outcome.err)) + "'";
}

}  // namespace contract
