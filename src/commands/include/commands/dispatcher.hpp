#pragma once
// The one dispatcher of page calls.
#include <span>
#include <string_view>

#include "commands/command.hpp"

namespace qm::commands {

// Every registered command, grouped by name length.
std::span<const Command> all_commands();

// The command of exactly this name (byte for byte), or null. Allocates nothing.
const Command* find(std::string_view name);

// Takes the invoke when its name is a command: a synchronous command answers
// before this returns, an asynchronous one answers from a task on the runtime.
// Returns false (the invoke untouched and unanswered) for an unknown name.
bool invoke_handler(Invoke& invoke);

// What the shell does with a page call that passed its access check: the
// dispatcher, or the rejection "Command {name} not found".
void handle_page_call(Invoke invoke);

// Runs a command's body for an invoke on the calling thread and answers it.
// An exception escaping the body is written to standard error, recorded as
// "internal_error" under the command's module, and rejected as "internal_error".
void run_command(const Command& command, Invoke& invoke);

// Runs a synchronous command now, or moves the invoke into a task on the
// blocking pool of the runtime for an asynchronous one. Always true (the invoke is taken).
bool start_command(const Command& command, Invoke& invoke);

}  // namespace qm::commands
