#pragma once
// The shell of the test bridge: the real back end without a window. Window
// calls act on a remembered main window (created hidden), the tray is
// remembered, events go to the bridge's WebSocket clients (the event sink),
// start at login uses the platform layer, and nothing is opened on the
// desktop (opened URLs and paths are only remembered). There is no file
// dialog and no updater.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/headless_shell.hpp"

namespace qm::bridge {

class BridgeShell final : public shell::HeadlessShell {
 public:
  BridgeShell(std::filesystem::path data_dir, std::vector<std::string> args);

  // A restart is recorded among the window calls as "restart".
  void restart() override;
};

}  // namespace qm::bridge
