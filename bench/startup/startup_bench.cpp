// Start-up of the real window against its floors, each figure from fresh
// processes with private homes, the application and its floor started in
// turns; min, median and max of each, and the ratio of the medians.
//
// - exec → first answered page call: the page's `ping` (a fetch of the
//   page's own scheme, sent when the document has been parsed) against a
//   bare WebKitGTK window (own web context, custom scheme) answering the same
//   fetch of its static page; then the resident memory of all processes of
//   each, two seconds later.
// - window shown → first-run key screen painted, against a static copy of
//   that screen (its document as the application painted it, without
//   scripts, with the same stylesheet and fonts) shown in the bare window.
// - signed in with a cached library of 20,000 and of 100,000 games: exec →
//   library painted, against a static copy of the painted library.
// - one answer of the 100,000 games' library (about 25 MB) delivered to the
//   page (fetch and `Response.json()`), against `fetch` and `JSON.parse` of
//   the same bytes in the bare window.
//
// The page times itself with wall-clock times (its time origin plus its
// monotonic clock): a script added at the start of the document observes
// the screen entering the document (React's commit); two animation frames
// later, the frame holding it has been rendered (late by at most a frame).
//
// - memory: the application signed in with 20,000 games, the resident
//   memory of all its processes before and 10 s after the page has taken
//   200 library answers (--calls N).
//
// `--only ping|key|library` runs one part (the library part with its memory).
//
//   scripts/session.sh display build/bench/startup/bench_startup [--runs N] [--no-100k] [--calls N] [--only PART]
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/api_key.hpp"
#include "cli/cli.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "lib/lib.hpp"
#include "library/library.hpp"
#include "platform/allocator.hpp"
#include "settings/settings.hpp"
#include "shell/gtk_shell.hpp"
#include "support/library_seed.hpp"

namespace fs = std::filesystem;
using namespace qm;
using namespace std::chrono_literals;

namespace {

// The first argument of a measuring child (and of nothing else).
constexpr const char* CHILD_MARKER = "--startup-bench-child";
constexpr const char* DATA_FOLDER = "dev.hestmoor.quillmarsh";

double wall_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

void report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// At the start of every document: the `ping` once the document is parsed,
// and the watch for the screen named by `window.__qmWant` (a selector test).
// `window.__qmState` holds the wall-clock times found.
constexpr const char* OBSERVER = R"JS(
(() => {
  if (window.top !== window) return;
  const wall = () => performance.timeOrigin + performance.now();
  const state = (window.__qmState = { origin: performance.timeOrigin, parsed: null, ping: null, dom: null,
                                      painted: null, answer: null });
  const want = window.__qmWant;
  const there = () => (want ? want() : false);
  const found = () => {
    state.dom = wall();
    requestAnimationFrame(() => requestAnimationFrame(() => { state.painted = wall(); }));
  };
  const watch = () => {
    if (there()) return found();
    const observer = new MutationObserver(() => {
      if (!there()) return;
      observer.disconnect();
      found();
    });
    observer.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  };
  document.addEventListener("DOMContentLoaded", () => {
    state.parsed = wall();
    fetch("/__qm/invoke", { method: "POST", headers: { "Content-Type": "application/json" },
                            body: JSON.stringify({ cmd: "ping", args: {} }) })
      .then((r) => r.json()).then(() => { state.ping = wall(); }, () => {});
  });
  if (document.documentElement) watch();
  else document.addEventListener("readystatechange", watch, { once: true });
})();
)JS";

constexpr const char* WANT_KEY_SCREEN = R"JS(
window.__qmWant = () =>
  [...document.querySelectorAll("h1")].some((e) => e.textContent.trim() === "Welcome to Quillmarsh") &&
  document.querySelector('input[placeholder="Paste your Steam Web API key"]') !== null;
)JS";

constexpr const char* WANT_LIBRARY = R"JS(
window.__qmWant = () => document.querySelector("[data-app-id]") !== null;
)JS";

// The painted document as a static copy: no scripts, the same stylesheet.
constexpr const char* STATIC_COPY = R"JS(
(() => {
  const doc = document.documentElement.cloneNode(true);
  for (const s of doc.querySelectorAll("script")) s.remove();
  return "<!doctype html>\n" + doc.outerHTML;
})()
)JS";

