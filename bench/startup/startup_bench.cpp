// Start-up to the first answered `ping` from the page in the real window, and
// the resident memory of the application with its web processes, against the
// floor: a bare WebKitGTK window loading a static page and answering one
// script call. Each measurement is a fresh process started with a private
// home; the figures are from one run of each.
//
// Then the first start as a user sees it: from the main window being shown
// (the start function's setup has shown it) to the first-run key screen
// painted in it, in five fresh processes. The page times itself: a mutation
// observer, installed when the page has loaded, notes when the key screen's
// heading and key field enter the document (React's commit), and two
// animation frames later, when the frame holding them has been rendered, the
// paint. Both are wall-clock times (the page's time origin plus its monotonic
// clock) set against the wall-clock time at which the window was shown; the
// paint figure is late by at most one frame (about 17 ms). Should the screen
// already be in the document when the observer is installed, the run says so
// ("late") and its figures are upper bounds.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/lib.hpp"
#include "shell/gtk_shell.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* PING_FROM_PAGE = R"JS(
(() => {
  const host = window.__quillmarsh;
  if (!host) return false;
  window.__qmPing = null;
  const reply = host.reply;
  host.reply = (id, ok, value) => {
    if (id === 990001) { window.__qmPing = ok; return; }
    reply(id, ok, value);
  };
  window.webkit.messageHandlers.quillmarsh.postMessage(JSON.stringify({ id: 990001, cmd: "ping", args: {} }));
  return true;
})()
)JS";

