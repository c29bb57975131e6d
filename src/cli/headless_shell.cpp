#include "cli/headless_shell.hpp"

#include "platform/autostart.hpp"
#include "platform/reveal.hpp"

namespace qm::cli {

void HeadlessShell::emit(std::string_view event, const Json& payload) {
  std::lock_guard l(m_);
  events_ << "event " << event << " " << dump_json(payload) << "\n";
  events_.flush();
}

void HeadlessShell::exit(int code) {
  std::lock_guard l(m_);
  exit_code_ = code;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard l(m_);
  return exit_code_;
}

std::expected<bool, shell::ShellError> HeadlessShell::autostart_is_enabled() { return platform::autostart::is_enabled(); }
std::expected<void, shell::ShellError> HeadlessShell::autostart_enable() { return platform::autostart::enable(); }
std::expected<void, shell::ShellError> HeadlessShell::autostart_disable() { return platform::autostart::disable(); }

std::expected<void, shell::ShellError> HeadlessShell::open_url(std::string_view url) {
  return platform::open_uri_default(url);
}
std::expected<void, shell::ShellError> HeadlessShell::open_path(const std::filesystem::path& path) {
  return platform::open_default(path);
}
std::expected<void, shell::ShellError> HeadlessShell::reveal_path(const std::filesystem::path& path) {
  return platform::reveal(path);
}

}  // namespace qm::cli
