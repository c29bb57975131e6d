#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include "core/runtime.hpp"

namespace qm::commands {

namespace {

// An exception that escaped a body: written to standard error, recorded
// under the command's module, and the call rejected like any other failure.
Outcome escaped(const Command& command, std::exception_ptr e) {
  const std::string what = fmt::format("command {}: {}", command.name, runtime::describe(e));
  runtime::report_failure(command.module, what);  // standard error, and the error log once it is on
  return std::unexpected(std::string("internal_error"));
}

}  // namespace

void run_command(const Command& command, Invoke& invoke) {
  Outcome out = std::unexpected(std::string("internal_error"));
  if (invoke.app == nullptr) {
    out = std::unexpected(fmt::format("command {} has no application handle", command.name));
  } else {
    Call call(*invoke.app, command.name, invoke.args);
    try {
      out = command.body(call);
    } catch (...) {
      out = escaped(command, std::current_exception());
    }
  }
  if (out)
    invoke.responder.resolve(std::move(*out));
  else
    invoke.responder.reject(Json(std::move(out.error())));
}

bool start_command(const Command& command, Invoke& invoke) {
  if (command.run == Run::Sync) {
    run_command(command, invoke);
  } else {
    // Bodies block (curl, SQLite, files): never on the I/O pool.
    runtime::global().spawn_blocking([&command, inv = std::move(invoke)]() mutable { run_command(command, inv); });
  }
  return true;
}

bool invoke_handler(Invoke& invoke) {
  const Command* command = find(invoke.command);
  if (!command) return false;
  return start_command(*command, invoke);
}

void handle_page_call(Invoke invoke) {
  if (invoke_handler(invoke)) return;
  invoke.responder.reject(Json(fmt::format("Command {} not found", invoke.command)));
}

}  // namespace qm::commands