// Delivers the library once more, timed: fetch and `Response.json()`.
constexpr const char* ANSWER_TIMED = R"JS(
(() => {
  const state = window.__qmState;
  const t0 = performance.now();
  fetch("/__qm/invoke", { method: "POST", headers: { "Content-Type": "application/json" },
                          body: JSON.stringify({ cmd: "library_get", args: { forceRefresh: false } }) })
    .then((r) => r.json())
    .then((v) => { state.answer = { ms: performance.now() - t0, games: v.games ? v.games.length : -1 }; },
          (e) => { state.answer = { ms: -1, error: String(e) }; });
  return true;
})()
)JS";

// `window.__qmCalls` library answers, one after the other, each read and
// dropped; `state.calls` is their count once all are in.
constexpr const char* MANY_ANSWERS = R"JS(
(() => {
  const state = window.__qmState;
  (async () => {
    let n = 0;
    for (let i = 0; i < window.__qmCalls; i++) {
      const r = await fetch("/__qm/invoke", { method: "POST", headers: { "Content-Type": "application/json" },
                                              body: JSON.stringify({ cmd: "library_get", args: { forceRefresh: false } }) });
      const v = await r.json();
      if (v.games) n++;
    }
    state.calls = n;
  })();
  return true;
})()
)JS";

// The floor's own fetch of its answer, read as the bytes' text and parsed.
constexpr const char* FLOOR_ANSWER_TIMED = R"JS(
(() => {
  const state = window.__qmState;
  const t0 = performance.now();
  fetch("/answer").then((r) => r.text()).then((t) => JSON.parse(t))
    .then((v) => { state.answer = { ms: performance.now() - t0, games: v.games ? v.games.length : -1 }; },
          (e) => { state.answer = { ms: -1, error: String(e) }; });
  return true;
})()
)JS";

// Asks `probe` of the page every 5 ms until `take` accepts its answer.
struct Poll {
  std::function<void(const std::string&, std::function<void(std::optional<std::string>)>)> eval;
  std::function<bool(const Json&)> take;
  std::string probe = "JSON.stringify(window.__qmState || null)";
  void start() {
    eval(probe, [this](std::optional<std::string> text) {
      auto outer = text ? parse_json(*text) : std::nullopt;
      auto inner = outer && outer->is_string() ? parse_json(outer->get<std::string>()) : std::nullopt;
      if (inner && inner->is_object() && take(*inner)) return;
      g_timeout_add(5, [](gpointer p) -> gboolean {
        static_cast<Poll*>(p)->start();
        return G_SOURCE_REMOVE;
      }, this);
    });
  }
};

bool is_num(const Json& j, const char* k) { return j.contains(k) && j[k].is_number(); }

std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char line[160];
  std::snprintf(line, sizeof line, f, a, b, c);
  return line;
}

// Every remote service refused: nothing leaves the machine.
void refuse_remote_services() {
  endpoints::Endpoints e;
  for (const auto& f : endpoints::FIELDS) e.*f.member = "http://127.0.0.1:9";
  endpoints::set(e);
}

// A signed-in user in the data folder `data` with `games` cached games
// (young: no fetch is due), the first run done, the library tab shown; the
// key in the session's keyring. Done before the timed process starts.
void seed_signed_in(const fs::path& data, int games) {
  fs::create_directories(data);
  auto conn = db::open(data);
  if (!conn) std::exit(2);
  db::Db db(std::move(*conn));
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  test::seed_library(db, games, now);
  // A cache is only ever written by a fetch, which records the games'
  // first-seen dates: a profile with cached games has them.
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < games; ++i) ids.push_back(test::seeded_app_id(i));
  library::record_first_seen(db, ids, now);
  for (auto [key, value] : {std::pair{"onboarding_completed", "1"}, {"home_active_tab", "library"}})
    if (!settings::put_checked(db, key, value)) std::exit(2);
  if (!auth::store_api_key("BENCHKEY")) std::exit(2);
}

