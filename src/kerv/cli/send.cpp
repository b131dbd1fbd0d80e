/*
 * Sends one message to a listener and prints the id it was given. The body is the command line's
 * words joined by spaces, or standard input when there are none; both ways yield an optional id
 * and share one fault, so a single block turns failures into text. Once an id exists the run
 * counts as a success, whatever happens to the output.
 */
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kerv/cli/commands.h"
#include "kerv/cli/exit_codes.h"
#include "kerv/cli/listener_argument.h"
#include "kerv/os/standard_streams.h"
#include "kerv/spool/messages.h"

namespace kerv {

namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;
// The error text divides by MIB, and integer division would understate a limit that is not a whole
// multiple.
static_assert(MAX_MESSAGE_BYTES % MIB == 0, "the limit is told in whole MiB");

struct SendOptions {
  std::string name;
  std::vector<std::string> words;
};

// What is wrong with standard input, in the terms of the command line that gave it.
std::string input_problem(const std::error_code& error) {
  // Comparing with std::errc matches by portable condition, so an error code from the system
  // category is recognised too.
  if (error == std::errc::is_a_directory) return "standard input is a directory";
  if (error == std::errc::bad_file_descriptor) return "standard input is not open for reading";
  return "cannot read standard input: " + error.message();
}

int send(const KervEnvironment& environment, const SendOptions& options) {
  const std::string& name = options.name;
  const std::vector<std::string>& words = options.words;
  if (const auto refused = refuse_listener_argument(environment, name)) return *refused;
  const auto paths = ListenerPaths::of(environment.qel_home, name);
  SpoolFault fault;
  std::optional<std::string> id;
  if (words.empty()) {
    id = send_message_from(paths, standard_input_handle(), fault);
  } else {
    std::string body;
    for (const auto& word : words) {
      // The test is on the body, not the position: "a" and "b" give "a b", but an empty first word
      // adds no space before the second.
      if (!body.empty()) body += ' ';
      body += word;
    }
    id = send_message(paths, body, fault);
  }
  if (!id) {
    if (fault.error == SpoolError::unknown_listener) {
      std::cerr << "no listener " << name << std::endl;
    } else if (fault.error == std::errc::file_too_large) {
      std::cerr << "cannot send to " << name << ": the message is larger than "
                << MAX_MESSAGE_BYTES / MIB << " MiB" << std::endl;
    } else if (fault.path.empty()) {
      // A fault without a path names no file in the spool, so it is told as a problem with
      // standard input. The size limit is tested earlier and keeps its own wording.
      std::cerr << "cannot send to " << name << ": " << input_problem(fault.error) << std::endl;
    } else {
      std::cerr << "cannot send to " << name << ": " << fault.message() << std::endl;
    }
    return EXIT_CODE_ERROR;
  }
  std::cout << *id << std::endl;
  // The endl above flushes, so a failed write already shows in the stream's state here. Exiting
  // with an error instead could make a caller send the message twice.
  if (!std::cout) {
    // The message is in the inbox: its id must not be lost with the output.
    std::cerr << "sent as " << *id << ", but the id could not be written to standard output"
              << std::endl;
  }
  return EXIT_CODE_OK;
}

}  // namespace

CommandRun add_send_options(CLI::App& command) {
  auto options = std::make_shared<SendOptions>();
  command.add_option("NAME", options->name, "Listener name")->required();
  command.add_option("TEXT", options->words, "Message words, joined by spaces");
  return [options](const CommandContext& context) { return send(context.environment, *options); };
}

}  // namespace kerv
