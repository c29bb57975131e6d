#include "bridge/bridge_shell.hpp"

namespace qm::bridge {

BridgeShell::BridgeShell(std::filesystem::path data_dir, std::vector<std::string> args)
    : shell::HeadlessShell(std::move(data_dir), std::move(args),
                           "no file dialog in the test bridge",
                           "no self-updater in the test bridge") {}

void BridgeShell::restart() {
  shell::HeadlessShell::restart();
  record_window_call("restart");
}

}  // namespace qm::bridge