// The application (its home prepared by the caller). `mode`: "ping", "key"
// or "library"; with `capture`, the static copy of the painted screen is
// written there.
int child_app(char* arg0, const std::string& mode, const std::string& capture) {
  qm::platform::bound_allocator_retention();
  refuse_remote_services();
  static qm::shell::gtk::GtkShell* shell = nullptr;
  static Poll poll;
  static double shown = 0;
  static std::string mode_s, capture_s;
  mode_s = mode;
  capture_s = capture;
  qm::lib::RunHooks hooks;
  hooks.before_run = [](qm::shell::gtk::GtkShell& s) {
    if (mode_s == "key") s.add_document_start_script(WANT_KEY_SCREEN);
    if (mode_s == "library" || mode_s.starts_with("calls:")) s.add_document_start_script(WANT_LIBRARY);
    s.add_document_start_script(OBSERVER);
  };
  hooks.after_setup = [](qm::shell::gtk::GtkShell& s) {
    shell = &s;
    shown = wall_ms();
    poll.eval = [](const std::string& script, std::function<void(std::optional<std::string>)> done) {
      shell->evaluate_when_loaded(script, [done](qm::shell::gtk::ScriptResult r) {
        done(r ? std::optional<std::string>(*r) : std::nullopt);
      });
    };
    poll.take = [](const Json& st) {
      if (mode_s == "ping") {
        if (!is_num(st, "ping")) return false;
        report(fmt("ready %.3f %.3f %.3f", st["ping"].get<double>(), shown, st["origin"].get<double>()) +
               fmt(" %.3f", st["parsed"].get<double>()));
        return true;
      }
      if (!is_num(st, "painted")) return false;
      const double dom = st["dom"].get<double>(), painted = st["painted"].get<double>();
      if (mode_s == "key") {
        report(fmt("ready %.3f %.3f %.3f", shown, dom, painted));
      } else if (mode_s.starts_with("calls:")) {
        // Settled, then "ready" (the memory before), the answers, "done".
        static std::string calls;
        calls = "window.__qmCalls = " + mode_s.substr(6) + ";";
        g_timeout_add(3000, [](gpointer) -> gboolean {
          report("ready 0");
          shell->evaluate_when_loaded(calls + MANY_ANSWERS, [](qm::shell::gtk::ScriptResult) {
            static Poll done;
            done.eval = poll.eval;
            done.take = [](const Json& s2) {
              if (!is_num(s2, "calls")) return false;
              report(fmt("done %.0f", s2["calls"].get<double>()));
              return true;
            };
            done.start();
          });
          return G_SOURCE_REMOVE;
        }, nullptr);
      } else {
        // Then one more answer of the library, timed in the page.
        static double p = 0;
        p = painted;
        shell->evaluate_when_loaded(ANSWER_TIMED, [](qm::shell::gtk::ScriptResult) {
          static Poll answer;
          answer.eval = poll.eval;
          answer.take = [](const Json& s2) {
            if (!s2.contains("answer") || !s2["answer"].is_object()) return false;
            report(fmt("ready %.3f %.3f %.0f", p, s2["answer"]["ms"].get<double>(),
                       s2["answer"].value("games", -1.0)));
            return true;
          };
          answer.start();
        });
      }
      if (!capture_s.empty())
        shell->evaluate_when_loaded(STATIC_COPY, [](qm::shell::gtk::ScriptResult r) {
          auto outer = r ? parse_json(*r) : std::nullopt;
          if (outer && outer->is_string()) std::ofstream(capture_s, std::ios::binary) << outer->get<std::string>();
        });
      return true;
    };
    poll.start();
  };
  char* argv[] = {arg0, nullptr};
  return qm::lib::run_with(1, argv, hooks);
}

// The page's built files (the static copies' stylesheet and fonts).
fs::path page_dist() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "page-dist";
}

struct Floor {
  std::string document;
  std::string answer;  // served at /answer
};

