// The real desktop window under a display: the embedded page loads through
// the app's own scheme, its script runs and reaches the back end through the
// script message bridge.
#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "shell/gtk_shell.hpp"
#include "support/temp_dir.hpp"

using namespace qm;

namespace {

// The desktop shell as the program builds it, on the test's display.
struct DesktopShell {
  static config::Context context() {
    // Xvfb has no GPU buffers to share with the web process.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    return *config::build_context();
  }
  config::Context ctx = context();
  char arg0[11] = "quillmarsh";
  char* argv[2] = {arg0, nullptr};
  shell::gtk::GtkShell shell{ctx, 1, argv};
};

}  // namespace

TEST(GtkShell, MainWindowLoadsThePageWhichCallsTheBackEnd) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  DesktopShell desktop;
  auto& ctx = desktop.ctx;
  auto& shell = desktop.shell;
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

namespace {

// What the test's worker thread and the main loop tell each other.
struct KeepAboveRun {
  shell::gtk::GtkShell* shell = nullptr;
  std::atomic<int> phase{0};  // 1 asked for on top, 2 seen above, 3 asked off, 4 seen off, 5 the loop is ending
  std::atomic<bool> above_seen{false}, off_seen{false};
  std::expected<void, shell::ShellError> on_top, off_top, waited, later;
  bool exists_later = true;
};

// Whether the window manager keeps the shown main window above the others
// (its _NET_WM_STATE holds _NET_WM_STATE_ABOVE; GDK's own state has no such flag).
bool kept_above() {
  GList* all = gtk_window_list_toplevels();
  bool above = false;
  for (GList* i = all; i; i = i->next) {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(i->data));
    if (!g || !gtk_widget_get_visible(GTK_WIDGET(i->data))) continue;
    GdkAtom type{};
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (gdk_property_get(g, gdk_atom_intern_static_string("_NET_WM_STATE"), gdk_atom_intern_static_string("ATOM"), 0,
                         64, FALSE, &type, &format, &length, &data)) {
      const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
      for (std::size_t k = 0; k < static_cast<std::size_t>(length) / sizeof(GdkAtom); ++k)
        if (atoms[k] == gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE")) above = true;
      g_free(data);
    }
  }
  g_list_free(all);
  return above;
}

bool wait_phase(const std::atomic<int>& phase, int want) {
  for (int i = 0; i < 1000 && phase.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return phase.load() >= want;
}

}  // namespace

// Another thread's window requests: kept above (GTK keep-above, as the window
// manager applies it) and let go again; one still waiting when the main loop
// ends is answered with an error at once, so the exit steps that join that
// thread do not wait forever, and later requests fail without reaching the
// window.
TEST(GtkShell, WindowRequestsFromAnotherThreadAndAtTheLoopsEnd) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  DesktopShell desktop;
  auto& shell = desktop.shell;
  KeepAboveRun run;
  run.shell = &shell;
  std::thread worker;
  g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  g_timeout_add(20, [](gpointer p) -> gboolean {
    auto* r = static_cast<KeepAboveRun*>(p);
    const bool above = kept_above();
    if (r->phase == 1 && above) {
      r->above_seen = true;
      r->phase = 2;
    } else if (r->phase == 3 && !above) {
      r->off_seen = true;
      r->phase = 4;
      return G_SOURCE_CONTINUE;
    } else if (r->phase == 4) {
      // The worker asks while this callback holds the loop, so its request
      // is queued after this turn of the loop looked for work: the loop ends
      // without answering it.
      r->phase = 5;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }, &run);

  bool joined = false;
  const int code = shell.run(
      [&](shell::gtk::GtkShell& s) -> std::expected<void, std::string> {
        if (auto r = s.show_window("main"); !r) return std::unexpected(r.error());
        // Started before the loop runs: its first request waits for the loop.
        worker = std::thread([&run] {
          auto& s = *run.shell;
          run.on_top = s.set_always_on_top("main", true);
          run.phase = 1;
          if (!wait_phase(run.phase, 2)) return;
          run.off_top = s.set_always_on_top("main", false);
          run.phase = 3;
          if (!wait_phase(run.phase, 5)) return;
          run.waited = s.show_window("main");
          run.later = s.set_fullscreen("main", true);
          run.exists_later = s.window_exists("main");
        });
        return {};
      },
      [&] {
        // As the exit steps do: join the thread, here with a bound.
        auto done = std::async(std::launch::async, [&] { worker.join(); });
        joined = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!joined) {
          ADD_FAILURE() << "the thread still waits in its window request";
          std::_Exit(1);
        }
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(joined);
  EXPECT_TRUE(run.on_top.has_value());
  EXPECT_TRUE(run.above_seen);
  EXPECT_TRUE(run.off_top.has_value());
  EXPECT_TRUE(run.off_seen);
  ASSERT_EQ(run.phase.load(), 5);
  ASSERT_FALSE(run.waited.has_value());
  EXPECT_EQ(run.waited.error(), "the main loop has ended");
  ASSERT_FALSE(run.later.has_value());
  EXPECT_EQ(run.later.error(), "the main loop has ended");
  EXPECT_FALSE(run.exists_later);
}

namespace {

// Calls of the transport test, made by the test's script in the real window's
// page through the page's own scheme, as the page's transport makes them.
constexpr const char* TRANSPORT_CALLS = R"JS(
(() => {
  const state = window.__qmTransport;
  if (state) return JSON.stringify(state.done && state.events.length >= 2 ? state : null);
  const host = window.__quillmarsh;
  if (!host) return JSON.stringify(null);  // the page has not set up its transport yet
  const s = (window.__qmTransport = { done: false, results: {}, events: [], frames: {} });
  const event = host.event;
  host.event = (seq, name, text) => {
    s.events.push({ seq, name, payload: JSON.parse(text) });
    event(seq, name, text);
  };
  const post = (w, cmd) =>
    w.fetch("/__qm/invoke", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args: {} }) });
  (async () => {
    for (const cmd of ["empty", "mega", "escapes", "big", "fails", "emits"]) {
      const r = await post(window, cmd);
      const value = await r.json();
      const big = Array.isArray(value);
      s.results[cmd] = {
        status: r.status,
        outcome: r.headers.get("Quillmarsh-Outcome"),
        events: Number(r.headers.get("Quillmarsh-Events")),
        value: big ? { length: value.length, last: value[value.length - 1] } : typeof value === "string" && value.length > 1000 ? { length: value.length, x: /^x*$/.test(value) } : value,
      };
    }
    const frame = (setup) => {
      const f = document.createElement("iframe");
      setup(f);
      document.body.appendChild(f);
      return f;
    };
    const blank = frame(() => {});
    const srcdoc = frame((f) => (f.srcdoc = "<p>inline</p>"));
    frame((f) => {
      f.setAttribute("sandbox", "allow-scripts");
      f.srcdoc = "<p>sandboxed</p>";
    });
    await new Promise((r) => setTimeout(r, 300));
    for (const [name, f] of [["blank", blank], ["srcdoc", srcdoc]]) {
      try {
        s.frames[name] = (await post(f.contentWindow, "from_" + name + "_frame")).status;
      } catch (e) {
        s.frames[name] = String(e);
      }
    }
    await new Promise((r) => setTimeout(r, 500));
    s.done = true;
  })().catch((e) => (s.error = String(e)));
  return JSON.stringify(null);
})()
)JS";

