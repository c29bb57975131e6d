/*
 * In-memory doubles of the shell's facilities, each guarding its state with its own mutex. A test
 * scripts results or failures through setters, the code under test calls the facility, and the
 * test reads back what was recorded. Requests are mostly recorded before the failure checks, so
 * refused ones can be inspected too. Callbacks run after the lock is released: the mutex is not
 * recursive, and a handler that called back into the same fake would otherwise deadlock.
 */
#include "support/fake_shell.hpp"

#include <algorithm>

namespace qm::test {

using L = std::lock_guard<std::mutex>;

// --- events ---

void FakeEvents::emit(std::string_view event, const Json& payload) {
  L l(m_);
  events_.push_back({std::string(event), payload});
}
std::vector<FakeEvents::Event> FakeEvents::events() const {
  L l(m_);
  return events_;
}

// --- windows ---

std::expected<void, ShellError> FakeWindows::call(std::string what, std::string_view label) {
  L l(m_);
  // Recorded first, so failing requests and unknown labels appear as well. The failure list is
  // matched against the part before the label: fail_request("fullscreen:1") refuses turning
  // fullscreen on but not off.
  calls_.push_back(what + ":" + std::string(label));
  if (failing_ || std::find(failing_requests_.begin(), failing_requests_.end(), what) != failing_requests_.end())
    return std::unexpected(ShellError("window call failed"));
  if (label != shell::MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  // Reached only when the request succeeds, so a refused one leaves the flags as they were. Each
  // request changes its own flag alone; hiding, for instance, does not clear focus.
  if (what == "show") visible_ = true;
  if (what == "hide") visible_ = false;
  if (what == "unminimize") minimized_ = false;
  if (what == "focus") focused_ = true;
  if (what == "fullscreen:1") fullscreen_ = true;
  if (what == "fullscreen:0") fullscreen_ = false;
  if (what == "on_top:1") on_top_ = true;
  if (what == "on_top:0") on_top_ = false;
  return {};
}
// The flag comes by reference because the callers name the member before the lock is taken; passed
// by value, it would be read unguarded. Requests named in fail_request do not affect queries, only
// set_failing does.
std::expected<bool, ShellError> FakeWindows::flag(std::string_view what, std::string_view label, const bool& f) {
  L l(m_);
  queries_.push_back(std::string(what) + ":" + std::string(label));
  if (failing_) return std::unexpected(ShellError("window call failed"));
  if (label != shell::MAIN_WINDOW) return std::unexpected(ShellError("no window " + std::string(label)));
  return f;
}
std::vector<std::string> FakeWindows::calls() const {
  L l(m_);
  return calls_;
}
std::vector<std::string> FakeWindows::queries() const {
  L l(m_);
  return queries_;
}
void FakeWindows::set_failing(bool f) {
  L l(m_);
  failing_ = f;
}
void FakeWindows::fail_request(std::string what) {
  L l(m_);
  // Names add up; a further call does not replace the earlier ones.
  failing_requests_.push_back(std::move(what));
}
void FakeWindows::set_visible(bool v) {
  L l(m_);
  visible_ = v;
}
void FakeWindows::set_minimized(bool m) {
  L l(m_);
  minimized_ = m;
}
void FakeWindows::set_focused(bool f) {
  L l(m_);
  focused_ = f;
}
void FakeWindows::after_first_paint(std::function<void()> job) {
  {
    L l(m_);
    if (!painted_) {
      waiting_.push_back(std::move(job));
      return;
    }
  }
  // Already painted, so the job runs on the caller's thread before this returns.
  job();
}
void FakeWindows::hold_first_paint() {
  L l(m_);
  painted_ = false;
}
void FakeWindows::paint() {
  std::vector<std::function<void()>> jobs;
  {
    L l(m_);
    // Set before the jobs run, so a job that registers another has it run at once rather than
    // queued. The swap empties the queue, and a second paint does not repeat the jobs.
    painted_ = true;
    jobs.swap(waiting_);
  }
  for (auto& job : jobs) job();
}

// --- tray ---

std::expected<void, ShellError> FakeTray::create_tray(shell::TraySpec spec) {
  L l(m_);
  if (failing_) return std::unexpected(ShellError("no tray"));
  // Only one tray can exist, and a refused second one leaves the first untouched.
  if (tray_) return std::unexpected(ShellError("tray " + tray_->id + " exists"));
  tray_ = std::move(spec);
  return {};
}
std::expected<void, ShellError> FakeTray::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  L l(m_);
  // Recorded whatever the id. The remembered tray changes only when the id matches and a text is
  // given, so a nullopt is recorded but keeps the old tooltip.
  tooltips_.push_back({std::string(tray_id), text});
  if (tray_ && tray_->id == tray_id && text) tray_->tooltip = *text;
  return {};
}
std::optional<shell::TraySpec> FakeTray::tray() const {
  L l(m_);
  return tray_;
}
std::vector<std::pair<std::string, std::optional<std::string>>> FakeTray::tooltips() const {
  L l(m_);
  return tooltips_;
}
void FakeTray::set_failing(bool f) {
  L l(m_);
  failing_ = f;
}
void FakeTray::click_menu(std::string_view item_id) {
  // Works on a copy, so the handler runs unlocked and may set the tooltip itself. Without a tray
  // or a handler the click does nothing.
  auto t = tray();
  if (t && t->on_menu) t->on_menu(item_id);
}
void FakeTray::icon_event(const shell::TrayIconEvent& e) {
  auto t = tray();
  if (t && t->on_icon) t->on_icon(e);
}

// --- opener ---

std::expected<void, ShellError> FakeOpener::open_url(std::string_view url) {
  L l(m_);
  opened_.emplace_back(url);
  if (failing_) return std::unexpected(ShellError("no handler"));
  return {};
}
// Shares the record and the failure switch of open_url, which also takes the lock.
std::expected<void, ShellError> FakeOpener::open_path(const std::filesystem::path& path) { return open_url(path.string()); }
std::expected<void, ShellError> FakeOpener::reveal_path(const std::filesystem::path& path) {
  L l(m_);
  revealed_.push_back(path);
  if (failing_) return std::unexpected(ShellError("no file manager"));
  return {};
}
std::vector<std::string> FakeOpener::opened() const {
  L l(m_);
  return opened_;
}
std::vector<std::filesystem::path> FakeOpener::revealed() const {
  L l(m_);
  return revealed_;
}
void FakeOpener::set_failing(bool f) {
  L l(m_);
  failing_ = f;
}

// --- dialog ---

void FakeDialog::open_file_dialog(shell::OpenDialogOptions options, std::function<void(shell::DialogResult)> done) {
  shell::DialogResult r{std::nullopt};
  {
    L l(m_);
    dialogs_.push_back(std::move(options));
    // Copied, not consumed: the same result answers each dialog until set_result changes it. The
    // callback fires before this function returns.
    r = result_;
  }
  if (done) done(std::move(r));
}
std::vector<shell::OpenDialogOptions> FakeDialog::dialogs() const {
  L l(m_);
  return dialogs_;
}
void FakeDialog::set_result(shell::DialogResult r) {
  L l(m_);
  result_ = std::move(r);
}

// --- start at login ---

std::expected<bool, ShellError> FakeAutostart::autostart_is_enabled() {
  L l(m_);
  // Counts attempts, including those that fail with the scripted error.
  ++is_enabled_calls;
  if (error_) return std::unexpected(*error_);
  return on_;
}
std::expected<void, ShellError> FakeAutostart::autostart_enable() {
  L l(m_);
  ++enable_calls;
  // Leaves before the flag changes, so a failed enable keeps the earlier state.
  if (error_) return std::unexpected(*error_);
  on_ = true;
  return {};
}
std::expected<void, ShellError> FakeAutostart::autostart_disable() {
  L l(m_);
  ++disable_calls;
  if (error_) return std::unexpected(*error_);
  on_ = false;
  return {};
}
void FakeAutostart::set_error(std::optional<ShellError> e) {
  L l(m_);
  error_ = std::move(e);
}

// --- updater ---

void FakeUpdater::updater_check(std::function<void(shell::UpdateCheckResult)> done) {
  shell::UpdateCheckResult r{std::nullopt};
  {
    L l(m_);
    r = check_;
  }
  if (done) done(std::move(r));
}
void FakeUpdater::updater_download_and_install(std::function<void(shell::UpdateInstallResult)> done) {
  shell::UpdateInstallResult r{};
  {
    L l(m_);
    // Counts requests, whatever result is scripted for them.
    ++installs_;
    r = install_;
  }
  if (done) done(std::move(r));
}
void FakeUpdater::set_check(shell::UpdateCheckResult r) {
  L l(m_);
  check_ = std::move(r);
}
void FakeUpdater::set_install(shell::UpdateInstallResult r) {
  L l(m_);
  install_ = std::move(r);
}
int FakeUpdater::installs() const {
  L l(m_);
  return installs_;
}

// --- process ---

std::expected<std::filesystem::path, ShellError> FakeProcess::app_data_dir() {
  // No lock is needed, as the folder is const and fixed at construction.
  if (data_dir_.empty()) return std::unexpected(ShellError("no application data folder"));
  return data_dir_;
}
std::vector<std::string> FakeProcess::args() {
  L l(m_);
  return args_;
}
void FakeProcess::exit(int code) {
  L l(m_);
  // Only notes the code and returns, so the caller's code runs on; a later exit overwrites an
  // earlier one.
  exit_code_ = code;
}
void FakeProcess::restart() {
  L l(m_);
  ++restarts_;
}
void FakeProcess::set_args(std::vector<std::string> args) {
  L l(m_);
  args_ = std::move(args);
}
std::optional<int> FakeProcess::exit_code() const {
  L l(m_);
  return exit_code_;
}
int FakeProcess::restarts() const {
  L l(m_);
  return restarts_;
}

}  // namespace qm::test