// The bare window: own web context, a custom scheme serving `document` at
// its root, the page's built files, the call answer and `answer`.
int child_floor(int argc, char** argv, const std::string& mode, const std::string& document_file,
                const std::string& answer_data) {
  gtk_init(&argc, &argv);
  static Floor floor;
  static std::string mode_s = mode;
  if (!document_file.empty()) {
    std::ifstream in(document_file, std::ios::binary);
    floor.document.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    floor.document = "<!doctype html><html><body><h1>floor</h1></body></html>";
  }
  if (!answer_data.empty()) {
    // The same bytes the application answers, from its own data.
    std::ostringstream out, err;
    const std::vector<std::string> args{"quillmarsh", "--invoke", "library_get", R"({"forceRefresh":false})",
                                        "--data-dir", answer_data};
    qm::cli::run_invoke(args, out, err);
    floor.answer = out.str();
  }
  WebKitWebContext* web = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      web, "floor",
      [](WebKitURISchemeRequest* req, gpointer) {
        const std::string path = webkit_uri_scheme_request_get_path(req);
        std::string body, type = "text/html";
        if (path == "/__qm/invoke") {
          body = R"({"pong":true})", type = "application/json";
        } else if (path == "/answer") {
          body = floor.answer, type = "application/json";
        } else if (path == "/" || path.empty()) {
          body = floor.document;
        } else {
          std::ifstream in(page_dist() / path.substr(1), std::ios::binary);
          body.assign(std::istreambuf_iterator<char>(in), {});
          type = path.ends_with(".css") ? "text/css" : path.ends_with(".woff2") ? "font/woff2" : "application/octet-stream";
        }
        auto* held = new std::string(std::move(body));
        GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, held);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(req, stream, static_cast<gint64>(g_bytes_get_size(bytes)), type.c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "floor");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const char* script : {mode == "key" ? WANT_KEY_SCREEN : mode == "library" ? WANT_LIBRARY : "", OBSERVER}) {
    WebKitUserScript* us = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  static WebKitWebView* view = nullptr;
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  static double shown = 0;
  shown = wall_ms();
  webkit_web_view_load_uri(view, "floor://app/");
  static Poll poll;
  poll.eval = [](const std::string& script, std::function<void(std::optional<std::string>)> done) {
    auto* held = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::function<void(std::optional<std::string>)>> f(
              static_cast<std::function<void(std::optional<std::string>)>*>(p));
          JSCValue* r = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          if (!r) return (*f)(std::nullopt);
          char* json = jsc_value_to_json(r, 0);
          std::optional<std::string> text = json ? std::optional<std::string>(json) : std::nullopt;
          g_free(json);
          g_object_unref(r);
          (*f)(text);
        },
        held);
  };
  poll.take = [](const Json& st) {
    if (mode_s == "ping") {
      if (!is_num(st, "ping")) return false;
      report(fmt("ready %.3f %.3f %.3f", st["ping"].get<double>(), shown, st["origin"].get<double>()) +
             fmt(" %.3f", st["parsed"].get<double>()));
      return true;
    }
    if (!is_num(st, "painted")) return false;
    if (mode_s == "key") {
      report(fmt("ready %.3f %.3f %.3f", shown, st["dom"].get<double>(), st["painted"].get<double>()));
      return true;
    }
    static double p = 0;
    p = st["painted"].get<double>();
    poll.eval(FLOOR_ANSWER_TIMED, [](std::optional<std::string>) {
      static Poll answer;
      answer.eval = poll.eval;
      answer.take = [](const Json& s2) {
        if (!s2.contains("answer") || !s2["answer"].is_object()) return false;
        report(fmt("ready %.3f %.3f %.0f", p, s2["answer"]["ms"].get<double>(), s2["answer"].value("games", -1.0)));
        return true;
      };
      answer.start();
    });
    return true;
  };
  poll.start();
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

// Resident memory of `root` and all its descendants.
double tree_rss_mib(int root) {
  auto pp = parents();
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : pp)
      if (parent == tree[i]) tree.push_back(pid);
  long kib = 0;
  for (int pid : tree) kib += rss_kib(pid);
  return kib / 1024.0;
}

// One fresh process: its numbers after "ready" and, for `with_rss`, the
// resident memory of its tree two seconds later; `exec_ms` the wall-clock
// time of its start.
struct Run {
  std::vector<double> v;
  double exec_ms = 0;
  double rss = 0;
  bool ok = false;
};

