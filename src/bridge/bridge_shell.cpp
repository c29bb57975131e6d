/*
 * Implements an opener that appends each requested URL or path to a mutex-guarded list and reports
 * success, and passes it to a headless shell that reports a window but has no file dialog or
 * updater.
 */
#include "bridge/bridge_shell.hpp"

namespace qm::bridge {

std::expected<void, shell::ShellError> RememberingOpener::open_url(std::string_view url) {
  std::lock_guard l(m_);
  opened_.emplace_back(url);
  return {};
}

std::expected<void, shell::ShellError> RememberingOpener::open_path(const std::filesystem::path& path) {
  return open_url(path.string());
}

std::expected<void, shell::ShellError> RememberingOpener::reveal_path(const std::filesystem::path& path) {
  // The prefix keeps reveals apart from opens in the one list: "/tmp/a" is stored as
  // "reveal:/tmp/a".
  return open_url("reveal:" + path.string());
}

std::vector<std::string> RememberingOpener::opened() const {
  std::lock_guard l(m_);
  return opened_;
}

shell::HeadlessShell::Options BridgeShell::options(RememberingOpener& opener) {
  shell::HeadlessShell::Options o;
  o.window = true;
  o.no_dialog = "no file dialog in the test bridge";
  o.no_updater = "no self-updater in the test bridge";
  // The shell gets a pointer, so the opener must outlive it; BridgeShell declares opener_ before
  // shell_ for that reason.
  o.opener = &opener;
  return o;
}

BridgeShell::BridgeShell(std::filesystem::path data_dir, std::vector<std::string> args)
    : shell_(std::move(data_dir), std::move(args), options(opener_)) {}

}  // namespace qm::bridge
