#pragma once
// The shell of the test bridge: the real back end without a window. Window
// calls act on a remembered main window (created hidden), the tray is
// remembered, events go to the bridge's WebSocket clients (the event sink),
// start at login uses the platform layer, and nothing is opened on the
// desktop (opened URLs and paths are only remembered). There is no file
// dialog and no updater.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/headless_shell.hpp"

namespace qm::bridge {

// Opens nothing: the browser tests must not start programs on the desktop.
class RememberingOpener final : public shell::Opener {
 public:
  std::expected<void, shell::ShellError> open_url(std::string_view url) override;
  std::expected<void, shell::ShellError> open_path(const std::filesystem::path& path) override;
  std::expected<void, shell::ShellError> reveal_path(const std::filesystem::path& path) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex m_;
  std::vector<std::string> opened_;
};

class BridgeShell {
 public:
  BridgeShell(std::filesystem::path data_dir, std::vector<std::string> args);

  void set_event_sink(shell::SinkEvents::Sink sink) { shell_.events.set_sink(std::move(sink)); }
  void set_exit_handler(shell::HeadlessProcess::ExitHandler handler) { shell_.process.set_exit_handler(std::move(handler)); }

  shell::Facilities facilities() { return shell_.facilities(); }
  operator shell::Facilities() { return facilities(); }

 private:
  static shell::HeadlessShell::Options options(RememberingOpener& opener);
  RememberingOpener opener_;
  shell::HeadlessShell shell_;
};

}  // namespace qm::bridge
