// The real desktop window under a display: the embedded page loads through
// the app's own scheme, its script runs and reaches the back end through the
// script message bridge.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "shell/gtk_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;

TEST(GtkShell, MainWindowLoadsThePageWhichCallsTheBackEnd) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Xvfb has no GPU buffers to share with the web process.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  auto ctx = *config::build_context();
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  shell::gtk::GtkShell shell(ctx, 1, argv);
  std::vector<std::string> calls;
  std::string window;
  shell::PageCalls page(shell.facilities(), ctx, nullptr, [&](commands::Invoke inv) {
    calls.push_back(inv.command);
    window = inv.window;
    if (inv.command == "ping") {
      inv.responder.resolve(Json{{"version", "0.6.0"}, {"name", "Quillmarsh"}});
    } else {
      inv.responder.reject("db_error");
    }
    if (calls.size() == 1) {
      // Let the page settle on its answers, then quit.
      g_timeout_add(1500, [](gpointer s) -> gboolean {
        static_cast<shell::gtk::GtkShell*>(s)->exit(0);
        return G_SOURCE_REMOVE;
      }, &shell);
    }
  });
  shell.set_page_calls(&page);
  bool hidden_at_setup = false;
  // A page that never calls ends the test with a failure instead of hanging.
  g_timeout_add_seconds(30, [](gpointer s) -> gboolean {
    static_cast<shell::gtk::GtkShell*>(s)->exit(3);
    return G_SOURCE_REMOVE;
  }, &shell);
  std::vector<int> icon_sizes;
  const int code = shell.run([&](shell::gtk::GtkShell& s) -> std::expected<void, std::string> {
    hidden_at_setup = !*s.is_visible("main");
    GList* icons = gtk_window_get_default_icon_list();
    for (GList* i = icons; i; i = i->next) icon_sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(i->data)));
    g_list_free(icons);
    if (auto r = s.show_window("main"); !r) return std::unexpected(r.error());
    return {};
  });
  EXPECT_TRUE(hidden_at_setup);
  // The application's icon: on the window in every size, and in the user's
  // icon theme under the identifier (for the tray and the start-at-login entry).
  EXPECT_EQ(icon_sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256, 512}));
  for (const char* size : {"16x16", "256x256", "512x512"})
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(g_get_user_data_dir()) / "icons" / "hicolor" /
                                                 size / "apps" / "dev.hestmoor.quillmarsh.png"))
        << size;
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(calls.empty());
  EXPECT_EQ(window, "main");
}
