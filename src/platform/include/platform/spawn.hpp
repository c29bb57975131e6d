#pragma once
// Starting another program without waiting for it: a fixed argument vector,
// never a shell. One waiting thread of this module reaps each started
// process when it ends, so none is left behind as a zombie; the
// application's exit step stops it (`stop_reaping`).
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qm::platform {

struct SpawnOptions {
  // Variables set (or replaced) in the child's environment; the rest of the
  // environment is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // Look a program name without a "/" up in PATH (as execvp does).
  bool search_path = false;
};

// Starts `program` with `args` (the arguments after the program name; the
// program's own path is argv[0]). The child gets stdin from /dev/null, a
// fresh session, an empty signal mask and default signal handlers. Returns
// the child's pid once it has started its program; fails with the system's
// error when the program could not be started (missing, not executable, ...).
std::expected<int, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const SpawnOptions& options = {});

// Stops and joins the waiting thread. Children still running then are left
// to the system; later starts are no longer reaped.
void stop_reaping();

}  // namespace qm::platform