void ready(const std::string& extra = {}) {
  std::fputs(("ready" + extra + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Installed once, then asked again until it answers: the wall-clock times at
// which the key screen entered the document and was painted.
constexpr const char* KEY_SCREEN_PAINT = R"JS(
(() => {
  if (window.__qmPaint) return JSON.stringify(window.__qmPaint.painted ? window.__qmPaint : null);
  const wall = () => performance.timeOrigin + performance.now();
  const there = () =>
    [...document.querySelectorAll("h1")].some((e) => e.textContent.trim() === "Welcome to Quillmarsh") &&
    document.querySelector('input[placeholder="Paste your Steam Web API key"]') !== null;
  const state = (window.__qmPaint = { dom: null, painted: null, late: false });
  const found = () => {
    state.dom = wall();
    requestAnimationFrame(() => requestAnimationFrame(() => { state.painted = wall(); }));
  };
  if (there()) {
    state.late = true;
    found();
    return JSON.stringify(null);
  }
  const observer = new MutationObserver(() => {
    if (!there()) return;
    observer.disconnect();
    found();
  });
  observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  return JSON.stringify(null);
})()
)JS";

// The application: the real start function; the page pings once it runs.
int child_app(char* arg0) {
  static qm::shell::gtk::GtkShell* shell = nullptr;
  static std::function<void()> inject, poll;
  qm::lib::RunHooks hooks;
  hooks.after_setup = [](qm::shell::gtk::GtkShell& s) {
    shell = &s;
    auto later = [](std::function<void()>* f) {
      g_timeout_add(5, [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      }, f);
    };
    poll = [later] {
      shell->evaluate_when_loaded("window.__qmPing === true", [later](qm::shell::gtk::ScriptResult r) {
        if (r && *r == "true") return ready();
        later(&poll);
      });
    };
    inject = [later] {
      shell->evaluate_when_loaded(PING_FROM_PAGE, [later](qm::shell::gtk::ScriptResult r) {
        if (r && *r == "true") return poll();
        later(&inject);
      });
    };
    inject();
  };
  char* argv[] = {arg0, nullptr};
  return qm::lib::run_with(1, argv, hooks);
}

// The application on its first start: shown by setup, the page reports when
// the key screen was painted. Prints "ready <shown→dom ms> <shown→paint ms> <late>".
int child_key_screen(char* arg0) {
  static qm::shell::gtk::GtkShell* shell = nullptr;
  static double shown_ms = 0;
  static std::function<void()> poll;
  qm::lib::RunHooks hooks;
  hooks.after_setup = [](qm::shell::gtk::GtkShell& s) {
    shell = &s;
    shown_ms = static_cast<double>(g_get_real_time()) / 1000.0;
    if (auto visible = s.is_visible(qm::shell::MAIN_WINDOW); !visible || !*visible) return ready(" not-shown");
    poll = [] {
      shell->evaluate_when_loaded(KEY_SCREEN_PAINT, [](qm::shell::gtk::ScriptResult r) {
        auto outer = r ? qm::parse_json(*r) : std::nullopt;
        auto inner = outer && outer->is_string() ? qm::parse_json(outer->get<std::string>()) : std::nullopt;
        if (inner && inner->is_object() && (*inner)["painted"].is_number()) {
          const double dom = (*inner)["dom"].get<double>() - shown_ms;
          const double painted = (*inner)["painted"].get<double>() - shown_ms;
          char line[128];
          std::snprintf(line, sizeof line, " %.3f %.3f %d", dom, painted, (*inner)["late"].get<bool>() ? 1 : 0);
          return ready(line);
        }
        g_timeout_add(20, [](gpointer) -> gboolean {
          poll();
          return G_SOURCE_REMOVE;
        }, nullptr);
      });
    };
    poll();
  };
  char* argv[] = {arg0, nullptr};
  return qm::lib::run_with(1, argv, hooks);
}

// The floor: a window with a web view, a static page, one script answer.
int child_floor(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     webkit_web_view_evaluate_javascript(
                         v, "1 + 1", -1, nullptr, nullptr, nullptr,
                         [](GObject* src, GAsyncResult* res, gpointer) {
                           if (JSCValue* r = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
                             g_object_unref(r);
                             ready();
                           }
                         },
                         nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_html(view, "<!doctype html><html><body><h1>floor</h1></body></html>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

std::map<int, int> parents() {
  std::map<int, int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    out[std::stoi(name)] = ppid;
  }
  return out;
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Resident memory of `root` and all its descendants, and how many there are.
std::pair<double, int> tree_rss_mib(int root) {
  auto pp = parents();
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : pp)
      if (parent == tree[i]) tree.push_back(pid);
  long kib = 0;
  for (int pid : tree) kib += rss_kib(pid);
  return {kib / 1024.0, static_cast<int>(tree.size())};
}

struct Measure {
  double seconds = 0;
  // The key screen: from the window shown to the screen in the document and painted.
  double shown_to_dom_ms = 0;
  double shown_to_paint_ms = 0;
  bool late = false;
  double rss_mib = 0;
  int processes = 0;
  bool ok = false;
};

Measure measure(const char* self, const char* mode) {
  Measure m;
  char home_tpl[] = "/tmp/qm-bench-XXXXXX";
  const fs::path home = mkdtemp(home_tpl);
  for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  int out[2];
  if (pipe(out) != 0) return m;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    execl(self, self, "--child", mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buf[256];
  const ssize_t n = read(out[0], buf, sizeof buf);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string line = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  m.ok = line.starts_with("ready");
  if (m.ok && std::string(mode) == "key_screen") {
    int late = 0;
    m.ok = std::sscanf(line.c_str(), "ready %lf %lf %d", &m.shown_to_dom_ms, &m.shown_to_paint_ms, &late) == 3;
    m.late = late != 0;
  }
  std::this_thread::sleep_for(2s);  // the web processes settle
  std::tie(m.rss_mib, m.processes) = tree_rss_mib(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
  std::error_code ec;
  fs::remove_all(home, ec);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    const std::string mode = argv[2];
    if (mode == "key_screen") return child_key_screen(argv[0]);
    return mode == "app" ? child_app(argv[0]) : child_floor(1, argv);
  }
  if (!std::getenv("DISPLAY")) {
    std::puts("bench_startup needs a display: scripts/session.sh display <build>/bench/startup/bench_startup");
    return 0;
  }
  const auto self = fs::read_symlink("/proc/self/exe").string();
  static std::map<std::string, Measure> results;
  for (const char* mode : {"floor", "app"}) {
    benchmark::RegisterBenchmark((std::string("startup_to_first_answer/") + mode).c_str(),
                                 [self, mode](benchmark::State& state) {
                                   for (auto _ : state) {
                                     auto m = measure(self.c_str(), mode);
                                     if (!m.ok) state.SkipWithError("no answer from the page");
                                     state.SetIterationTime(m.seconds);
                                     state.counters["rss_MiB"] = m.rss_mib;
                                     state.counters["processes"] = m.processes;
                                     results[mode] = m;
                                   }
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  static std::vector<Measure> key_screen;
  benchmark::RegisterBenchmark("window_shown_to_key_screen_painted", [self](benchmark::State& state) {
    for (auto _ : state) {
      auto m = measure(self.c_str(), "key_screen");
      if (!m.ok) state.SkipWithError("the key screen was not painted in a shown window");
      state.SetIterationTime(m.shown_to_paint_ms / 1000.0);
      state.counters["to_dom_ms"] = m.shown_to_dom_ms;
      state.counters["late"] = m.late ? 1 : 0;
      state.counters["rss_MiB"] = m.rss_mib;
      if (m.ok) key_screen.push_back(m);
    }
  })
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(5)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (results.count("app") && results.count("floor") && results["floor"].seconds > 0 && results["floor"].rss_mib > 0) {
    std::printf("start-up ratio app/floor: %.2f (%.0f ms / %.0f ms)\n", results["app"].seconds / results["floor"].seconds,
                results["app"].seconds * 1000, results["floor"].seconds * 1000);
    std::printf("memory ratio app/floor:   %.2f (%.1f MiB / %.1f MiB)\n", results["app"].rss_mib / results["floor"].rss_mib,
                results["app"].rss_mib, results["floor"].rss_mib);
  }
  if (!key_screen.empty()) {
    std::puts("window shown -> key screen (ms):  in document   painted");
    for (std::size_t i = 0; i < key_screen.size(); ++i)
      std::printf("  run %zu                          %8.1f  %8.1f%s\n", i + 1, key_screen[i].shown_to_dom_ms,
                  key_screen[i].shown_to_paint_ms, key_screen[i].late ? "  (late: upper bound)" : "");
  }
  return 0;
}
