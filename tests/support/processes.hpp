#pragma once
// Helper processes of the tests (daemons, buses): started with their output
// in a log file, ended with SIGTERM and, after 3 s, SIGKILL.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

// Runs `args` (searched in PATH) with standard output and error appended to
// `log`; the child's pid.
pid_t spawn_logged(const std::vector<std::string>& args, const std::filesystem::path& log);

// Ends the child and reaps it; `pid` becomes -1. Nothing for a pid of 0 or less.
void end_process(pid_t& pid);

}  // namespace qm::test
