#pragma once
// The running application as a process: its arguments, its data folder,
// exit and restart.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace qm::shell {

class Process {
 public:
  virtual ~Process() = default;
  // The per-user application data folder of the application identifier.
  virtual std::expected<std::filesystem::path, ShellError> app_data_dir() = 0;
  // The process's command-line arguments, the program path first.
  virtual std::vector<std::string> args() = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the program again with the same arguments.
  virtual void restart() = 0;
};

}  // namespace qm::shell
