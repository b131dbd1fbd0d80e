/*
 * Prints the listeners kept under qel_home, as tab-separated rows or as one JSON array.
 * add_list_options binds the flags to a shared ListOptions and returns the run that passes them to
 * list, which first filters the listeners into one vector and then renders that vector in the form
 * asked for. Rows go to standard output, errors and the hint about --all to standard error.
 */
#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kerv/cli/commands.h"
#include "kerv/cli/exit_codes.h"
#include "kerv/spool/listing.h"

namespace kerv {

namespace {

struct ListOptions {
  bool all = false;
  bool json = false;
};

// text with control characters (C0, DEL and the two-byte UTF-8 forms of C1) and backslashes
// written as escapes, so that a record cannot forge rows or drive the terminal.
std::string escape_for_terminal(std::string_view text) {
  std::string out;
  // Two lowercase digits, high nibble first: ESC, 0x1b, becomes \x1b.
  const auto hex = [&](unsigned char c) {
    constexpr char DIGITS[] = "0123456789abcdef";
    out += "\\x";
    out += DIGITS[c >> 4];
    out += DIGITS[c & 0xf];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Doubled so that a record holding the literal text \x1b stays distinct from an escaped ESC
    // byte.
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      hex(c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      hex(c);
      // The increment consumes the second byte here; otherwise the next turn would copy it out
      // raw. U+0085, stored as c2 85, comes out as \xc2\x85.
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int list(const KervEnvironment& environment, const ListOptions& options) {
  std::vector<ListenerStatus> shown;
  // With no known home the list stays empty, so --json still prints [] and the run succeeds.
  if (!environment.qel_home.empty()) {
    SpoolFault fault;
    auto listeners = list_listeners(environment.qel_home, fault);
    if (!listeners) {
      std::cerr << "cannot read the listeners: " << fault.message() << std::endl;
      return EXIT_CODE_ERROR;
    }
    // A record that cannot be read may be a live listener: it is shown either way.
    for (auto& listener : *listeners) {
      if (options.all || listener.online || !listener.unreadable.empty()) {
        shown.push_back(std::move(listener));
      }
    }
  }
  const auto status = [](const ListenerStatus& listener) {
    return !listener.unreadable.empty() ? "unreadable" : listener.online ? "online" : "offline";
  };
  if (options.json) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& listener : shown) {
      nlohmann::ordered_json entry = {
          {"name", listener.name},
          {"status", status(listener)},
          {"pid", listener.pid ? nlohmann::ordered_json(*listener.pid) : nullptr},
          {"started", listener.started}};
      if (!listener.unreadable.empty()) entry["error"] = listener.unreadable;
      array.push_back(std::move(entry));
    }
    // An indent of -1 keeps the array on one line. The replace handler substitutes invalid UTF-8,
    // where the default one would throw.
    std::cout << array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  } else {
    for (const auto& listener : shown) {
      std::cout << listener.name << '\t' << status(listener) << "\tpid "
                << (listener.pid ? std::to_string(*listener.pid) : "-") << "\tstarted "
                << (listener.started.empty() ? "-" : escape_for_terminal(listener.started));
      if (!listener.unreadable.empty()) std::cout << '\t' << listener.unreadable;
      std::cout << '\n';
    }
    std::cout.flush();
  }
  // True for an empty list too, and reached after JSON output as well; the exit code stays
  // EXIT_CODE_OK.
  if (!options.all &&
      std::none_of(shown.begin(), shown.end(), [](const auto& l) { return l.online; })) {
    std::cerr << "No online listeners. Pass --all to include offline." << std::endl;
  }
  return EXIT_CODE_OK;
}

}  // namespace

CommandRun add_list_options(CLI::App& command) {
  // The flags write into this object at parse time, after this function has returned; the returned
  // run shares ownership to keep it alive.
  auto options = std::make_shared<ListOptions>();
  command.add_flag("--all", options->all, "Include offline listeners");
  command.add_flag("--json", options->json, "Print one JSON array");
  return [options](const CommandContext& context) { return list(context.environment, *options); };
}

}  // namespace kerv
