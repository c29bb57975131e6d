/*
 * Forwards start-at-login to platform::autostart and supplies a substitute for each facility that
 * a run may be without. Facilities::complete copies a set of pointers and fills its null entries
 * with shared objects that live as long as the process. Their methods answer with an error, false,
 * an empty value or nothing at all, so code given a completed set can call through these pointers
 * without testing them for null.
 */
#include <string>

#include "platform/autostart.hpp"
#include "shell/shell.hpp"

namespace qm::shell {

// --- start at login through the XDG autostart entry ---

std::expected<bool, ShellError> XdgAutostart::autostart_is_enabled() { return platform::autostart::is_enabled(); }
std::expected<void, ShellError> XdgAutostart::autostart_enable() { return platform::autostart::enable(); }
std::expected<void, ShellError> XdgAutostart::autostart_disable() { return platform::autostart::disable(); }

// --- the absent facilities: a run without one gets these ---

namespace {

// One helper serves results of different value types, because a std::unexpected converts to any
// std::expected with the same error type. `none("window")` gives the error "no window".
std::unexpected<ShellError> none(const char* what) { return std::unexpected(ShellError("no ") + what); }

class AbsentEvents final : public Events {
 public:
  // The event is dropped, and the caller cannot tell, as emit returns nothing.
  void emit(std::string_view, const Json&) override {}
};

class AbsentWindows final : public Windows {
 public:
  std::expected<void, ShellError> show_window(std::string_view) override { return none("window"); }
  std::expected<void, ShellError> hide_window(std::string_view) override { return none("window"); }
  std::expected<void, ShellError> unminimize_window(std::string_view) override { return none("window"); }
  std::expected<void, ShellError> focus_window(std::string_view) override { return none("window"); }
  bool window_exists(std::string_view) override { return false; }
  std::expected<void, ShellError> set_fullscreen(std::string_view, bool) override { return none("window"); }
  std::expected<void, ShellError> set_always_on_top(std::string_view, bool) override { return none("window"); }
  std::expected<bool, ShellError> is_fullscreen(std::string_view) override { return none("window"); }
  std::expected<bool, ShellError> is_visible(std::string_view) override { return none("window"); }
  std::expected<bool, ShellError> is_minimized(std::string_view) override { return none("window"); }
  std::expected<bool, ShellError> is_focused(std::string_view) override { return none("window"); }
  // With no window there is no paint to wait for, so the job runs before the call returns, on the
  // caller's thread. Keeping it instead would mean it never ran.
  void after_first_paint(std::function<void()> job) override { job(); }
};

class AbsentTray final : public Tray {
 public:
  std::expected<void, ShellError> create_tray(TraySpec) override { return none("tray"); }
  std::expected<void, ShellError> set_tray_tooltip(std::string_view, std::optional<std::string>) override {
    return none("tray");
  }
};

class AbsentOpener final : public Opener {
 public:
  std::expected<void, ShellError> open_url(std::string_view) override { return none("opener"); }
  std::expected<void, ShellError> open_path(const std::filesystem::path&) override { return none("opener"); }
  std::expected<void, ShellError> reveal_path(const std::filesystem::path&) override { return none("opener"); }
};

class AbsentDialog final : public Dialog {
 public:
  void open_file_dialog(OpenDialogOptions, std::function<void(DialogResult)> done) override {
    // The answer comes before open_file_dialog returns, so a caller must have its own state ready
    // before it asks. The same holds for both updater methods below.
    if (done) done(none("file dialog"));
  }
};

class AbsentAutostart final : public Autostart {
 public:
  std::expected<bool, ShellError> autostart_is_enabled() override { return none("start at login"); }
  std::expected<void, ShellError> autostart_enable() override { return none("start at login"); }
  std::expected<void, ShellError> autostart_disable() override { return none("start at login"); }
};

class AbsentUpdater final : public Updater {
 public:
  void updater_check(std::function<void(UpdateCheckResult)> done) override {
    if (done) done(none("self-updater"));
  }
  void updater_download_and_install(std::function<void(UpdateInstallResult)> done) override {
    if (done) done(none("self-updater"));
  }
};

class AbsentProcess final : public Process {
 public:
  std::expected<std::filesystem::path, ShellError> app_data_dir() override { return none("application data folder"); }
  std::vector<std::string> args() override { return {}; }
  // Returns like an ordinary call, as does restart, so code after it keeps running in a process
  // without this facility.
  void exit(int) override {}
  void restart() override {}
};

class AbsentNotifier final : public platform::Notifier {
 public:
  std::expected<void, std::string> show(const platform::Notification&) override { return std::unexpected("no notifier"); }
};

class AbsentWallpaper final : public platform::DesktopWallpaper {
 public:
  std::expected<std::vector<platform::MonitorWallpaper>, std::string> monitors() override {
    return std::unexpected("no wallpaper");
  }
  std::optional<std::filesystem::path> kept_copy() override { return std::nullopt; }
};

class AbsentCapture final : public platform::ScreenCapture {
 public:
  std::expected<std::unique_ptr<platform::ScreenDuplication>, std::string> duplicate_primary() override {
    return std::unexpected("no screen capture");
  }
};

class AbsentMedia final : public platform::MediaSessions {
 public:
  std::expected<std::unique_ptr<platform::MediaSessionManager>, std::string> request_manager() override {
    return std::unexpected("no media sessions");
  }
};

// The static inside gives one object for each type T, made on first use; C++ makes that first use
// thread-safe. The pointer stays valid until the process ends, so completed sets can be copied
// freely and own nothing. Sharing one object is fine because these classes have no fields.
template <class T>
T* absent() {
  static T t;
  return &t;
}

}  // namespace

// Only null entries are replaced, and in the copy, so the original still shows which facilities
// were really given. A set with just `events` and `windows` keeps those two and gets ten
// substitutes. A new facility needs its own line here, or it stays null in the completed set.
Facilities Facilities::complete() const {
  Facilities f = *this;
  if (!f.events) f.events = absent<AbsentEvents>();
  if (!f.windows) f.windows = absent<AbsentWindows>();
  if (!f.tray) f.tray = absent<AbsentTray>();
  if (!f.opener) f.opener = absent<AbsentOpener>();
  if (!f.dialog) f.dialog = absent<AbsentDialog>();
  if (!f.autostart) f.autostart = absent<AbsentAutostart>();
  if (!f.updater) f.updater = absent<AbsentUpdater>();
  if (!f.process) f.process = absent<AbsentProcess>();
  if (!f.notifier) f.notifier = absent<AbsentNotifier>();
  if (!f.wallpaper) f.wallpaper = absent<AbsentWallpaper>();
  if (!f.capture) f.capture = absent<AbsentCapture>();
  if (!f.media) f.media = absent<AbsentMedia>();
  return f;
}

}  // namespace qm::shell