// In every frame at its start: a sandboxed frame (an opaque origin) calls too.
constexpr const char* SANDBOXED_FRAME_CALLS = R"JS(
if (window.top !== window && window.origin === "null")
  fetch("quillmarsh://localhost/__qm/invoke", { method: "POST", body: JSON.stringify({ cmd: "from_sandboxed_frame", args: {} }) }).catch(() => {});
)JS";

}  // namespace

// The page's calls over the real window's scheme: answers of every size and
// escape, rejections, events numbered before the answer that follows them,
// and nothing from a sub-frame or another origin.
TEST(GtkShell, PageCallsTravelWholeInOrderAndOnlyFromThePage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  auto ctx = *config::build_context();
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  shell::gtk::GtkShell shell(ctx, 1, argv);
  std::string escapes;
  for (int c = 0; c < 0x20; ++c) escapes += static_cast<char>(c);
  escapes += "\"/\\\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xf0\x9f\x98\x80";
  std::string big = "[";
  int games = 0;
  for (; big.size() < (30u << 20); ++games) {
    if (games) big += ',';
    big += R"({"app_id":)" + std::to_string(games) + R"(,"name":"Game \"quoted\" \u0001 é"})";
  }
  big += "]";
  std::mutex m;
  std::vector<std::string> arrived;
  std::vector<std::thread> answering;
  shell::PageCalls page(shell.facilities(), ctx, nullptr, [&](commands::Invoke inv) {
    {
      std::lock_guard l(m);
      arrived.push_back(inv.command);
    }
    const std::string c = inv.command;
    if (c == "empty") return (void)inv.responder.resolve("");
    if (c == "mega") return (void)inv.responder.resolve(std::string(1u << 20, 'x'));
    if (c == "escapes") return (void)inv.responder.resolve(escapes);
    if (c == "big") return (void)inv.responder.resolve(raw_json(big));
    if (c == "fails") return (void)inv.responder.reject("db_error");
    if (c == "emits") {
      // From another thread, as a command body on the task runtime would.
      answering.emplace_back([&shell, inv = std::move(inv)]() mutable {
        shell.emit("updater://download-progress", Json{{"step", 1}});
        shell.emit("updater://download-progress", Json{{"step", 2}});
        inv.responder.resolve(nullptr);
      });
      return;
    }
    inv.responder.resolve(nullptr);  // the page's own start-up calls
  });
  shell.set_page_calls(&page);
  shell.add_document_start_script(SANDBOXED_FRAME_CALLS);
  g_timeout_add_seconds(60, [](gpointer s) -> gboolean {
    static_cast<shell::gtk::GtkShell*>(s)->exit(3);
    return G_SOURCE_REMOVE;
  }, &shell);
  std::string outcome;
  std::function<void()> poll = [&] {
    shell.evaluate_when_loaded(TRANSPORT_CALLS, [&](shell::gtk::ScriptResult r) {
      auto outer = r ? parse_json(*r) : std::nullopt;
      if (outer && outer->is_string() && outer->get<std::string>() != "null") {
        outcome = outer->get<std::string>();
        shell.exit(0);
        return;
      }
      g_timeout_add(100, [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      }, &poll);
    });
  };
  const int code = shell.run([&](shell::gtk::GtkShell& s) -> std::expected<void, std::string> {
    poll();
    return s.show_window("main");
  });
  for (auto& t : answering) t.join();
  EXPECT_EQ(code, 0);
  auto j = parse_json(outcome);
  ASSERT_TRUE(j) << outcome;
  const Json& results = (*j)["results"];
  for (const char* cmd : {"empty", "mega", "escapes", "big", "emits"}) {
    EXPECT_EQ(results[cmd]["status"], 200) << cmd;
    EXPECT_EQ(results[cmd]["outcome"], "resolved") << cmd;
  }
  EXPECT_EQ(results["empty"]["value"], "");
  EXPECT_EQ(results["mega"]["value"], (Json{{"length", 1 << 20}, {"x", true}}));
  EXPECT_EQ(results["escapes"]["value"], escapes);
  EXPECT_EQ(results["big"]["value"]["length"], games);
  EXPECT_EQ(results["big"]["value"]["last"],
            (Json{{"app_id", games - 1}, {"name", "Game \"quoted\" \x01 \xc3\xa9"}}));
  EXPECT_EQ(results["fails"]["outcome"], "rejected");
  EXPECT_EQ(results["fails"]["value"], "db_error");
  // The answer names the two events sent before it; they came in order.
  EXPECT_EQ(results["emits"]["events"], 2);
  EXPECT_EQ((*j)["events"], (Json{{{"seq", 1}, {"name", "updater://download-progress"}, {"payload", {{"step", 1}}}},
                                   {{"seq", 2}, {"name", "updater://download-progress"}, {"payload", {{"step", 2}}}}}));
  // Sub-frames are refused, and a frame of an opaque origin never gets through.
  EXPECT_EQ((*j)["frames"], (Json{{"blank", 403}, {"srcdoc", 403}}));
  std::lock_guard l(m);
  for (const char* refused : {"from_blank_frame", "from_srcdoc_frame", "from_sandboxed_frame"})
    EXPECT_EQ(std::count(arrived.begin(), arrived.end(), refused), 0) << refused;
  EXPECT_EQ(std::count(arrived.begin(), arrived.end(), "big"), 1);
}
