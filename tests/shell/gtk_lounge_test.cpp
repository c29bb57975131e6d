// The Lounge's fullscreen in the real desktop window: F11 pressed on the X
// display reaches the embedded page, which turns the Lounge on and asks the
// shell for fullscreen; the GTK window's state follows, and a second F11
// leaves it again. The back end is a small stand-in answering the calls the
// page needs to show its home frame.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk_shell.hpp"

using namespace qm;

namespace {

// The application's top-level window (the only one titled "Quillmarsh").
GtkWindow* main_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* i = all; i; i = i->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(i->data));
    if (title && std::strcmp(title, "Quillmarsh") == 0) found = GTK_WINDOW(i->data);
  }
  g_list_free(all);
  return found;
}

// Whether the window manager has made the window fullscreen, as GDK sees it.
bool fullscreen_now() {
  GtkWindow* w = main_window();
  GdkWindow* g = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// Presses and releases a key on the display (XTEST, to the focused window).
int press(const char* key) { return std::system((std::string("xdotool key ") + key).c_str()); }

// Whether the page shows its home frame (its header's Lounge button).
constexpr const char* HOME_SHOWN = R"JS(!!document.querySelector('button[aria-label="Lounge"]') && document.hasFocus())JS";

// What the Lounge uses of the web view: Web Audio and the Gamepad API.
constexpr const char* PLATFORM = R"JS([typeof AudioContext, typeof navigator.getGamepads].join(","))JS";

struct Steps {
  shell::gtk::GtkShell* shell = nullptr;
  std::vector<std::string> steps;
  std::vector<std::string> commands;
  std::string platform;
  int stage = 0;
  std::function<void()> tick;
};

Steps* run_ = nullptr;

void again(int ms) {
  g_timeout_add(ms, [](gpointer) -> gboolean {
    run_->tick();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

TEST(GtkLounge, F11InThePageTogglesTheWindowsFullscreen) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  auto ctx = *config::build_context();
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  shell::gtk::GtkShell shell(ctx, 1, argv);
  Steps run;
  run_ = &run;
  run.shell = &shell;

  // Just enough of a back end for the home frame: a key, a user, onboarding
  // done, no game running; everything else fails as a database error would.
  shell::PageCalls page(shell.facilities(), ctx, nullptr, [&](commands::Invoke inv) {
    run.commands.push_back(inv.command);
    if (inv.command == "api_key_status") {
      inv.responder.resolve(Json{{"present", true}});
    } else if (inv.command == "auth_get_current_user") {
      inv.responder.resolve(Json{{"steam_id", "76561197960287930"},
                                 {"persona_name", "Tester"},
                                 {"avatar_url", ""},
                                 {"game_details_private", false},
                                 {"created_at", 1700000000}});
    } else if (inv.command == "settings_get") {
      inv.responder.resolve(Json{{"onboarding_completed", true}, {"big_screen_on_start", false}});
    } else if (inv.command == "session_get") {
      inv.responder.resolve(Json{{"os", "linux"}, {"game_mode", false}, {"big_picture", false}});
    } else if (inv.command == "steam_running_app_get" || inv.command == "battlenet_running_get") {
      inv.responder.resolve(Json(nullptr));
    } else {
      inv.responder.reject("db_error");
    }
  });
  shell.set_page_calls(&page);

  g_timeout_add_seconds(40, [](gpointer) -> gboolean {
    run_->steps.push_back("timed out");
    run_->shell->exit(3);
    return G_SOURCE_REMOVE;
  }, nullptr);

  run.tick = [&] {
    switch (run.stage) {
      case 0:  // wait for the home frame with the focus, then press F11
        shell.evaluate_when_loaded(HOME_SHOWN, [&](shell::gtk::ScriptResult r) {
          if (r && *r == "true") {
            run.steps.push_back(fullscreen_now() ? "fullscreen before" : "home");
            run.stage = 1;
            shell.evaluate_when_loaded(PLATFORM, [&](shell::gtk::ScriptResult p) {
              if (p) run.platform = *p;
            });
            if (press("F11") != 0) run.steps.push_back("xdotool failed");
          } else {
            shell.focus_window("main");
          }
          again(100);
        });
        return;
      case 1:  // the window goes fullscreen; F11 again
        if (fullscreen_now()) {
          run.steps.push_back("fullscreen");
          run.stage = 2;
          // A moment for the page to settle on the new state before the next key.
          g_timeout_add(300, [](gpointer) -> gboolean {
            if (press("F11") != 0) run_->steps.push_back("xdotool failed");
            run_->tick();
            return G_SOURCE_REMOVE;
          }, nullptr);
          return;
        }
        again(100);
        return;
      case 2:  // and leaves it
        if (!fullscreen_now()) {
          run.steps.push_back("windowed");
          shell.exit(0);
          return;
        }
        again(100);
        return;
    }
  };

  const int code = shell.run([&](shell::gtk::GtkShell& s) -> std::expected<void, std::string> {
    if (auto r = s.show_window("main"); !r) return std::unexpected(r.error());
    s.focus_window("main");
    again(100);
    return {};
  });
  run_ = nullptr;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run.steps, (std::vector<std::string>{"home", "fullscreen", "windowed"}));
  EXPECT_EQ(run.platform, "\"function,function\"");
  // The page reached the home frame through the stand-in back end.
  EXPECT_NE(std::find(run.commands.begin(), run.commands.end(), "auth_get_current_user"), run.commands.end());
}
