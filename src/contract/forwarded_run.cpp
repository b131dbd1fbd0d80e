/*
 * Judges a forwarded run by running the same command three ways: through the forwarder, on the
 * copy directly, and through the forwarder with the guard set. The outcomes are compared as raw
 * bytes, and the first difference becomes a sentence for the failure message. Paths are replaced
 * by symbols, and long texts shortened, only in that message. The wording lives in small functions
 * of its own, apart from the comparisons that choose it.
 */
#include "contract/forwarded_run.h"

#include "base/path_text.h"
#include "base/text.h"
#include "harness/check.h"
#include "support/fixtures.h"

namespace contract {

namespace {

// Longer texts (a flood of listeners, say) are told by their size and their last line, which is
// where a text cut short differs.
constexpr std::size_t MAX_SHOWN_BYTES = 1024;
constexpr std::size_t MAX_LAST_LINE_BYTES = 100;

constexpr std::string_view DIRECTLY = " where the copy run directly with QEL_TRAMPOLINE_GUARD=1 ";

std::string shown(const std::string& raw, const Symbols& symbols) {
  return shown_text(symbols.apply(raw));
}

}  // namespace

// Quotes a text of up to 1024 bytes whole; a longer one gives its full size, final line feed
// included, and its last line.
std::string shown_text(std::string_view text) {
  if (text.size() <= MAX_SHOWN_BYTES) return "'" + std::string(text) + "'";
  std::string_view body = text;
  // Without this a text ending in a line feed would have an empty last line. If no other line feed
  // is left, rfind gives npos, npos + 1 wraps to 0, and the whole body is the last line.
  if (body.ends_with('\n')) body.remove_suffix(1);
  std::string_view last = body.substr(body.rfind('\n') + 1);
  if (last.size() > MAX_LAST_LINE_BYTES) {
    // From the start of a character: a line cut there reads whole.
    std::size_t from = last.size() - MAX_LAST_LINE_BYTES;
    while (from < last.size() && (static_cast<unsigned char>(last[from]) & 0xC0) == 0x80) ++from;
    // The start has moved forward past UTF-8 continuation bytes (10xxxxxx), so the piece can be a
    // little shorter than 100 bytes but does not begin inside a character.
    last = last.substr(from);
  }
  return std::to_string(text.size()) + " bytes, the last line '" + base::decode_lossy(last) + "'";
}

std::string no_marker_line(std::string_view err_shown) {
  return "printed no trampoline marker line; stderr " + std::string(err_shown);
}

std::string exited_unlike_direct(std::int32_t forwarded, std::int32_t direct) {
  return "exited " + std::to_string(forwarded) + std::string(DIRECTLY) + "exits " +
         std::to_string(direct);
}

std::string stdout_unlike_direct(std::string_view forwarded_shown, std::string_view direct_shown) {
  return "wrote stdout " + std::string(forwarded_shown) + std::string(DIRECTLY) + "writes " +
         std::string(direct_shown);
}

std::string stderr_unlike_direct(std::string_view forwarded_shown, std::string_view direct_shown) {
  return "wrote stderr, less the marker line, " + std::string(forwarded_shown) +
         std::string(DIRECTLY) + "writes " + std::string(direct_shown);
}

// kerv_command binds the home but chooses the program itself, so its environment settings and
// stream limit are carried over to a command for `program`. This way the forwarder and the copy
// run under the same conditions.
support::CliCommand command_in(const std::filesystem::path& home,
                               const std::filesystem::path& program) {
  const support::CliCommand bound = support::kerv_command(home);
  support::CliCommand command{program};
  for (const auto& [name, value] : bound.settings()) command.env(name, value);
  if (bound.stream_keep()) command.keep_at_most(*bound.stream_keep());
  return command;
}

// Writes the variables first, then the arguments, as in X="1" kerv ["poll", "c"]. A value over
// 1024 bytes is replaced by its size.
std::string command_text(const ToolRun& run) {
  const auto quoted = [](const std::string& text) {
    return text.size() <= MAX_SHOWN_BYTES ? harness::render(text)
                                          : "(" + std::to_string(text.size()) + " bytes)";
  };
  std::string text;
  for (const auto& [name, value] : run.env) text += name + "=" + quoted(value) + " ";
  text += "kerv [";
  for (std::size_t i = 0; i < run.args.size(); ++i) {
    if (i > 0) text += ", ";
    text += quoted(run.args[i]);
  }
  return text + "]";
}

// Cuts out the whole line holding the first marker, its line feed included: "one\n", a marker line
// and "two\n" leave "one\ntwo\n". A marker line that ends the text without a line feed is cut to
// the end. A second marker line stays in and so shows up as a difference; no marker gives nullopt,
// which differs from an empty rest.
std::optional<std::string> without_marker_line(std::string_view err) {
  const std::size_t at = err.find(TRAMPOLINE_MARKER);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = err.rfind('\n', at);
  const std::size_t line_begin = begin == std::string_view::npos ? 0 : begin + 1;
  const std::size_t end = err.find('\n', at);
  const std::size_t line_end = end == std::string_view::npos ? err.size() : end + 1;
  std::string rest(err.substr(0, line_begin));
  rest += err.substr(line_end);
  return rest;
}

// Checks in the order marker, exit code, stdout, stderr and tells only the first difference. The
// marker comes first because without it nothing shows that the run was forwarded, even if all else
// agrees.
std::optional<std::string> forwarding_difference(const support::CliOutcome& forwarded,
                                                 const support::CliOutcome& direct,
                                                 const Symbols& symbols) {
  const std::optional<std::string> err = without_marker_line(forwarded.err);
  if (!err) return no_marker_line(shown(forwarded.err, symbols));
  if (forwarded.code != direct.code) return exited_unlike_direct(forwarded.code, direct.code);
  if (forwarded.out != direct.out) {
    return stdout_unlike_direct(shown(forwarded.out, symbols), shown(direct.out, symbols));
  }
  if (*err != direct.err) {
    return stderr_unlike_direct(shown(*err, symbols), shown(direct.err, symbols));
  }
  return std::nullopt;
}

std::string forwarded_despite_the_guard(std::string_view err_shown) {
  return "forwarded all the same: stderr holds \"trampoline\": " + std::string(err_shown);
}

// Stderr is searched for the word but not compared with the direct run's, since the two may
// rightly differ there.
std::optional<std::string> guarded_difference(const support::CliOutcome& guarded,
                                              const support::CliOutcome& direct,
                                              const Symbols& symbols) {
  // A handoff held back may say so on stderr, but not with the trampoline's word.
  if (base::contains(guarded.err, "trampoline")) {
    return forwarded_despite_the_guard(shown(guarded.err, symbols));
  }
  if (guarded.code != direct.code) return exited_unlike_direct(guarded.code, direct.code);
  if (guarded.out != direct.out) {
    return stdout_unlike_direct(shown(guarded.out, symbols), shown(direct.out, symbols));
  }
  return std::nullopt;
}

// Fails the check unless forwarding is invisible but for the marker line, and unless the guard
// stops it. The three runs follow one another in the same home, so what one leaves there must not
// change what the next prints.
void require_forwarded_like_direct(const std::filesystem::path& home,
                                   const std::filesystem::path& forwarder,
                                   const std::filesystem::path& copy, const ToolRun& run,
                                   const Symbols& symbols, std::string_view built) {
  support::CliCommand through = command_in(home, forwarder);
  support::CliCommand direct = command_in(home, copy);
  support::CliCommand held = command_in(home, forwarder);
  // `through` goes without the guard, as it is the one that should forward. The copy gets it so
  // that it answers by itself, and `held` gets it to show that the forwarder then does the same.
  for (support::CliCommand* command : {&direct, &held}) command->env("QEL_TRAMPOLINE_GUARD", "1");
  for (support::CliCommand* command : {&through, &direct, &held}) {
    for (const auto& [name, value] : run.env) command->env(name, value);
    for (const std::string& arg : run.args) command->arg(arg);
  }
  const support::CliOutcome forwarded =
      support::run_or_fail(std::move(through), "failed to run the forwarding kerv");
  const support::CliOutcome copy_run =
      support::run_or_fail(std::move(direct), "failed to run the copy directly");
  // A difference here ends the check, so the guarded run starts only once the forwarded one has
  // matched; the copy's outcome serves both comparisons.
  if (const auto difference = forwarding_difference(forwarded, copy_run, symbols)) {
    harness::fail(std::string(built) + ": the forwarded run " + *difference);
  }
  const support::CliOutcome guarded =
      support::run_or_fail(std::move(held), "failed to run the forwarding kerv under the guard");
  if (const auto difference = guarded_difference(guarded, copy_run, symbols)) {
    harness::fail(std::string(built) + ": " + std::string(GUARDED_RUN) + *difference);
  }
}

}  // namespace contract