struct Home {
  fs::path path;
  Home() {
    char tpl[] = "/tmp/qm-bench-XXXXXX";
    path = mkdtemp(tpl);
    for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(path / sub);
    fs::permissions(path / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path data() const { return path / ".local/share" / DATA_FOLDER; }
};

// Starts `self CHILD_MARKER args...` in `home`, its standard output to `out`
// (the read end); -1 when it cannot.
pid_t start_child(const std::string& self, const Home& home, std::vector<std::string> args, int& out) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    setenv("HOME", home.path.c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path / ".cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home.path / "run").c_str(), 1);  // no instance socket shared between runs
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(CHILD_MARKER)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  out = pipe_fds[0];
  return pid;
}

Run launch(const std::string& self, const Home& home, std::vector<std::string> args, bool with_rss) {
  Run r;
  int fd = -1;
  r.exec_ms = wall_ms();
  const pid_t pid = start_child(self, home, std::move(args), fd);
  if (pid < 0) return r;
  std::string line;
  char buf[512];
  for (ssize_t n; line.find('\n') == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
    line.append(buf, static_cast<std::size_t>(n));
  if (line.starts_with("ready")) {
    std::istringstream in(line.substr(5));
    for (double x; in >> x;) r.v.push_back(x);
    r.ok = !r.v.empty();
  }
  if (with_rss) {
    std::this_thread::sleep_for(2s);  // the web processes settle
    r.rss = tree_rss_mib(pid);
  }
  // A page writing its static copy gets a moment to finish.
  std::this_thread::sleep_for(300ms);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(fd);
  return r;
}

// The application signed in with `games` games: the memory of all its
// processes once settled, then after `calls` library answers taken by the
// page and `idle` of rest.
struct Calls {
  double before = 0, after = 0;
  int answered = 0;
  bool ok = false;
};

Calls many_answers(const std::string& self, int games, int calls, std::chrono::seconds idle) {
  Calls c;
  Home home;
  seed_signed_in(home.data(), games);
  int fd = -1;
  const pid_t pid = start_child(self, home, {"app", "calls:" + std::to_string(calls)}, fd);
  if (pid < 0) return c;
  std::string text;
  char buf[512];
  auto line = [&](const char* start) {
    for (;;) {
      if (auto nl = text.find('\n'); nl != std::string::npos) {
        const std::string l = text.substr(0, nl);
        text.erase(0, nl + 1);
        if (l.starts_with(start)) return l;
        continue;
      }
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return std::string();
      text.append(buf, static_cast<std::size_t>(n));
    }
  };
  if (!line("ready").empty()) {
    c.before = tree_rss_mib(pid);
    const std::string done = line("done");
    if (!done.empty()) {
      c.answered = std::atoi(done.c_str() + 5);
      std::this_thread::sleep_for(idle);
      c.after = tree_rss_mib(pid);
      c.ok = c.answered == calls;
    }
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(fd);
  return c;
}

struct Stat {
  std::vector<double> v;
  double median() const {
    auto s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[s.size() / 2];
  }
  double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
  double max() const { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
};

void print(const char* what, const Stat& app, const Stat& floor, const char* unit) {
  std::printf("%-44s app %8.1f %8.1f %8.1f   floor %8.1f %8.1f %8.1f %-4s ratio %.2f\n", what, app.min(), app.median(),
              app.max(), floor.min(), floor.median(), floor.max(), unit,
              floor.median() > 0 ? app.median() / floor.median() : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], CHILD_MARKER) == 0) {
    const std::string who = argv[2];
    const std::string mode = argc >= 4 ? argv[3] : "ping";
    if (who == "app") return child_app(argv[0], mode, argc >= 5 ? argv[4] : "");
    if (who == "floor") return child_floor(1, argv, mode, argc >= 5 ? argv[4] : "", argc >= 6 ? argv[5] : "");
    return 64;
  }
  int runs = 5;
  int calls = 200;
  bool big = true;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--no-100k") == 0) big = false;
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) calls = std::max(0, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
  }
  if (!std::getenv("DISPLAY")) {
    std::puts("bench_startup needs a display: scripts/session.sh display <build>/bench/startup/bench_startup");
    return 0;
  }
  const auto self = fs::read_symlink("/proc/self/exe").string();
  std::printf("%d runs of each, the application and its floor in turns; min median max\n", runs);

  auto part = [&](const char* name) { return only.empty() || only == name; };
  if (part("ping")) {  // exec → first answered page call, and the memory at idle
    Stat app, floor, app_rss, floor_rss;
    // The phases: exec → window shown → page's navigation started → its
    // document parsed (scripts run) → the answer.
    Stat phase[2][4];
    for (int r = 0; r < runs; ++r) {
      Home h1, h2;
      const Run f = launch(self, h1, {"floor", "ping"}, true);
      const Run a = launch(self, h2, {"app", "ping"}, true);
      if (!f.ok || !a.ok) return std::puts("no answer from a page"), 1;
      floor.v.push_back(f.v[0] - f.exec_ms);
      app.v.push_back(a.v[0] - a.exec_ms);
      floor_rss.v.push_back(f.rss);
      app_rss.v.push_back(a.rss);
      for (int k = 0; k < 2; ++k) {
        const Run& x = k == 0 ? a : f;
        if (x.v.size() < 4) continue;
        const double marks[] = {x.exec_ms, x.v[1], x.v[2], x.v[3], x.v[0]};
        for (int i = 0; i < 4; ++i) phase[k][i].v.push_back(marks[i + 1] - marks[i]);
      }
    }
    print("exec -> first answered page call", app, floor, "ms");
    print("RSS of all processes at idle", app_rss, floor_rss, "MiB");
    const char* names[] = {"exec -> window shown", "shown -> navigation start", "navigation -> document parsed",
                           "parsed -> ping answered"};
    for (int i = 0; i < 4; ++i) print((std::string("  phase: ") + names[i]).c_str(), phase[0][i], phase[1][i], "ms");
  }
  if (part("key")) {  // window shown → key screen painted
    Stat app, floor, app_dom;
    const fs::path copy = fs::temp_directory_path() / ("qm-bench-key-" + std::to_string(getpid()) + ".html");
    {
      Home h;
      if (!launch(self, h, {"app", "key", copy.string()}, false).ok || !fs::exists(copy))
        return std::puts("the key screen was not painted"), 1;
    }
    for (int r = 0; r < runs; ++r) {
      Home h1, h2;
      const Run f = launch(self, h1, {"floor", "key", copy.string()}, false);
      const Run a = launch(self, h2, {"app", "key"}, false);
      if (!f.ok || !a.ok || f.v.size() < 3 || a.v.size() < 3) return std::puts("the key screen was not painted"), 1;
      floor.v.push_back(f.v[2] - f.v[0]);
      app.v.push_back(a.v[2] - a.v[0]);
      app_dom.v.push_back(a.v[1] - a.v[0]);
    }
    fs::remove(copy);
    print("window shown -> key screen painted", app, floor, "ms");
    std::printf("  (app: shown -> key screen in the document %.1f %.1f %.1f ms)\n", app_dom.min(), app_dom.median(),
                app_dom.max());
  }
  std::map<int, double> library_median;
  if (!part("library")) return 0;
  for (int games : {20'000, 100'000}) {
    if (games == 100'000 && !big) break;
    Stat app, floor, app_answer, floor_answer;
    const fs::path copy = fs::temp_directory_path() / ("qm-bench-library-" + std::to_string(getpid()) + ".html");
    const std::string n = std::to_string(games);
    {
      Home h;
      seed_signed_in(h.data(), games);
      if (!launch(self, h, {"app", "library", copy.string()}, false).ok || !fs::exists(copy))
        return std::puts("the library was not painted"), 1;
    }
    // The floor's answer: the same bytes, from a home seeded the same way.
    Home answer_home;
    seed_signed_in(answer_home.data(), games);
    for (int r = 0; r < runs; ++r) {
      Home h1, h2;
      seed_signed_in(h2.data(), games);
      const Run f = launch(self, h1, {"floor", "library", copy.string(), answer_home.data().string()}, false);
      const Run a = launch(self, h2, {"app", "library"}, false);
      if (!f.ok || !a.ok || f.v.size() < 3 || a.v.size() < 3) return std::puts("the library was not painted"), 1;
      if (a.v[2] != games || f.v[2] != games) return std::printf("answers of %g and %g games\n", a.v[2], f.v[2]), 1;
      floor.v.push_back(f.v[0] - f.exec_ms);
      app.v.push_back(a.v[0] - a.exec_ms);
      floor_answer.v.push_back(f.v[1]);
      app_answer.v.push_back(a.v[1]);
    }
    fs::remove(copy);
    library_median[games] = app.median();
    print(("signed in, " + n + " games: exec -> library painted").c_str(), app, floor, "ms");
    print(("one library answer of " + n + " games to the page").c_str(), app_answer, floor_answer, "ms");
  }
  if (library_median.count(100'000) && library_median[20'000] > 0)
    std::printf("library painted, 100,000 against 20,000 games: %.2fx\n",
                library_median[100'000] / library_median[20'000]);
  if (calls > 0) {
    const Calls c = many_answers(self, 20'000, calls, 10s);
    if (!c.ok) return std::printf("%d of %d library answers reached the page\n", c.answered, calls), 1;
    std::printf("%d library answers of 20000 games from the page: RSS of all processes %.1f -> %.1f MiB "
                "(10 s after), ratio %.2f\n",
                calls, c.before, c.after, c.after / c.before);
  }
  return 0;
}
