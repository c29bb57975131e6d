// The window-less facilities of the command-line run and the test bridge,
// and the absent facilities a handle fills in for the ones it was not given.
#include <gtest/gtest.h>

#include "app/handle.hpp"
#include "shell/headless_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;

namespace {

// Stands in for the desktop's opener. All three calls end in open_url, which appends its text and
// reports success, so one list keeps them in call order. A revealed path differs from an opened
// one only by its prefix: reveal_path("/a") records "reveal:/a".
struct Recording final : shell::Opener {
  std::vector<std::string> opened;
  std::expected<void, shell::ShellError> open_url(std::string_view url) override {
    opened.emplace_back(url);
    return {};
  }
  std::expected<void, shell::ShellError> open_path(const std::filesystem::path& p) override { return open_url(p.string()); }
  std::expected<void, shell::ShellError> reveal_path(const std::filesystem::path& p) override {
    return open_url("reveal:" + p.string());
  }
};

}  // namespace

TEST(HeadlessShell, WithoutAWindowEveryWindowAndTrayCallFailsWithItsText) {
  test::TempDir dir;
  shell::HeadlessShell::Options o;
  // One text for all three options, so every error below can be compared with the same string.
  o.missing = o.no_dialog = o.no_updater = "no window here";
  shell::HeadlessShell s(dir.path(), {"quillmarsh", "--invoke", "ping"}, o);
  AppHandle app(s.facilities());

  // This call answers with a plain bool, so a missing window shows as false and carries no error
  // text.
  EXPECT_FALSE(app.windows().window_exists("main"));
  EXPECT_EQ(app.windows().show_window("main").error(), "no window here");
  EXPECT_EQ(app.windows().is_visible("main").error(), "no window here");
  EXPECT_EQ(app.tray().create_tray({}).error(), "no window here");
  // Empty until the callback runs. The assertion right after the call therefore proves the answer
  // came before open_file_dialog returned, and only then is the result inside read for its error.
  std::optional<shell::DialogResult> chosen;
  app.dialog().open_file_dialog({}, [&](shell::DialogResult r) { chosen = std::move(r); });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->error(), "no window here");
  std::optional<shell::UpdateCheckResult> update;
  app.updater().updater_check([&](shell::UpdateCheckResult r) { update = std::move(r); });
  ASSERT_TRUE(update);
  EXPECT_EQ(update->error(), "no window here");

  EXPECT_EQ(*app.process().app_data_dir(), dir.path());
  EXPECT_EQ(app.process().args(), (std::vector<std::string>{"quillmarsh", "--invoke", "ping"}));
  std::vector<std::string> events;
  s.events.set_sink([&](std::string_view e, const Json& p) { events.push_back(std::string(e) + " " + dump_json(p)); });
  app.emit("auth://error", Json("auth_timeout"));
  // With the sink emptied, the next emit must do no harm and add nothing: the list keeps its
  // single entry.
  s.events.set_sink({});
  app.emit("dropped", nullptr);
  EXPECT_EQ(events, std::vector<std::string>{"auth://error \"auth_timeout\""});
  // The command line's opener is the desktop's.
  EXPECT_EQ(&app.opener(), static_cast<shell::Opener*>(&s.desktop));
}

TEST(HeadlessShell, TheBridgesWindowAndTrayAreRemembered) {
  Recording opener;
  shell::HeadlessShell::Options o;
  o.window = true;
  o.opener = &opener;
  shell::HeadlessShell s("/data", {"bridge"}, o);
  AppHandle app(s);
  auto& w = app.windows();
  EXPECT_TRUE(w.window_exists("main"));
  // The star reads the answer itself. Without it the check would only tell whether the call
  // succeeded, and a hidden window would count as true.
  EXPECT_FALSE(*w.is_visible("main"));  // created hidden
  ASSERT_TRUE(w.show_window("main"));
  ASSERT_TRUE(w.set_fullscreen("main", true));
  EXPECT_TRUE(*w.is_visible("main"));
  EXPECT_TRUE(*w.is_fullscreen("main"));
  ASSERT_TRUE(w.hide_window("main"));
  EXPECT_FALSE(*w.is_visible("main"));
  // Even with a window present, an unknown label is an error that names the label.
  EXPECT_EQ(w.show_window("other").error(), "no window other");

  shell::TraySpec spec;
  spec.id = "main";
  ASSERT_TRUE(app.tray().create_tray(spec));
  EXPECT_FALSE(app.tray().create_tray(spec));  // one tray
  EXPECT_TRUE(app.tray().set_tray_tooltip("main", "Playing"));
  EXPECT_FALSE(app.tray().set_tray_tooltip("other", "x"));

  ASSERT_TRUE(app.opener().open_url("https://example.org/"));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.org/"});

  // Starts at a value the test never exits with, so 3 at the end shows that the handler ran and
  // got the code. The handler returns, and the test carries on after exit.
  int code = -1;
  s.process.set_exit_handler([&](int c) { code = c; });
  app.process().exit(3);
  EXPECT_EQ(code, 3);
}

TEST(AppHandle, AFacilityLeftOutIsTheAbsentOne) {
  // Nothing is supplied, yet each accessor used below must still give an object that can be called
  // and that answers with its own error text.
  AppHandle app(shell::Facilities{});
  app.emit("anything", nullptr);  // goes nowhere
  EXPECT_FALSE(app.windows().window_exists("main"));
  EXPECT_EQ(app.windows().focus_window("main").error(), "no window");
  EXPECT_EQ(app.tray().set_tray_tooltip("main", std::nullopt).error(), "no tray");
  EXPECT_EQ(app.opener().open_url("https://example.org/").error(), "no opener");
  EXPECT_EQ(app.autostart().autostart_is_enabled().error(), "no start at login");
  EXPECT_EQ(app.process().app_data_dir().error(), "no application data folder");
  EXPECT_TRUE(app.process().args().empty());
  // As with the dialog above, the callback must have run by the time the call returns.
  std::optional<shell::UpdateInstallResult> installed;
  app.updater().updater_download_and_install([&](shell::UpdateInstallResult r) { installed = r; });
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->error(), "no self-updater");
  EXPECT_EQ(app.notifier().show({"t", "b", std::nullopt, "battlenet://"}).error(), "no notifier");
}
