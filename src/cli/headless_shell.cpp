/*
 * Adapts the base headless shell to a command-line run: one fixed text serves as the window and
 * tray failure, events go out as text lines, and open and reveal calls pass straight to the
 * platform layer. The event stream is held by reference, so it must outlive the shell.
 */
#include "cli/headless_shell.hpp"

#include "platform/reveal.hpp"

namespace qm::cli {

namespace {
constexpr const char* NO_WINDOW = "no window in a command-line run";
}  // namespace

HeadlessShell::HeadlessShell(std::filesystem::path data_dir, std::vector<std::string> args, std::ostream& events)
    : shell::HeadlessShell(std::move(data_dir), std::move(args), NO_WINDOW, NO_WINDOW),
      events_(events) {
  set_window_failure(NO_WINDOW);
  set_tray_failure(NO_WINDOW, true);
  set_event_sink([this](std::string_view event, const Json& payload) {
    // One lock covers the write and the flush, so events sent from several threads can't mix
    // within a line.
    std::lock_guard l(events_m_);
    events_ << "event " << event << " " << dump_json(payload) << "\n";
    events_.flush();
  });
}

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
