#pragma once
// The shell of a window-less run (the command-line call): the data folder it
// was given, start at login and the desktop opener through the platform
// layers, events written to the error stream, and no window, tray, dialog or
// updater.
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "shell/headless_shell.hpp"

namespace qm::cli {

class HeadlessShell final : public shell::HeadlessShell {
 public:
  HeadlessShell(std::filesystem::path data_dir, std::vector<std::string> args, std::ostream& events);

  bool window_exists(std::string_view) override { return false; }
  std::expected<void, shell::ShellError> open_url(std::string_view url) override;
  std::expected<void, shell::ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, shell::ShellError> reveal_path(const std::filesystem::path& path) override;

 private:
  std::ostream& events_;
  std::mutex events_m_;
};

}  // namespace qm::cli
