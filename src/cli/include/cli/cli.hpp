#pragma once
// Calling the program's commands from the command line, without a window:
//
//     quillmarsh --invoke <name> ['<json args>'] [--data-dir <folder>]
//
// sets up the data folder as the application's setup does (the database with
// its schema, the client identity, the error log) and answers one command:
// the JSON answer on standard output with exit code 0, or the rejection (as
// JSON) on standard output with exit code 1. Wrong use gives exit code 2.
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "core/json.hpp"

namespace qm::cli {

inline constexpr int EXIT_ANSWERED = 0;
inline constexpr int EXIT_REJECTED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Options {
  std::string command;
  Json args = Json::object();
  std::optional<std::filesystem::path> data_dir;  // none: the application data folder
};

// True when the arguments (program path first) ask for a command-line call.
bool wants_invoke(std::span<const std::string> argv);

// Reads "--invoke <name> [json] [--data-dir <folder>]"; the text of the
// mistake otherwise.
std::expected<Options, std::string> parse(std::span<const std::string> argv);

// "$XDG_DATA_HOME/dev.hestmoor.quillmarsh" (XDG_DATA_HOME defaults to ~/.local/share).
std::expected<std::filesystem::path, std::string> default_data_dir();

struct Answer {
  bool ok = false;
  Json value;
};

// Sets up the data folder and runs one command to its answer (an
// asynchronous command is waited for). Fails only when the data folder or
// the database cannot be set up.
std::expected<Answer, std::string> invoke(Options options, std::span<const std::string> argv,
                                          std::ostream& events);

// The whole command-line call: parse, invoke, print; returns the exit code.
int run_invoke(std::span<const std::string> argv, std::ostream& out, std::ostream& err);

}  // namespace qm::cli
