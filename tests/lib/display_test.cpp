// The real application under a display (Xvfb with a window manager, a private
// session bus and keyring): the executable as a user starts it, and the page
// inside the real WebKitGTK window calling the back end.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "assets/assets.hpp"
#include "auth/api_key.hpp"
#include "auth/user.hpp"
#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "lib/lib.hpp"
#include "settings/settings.hpp"
#include "shell/gtk_shell.hpp"
#include "support/http_server.hpp"
#include "support/library_seed.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A private home: data, configuration and the single-instance folder.
void use_home(const fs::path& home) {
  for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(home / sub);
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

pid_t spawn(std::vector<std::string> args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code, or -1 when the process did not end in time.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  if (wait_exit(pid, 5s) < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

bool window_visible(pid_t pid) {
  return !output_of("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Quillmarsh$' 2>/dev/null")
              .empty();
}

// The tray icon's name on the session bus, once the program has built it.
bool tray_on_bus(pid_t pid) {
  return output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.ListNames 2>/dev/null")
             .find("org.kde.StatusNotifierItem-" + std::to_string(pid) + "-") != std::string::npos;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return f();
}

// Evaluates `script` in the real window's page every 100 ms until `ready`
// accepts the text it returns (kept in `text`); then `then` runs on the GTK
// thread and must end the run.
struct PagePoll {
  std::string script;
  std::function<bool(const std::string&)> ready;
  std::function<void(shell::gtk::GtkShell&)> then;
  std::string text{};  // the accepted text

  void start(shell::gtk::GtkShell& shell) {
    shell_ = &shell;
    probe();
  }

  void probe() {
    shell_->evaluate_when_loaded(script, [this](shell::gtk::ScriptResult r) {
      auto outer = r ? parse_json(*r) : std::nullopt;
      if (outer && outer->is_string() && ready(outer->get<std::string>())) {
        text = outer->get<std::string>();
        then(*shell_);
        return;
      }
      g_timeout_add(100, [](gpointer self) -> gboolean {
        static_cast<PagePoll*>(self)->probe();
        return G_SOURCE_REMOVE;
      }, this);
    });
  }

  shell::gtk::GtkShell* shell_ = nullptr;  // set by start()
};

// After `delay_ms` (for the frame to reach the screen) runs `command`, which
// takes the picture, and ends the run.
struct Snapshot {
  std::string command;
  unsigned delay_ms = 500;
  int rc = -1;

  void take(shell::gtk::GtkShell& shell) {
    shell_ = &shell;
    g_timeout_add(delay_ms, [](gpointer p) -> gboolean {
      auto* self = static_cast<Snapshot*>(p);
      self->rc = std::system(self->command.c_str());
      self->shell_->exit(0);
      return G_SOURCE_REMOVE;
    }, this);
  }

  shell::gtk::GtkShell* shell_ = nullptr;  // set by take()
};

// Where the picture `name` of the test output goes; none is there yet.
fs::path picture_path(const char* name) {
  fs::create_directories(QM_TEST_OUTPUT);
  const fs::path shot = fs::path(QM_TEST_OUTPUT) / name;
  fs::remove(shot);
  return shot;
}

// Fails the test with `failure` and ends the process when the run has not
// ended after 40 s.
void give_up_after_40s(const char* failure) {
  static const char* message = nullptr;
  message = failure;
  g_timeout_add_seconds(40, [](gpointer) -> gboolean {
    ADD_FAILURE() << message;
    std::_Exit(3);
  }, nullptr);
}

struct Display : ::testing::Test {
  test::TempDir home;
  fs::path data = home.path() / ".local/share/dev.hestmoor.quillmarsh";
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    use_home(home.path());
  }
};

TEST_F(Display, BackgroundStartStaysHiddenUntilTheProgramIsStartedAgain) {
  const pid_t first = spawn({QM_EXECUTABLE, "--background"});
  ASSERT_TRUE(eventually([&] { return fs::exists(data / "logs"); }, 20s)) << "setup did not run";
  // Nothing is painted while hidden: the tray comes all the same.
  EXPECT_TRUE(eventually([&] { return tray_on_bus(first); }, 20s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(window_visible(first));

  const pid_t second = spawn({QM_EXECUTABLE});
  EXPECT_EQ(wait_exit(second, 10s), 0);
  EXPECT_TRUE(eventually([&] { return window_visible(first); }, 10s));
  stop(first);
}

TEST_F(Display, PlainStartShowsTheWindow) {
  const pid_t pid = spawn({QM_EXECUTABLE});
  ASSERT_TRUE(eventually([&] { return window_visible(pid); }, 20s));
  // Built after the window's first paint.
  EXPECT_TRUE(eventually([&] { return tray_on_bus(pid); }, 20s));
  const std::string geometry =
      output_of("xwininfo -id $(xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^Quillmarsh$' | head -1)");
  EXPECT_NE(geometry.find("Map State: IsViewable"), std::string::npos) << geometry;
  // Time for the page to paint, then a picture of the screen for the record.
  std::this_thread::sleep_for(3s);
  const fs::path shot = picture_path("main-window.png");
  EXPECT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);
  stop(pid);
}

// Makes three calls as the page's transport makes them (through the page's
// own scheme) and keeps their answers.
constexpr const char* CALLS_FROM_PAGE = R"JS(
(() => {
  window.__qmAnswers = {};
  const post = (id, cmd, args) =>
    fetch("/__qm/invoke", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args }) })
      .then(async (r) => (window.__qmAnswers[id] = { ok: r.headers.get("Quillmarsh-Outcome") === "resolved", value: await r.json() }));
  post(900001, "ping", {});
  post(900002, "plugin:window|close", { label: "main" });
  post(900003, "plugin:window|is_visible", { label: "main" });
  return true;
})()
)JS";

TEST_F(Display, ThePageInTheRealWindowCallsTheBackEnd) {
  std::string answers;
  bool injected = false;
  shell::gtk::GtkShell* running = nullptr;
  std::function<void()> poll;
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  give_up_after_40s("the page did not answer");
  lib::RunHooks hooks;
  hooks.after_setup = [&](shell::gtk::GtkShell& s) {
    running = &s;
    poll = [&] {
      running->evaluate_when_loaded("JSON.stringify(window.__qmAnswers || {})", [&](shell::gtk::ScriptResult r) {
        if (r) {
          auto outer = parse_json(*r);
          auto inner = outer && outer->is_string() ? parse_json(outer->get<std::string>()) : std::nullopt;
          if (inner && inner->size() == 3) {
            answers = dump_json(*inner);
            running->exit(0);
            return;
          }
        }
        g_timeout_add(100, [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        }, &poll);
      });
    };
    // The page sets up its transport when its script runs; try until it has.
    static std::function<void()> inject;
    inject = [&] {
      running->evaluate_when_loaded(CALLS_FROM_PAGE, [&](shell::gtk::ScriptResult r) {
        if (r && *r == "true") {
          injected = true;
          poll();
          return;
        }
        g_timeout_add(100, [](gpointer) -> gboolean {
          inject();
          return G_SOURCE_REMOVE;
        }, nullptr);
      });
    };
    inject();
  };
  const int code = lib::run_with(1, argv, hooks);
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(injected);
  auto j = parse_json(answers);
  ASSERT_TRUE(j) << answers;
  EXPECT_EQ((*j)["900001"], (Json{{"ok", true}, {"value", {{"version", "0.6.0"}, {"name", "Quillmarsh"}}}}));
  EXPECT_EQ((*j)["900002"]["ok"], false);
  EXPECT_NE((*j)["900002"]["value"].get<std::string>().find("not allowed"), std::string::npos);
  // Shown by setup, and still there: the refused close did nothing.
  EXPECT_EQ((*j)["900003"], (Json{{"ok", true}, {"value", true}}));
}

// What the first-run key screen shows, read from the page's document: null
// until the screen is there and the back end has said whether a key is
// stored (asked once as the page asks).
constexpr const char* API_KEY_SCREEN = R"JS(
(() => {
  if (!window.__qmKeyStatus) {
    window.__qmKeyStatus = { pending: true };
    fetch("/__qm/invoke", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ cmd: "api_key_status", args: {} }) })
      .then(async (r) => (window.__qmKeyStatus = { ok: r.headers.get("Quillmarsh-Outcome") === "resolved", value: await r.json() }));
  }
  const heading = [...document.querySelectorAll("h1")].find((e) => e.textContent.trim() === "Welcome to Quillmarsh");
  const input = document.querySelector('input[placeholder="Paste your Steam Web API key"]');
  if (window.__qmKeyStatus.pending || !heading || !input) return JSON.stringify(null);
  const label = input.id ? document.querySelector(`label[for="${CSS.escape(input.id)}"]`) : null;
  const submit = input.form ? input.form.querySelector('button[type="submit"]') : null;
  const link = [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("Get a key from "));
  const box = heading.getBoundingClientRect();
  return JSON.stringify({
    keyStatus: window.__qmKeyStatus,
    heading: heading.textContent.trim(),
    label: label ? label.textContent.trim() : null,
    inputType: input.type,
    spellcheck: input.spellcheck,
    submit: submit ? submit.textContent.trim() : null,
    submitDisabled: submit ? submit.disabled : null,
    link: link ? link.textContent.trim() : null,
    headingOnScreen: box.width > 0 && box.height > 0 && box.bottom > 0 && box.top < window.innerHeight,
  });
})()
)JS";

// A first start (no key in the keyring, fresh data folder): the page in the
// real window shows the key screen; a picture of it is kept in the test output.
TEST_F(Display, FirstStartShowsTheApiKeyScreen) {
  const fs::path shot = picture_path("api-key-screen.png");
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  give_up_after_40s("the key screen did not appear");
  bool shown = false;
  Snapshot picture{"import -window root " + shot.string()};
  PagePoll poll{API_KEY_SCREEN, [](const std::string& text) { return text != "null"; },
                [&](shell::gtk::GtkShell& s) {
                  shown = window_visible(getpid());
                  picture.take(s);
                }};
  lib::RunHooks hooks;
  hooks.after_setup = [&](shell::gtk::GtkShell& s) { poll.start(s); };
  EXPECT_EQ(lib::run_with(1, argv, hooks), 0);
  EXPECT_TRUE(shown);
  const std::string& screen = poll.text;
  auto j = parse_json(screen);
  ASSERT_TRUE(j) << screen;
  EXPECT_EQ((*j)["keyStatus"]["ok"], true) << screen;
  EXPECT_EQ((*j)["keyStatus"]["value"]["present"], false) << screen;
  EXPECT_EQ((*j)["heading"], "Welcome to Quillmarsh");
  EXPECT_EQ((*j)["label"], "Steam Web API key");
  EXPECT_EQ((*j)["inputType"], "password");
  EXPECT_EQ((*j)["spellcheck"], false);
  EXPECT_EQ((*j)["submit"], "Validate & save");
  EXPECT_EQ((*j)["submitDisabled"], true);  // nothing typed yet
  EXPECT_EQ((*j)["link"], "Get a key from steamcommunity.com/dev/apikey");
  EXPECT_EQ((*j)["headingOnScreen"], true);
  EXPECT_EQ(picture.rc, 0);
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);
}

// The scripts of views loaded on demand (the library, Stats, the game detail
// dialog), imported by the page in the real window through its own scheme;
// null until every import has settled.
std::string import_chunks_script() {
  std::string entry;
  if (auto doc = assets::serve("/index.html")) {
    const std::string_view marker = "<script async type=\"module\" crossorigin src=\"";
    if (auto at = doc->bytes.find(marker); at != std::string::npos) {
      const auto start = at + marker.size();
      entry = doc->bytes.substr(start, doc->bytes.find('"', start) - start);
    }
  }
  Json keys = Json::array();
  for (const auto& e : assets::entries())
    if (e.key.ends_with(".js") && e.key != entry) keys.push_back(std::string(e.key));
  return "(() => { const keys = " + dump_json(keys) + R"JS(;
  if (!window.__qmChunks) {
    window.__qmChunks = {};
    for (const k of keys)
      import(k).then((m) => { window.__qmChunks[k] = "ok:" + typeof m; }, (e) => { window.__qmChunks[k] = "failed: " + e; });
  }
  return Object.keys(window.__qmChunks).length === keys.length ? JSON.stringify(window.__qmChunks) : JSON.stringify(null);
})())JS";
}

TEST_F(Display, ViewsLoadedOnDemandLoadInTheRealWindow) {
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  give_up_after_40s("the imports did not settle");
  PagePoll poll{import_chunks_script(), [](const std::string& text) { return text != "null"; },
                [](shell::gtk::GtkShell& s) { s.exit(0); }};
  lib::RunHooks hooks;
  hooks.after_setup = [&](shell::gtk::GtkShell& s) { poll.start(s); };
  EXPECT_EQ(lib::run_with(1, argv, hooks), 0);
  const std::string& chunks = poll.text;
  auto j = parse_json(chunks);
  ASSERT_TRUE(j && j->is_object()) << chunks;
  EXPECT_GE(j->size(), 3u) << chunks;
  for (const auto& [key, value] : j->items()) EXPECT_EQ(value, "ok:object") << key;
}

// What the library tab shows, read from the page's document: null until the
// tab is selected and its list of games is on the page.
constexpr const char* LIBRARY_TAB = R"JS(
(() => {
  const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === "Library");
  const list = document.querySelector('[role="list"][aria-label="Games"]');
  if (!tab || tab.getAttribute("aria-selected") !== "true" || !list) return JSON.stringify(null);
  const rows = [...list.querySelectorAll("[data-app-id]")].map((row) => ({
    appId: Number(row.dataset.appId),
    name: row.querySelector("[data-game-name]")?.textContent ?? null,
    text: row.textContent,
  }));
  const count = [...document.querySelectorAll('[aria-live="polite"]')].map((e) => e.textContent.trim()).find((t) => / of /.test(t));
  const box = list.getBoundingClientRect();
  return JSON.stringify({ rows, count: count ?? null, onScreen: box.height > 0 && box.top < window.innerHeight });
})()
)JS";

// The owned games of the loopback Steam Web API, one of them installed in the
// Steam folder of the private home.
constexpr const char* OWNED_GAMES = R"({"response":{"game_count":3,"games":[
  {"appid":10,"name":"Harbor Lights","playtime_forever":1250,"rtime_last_played":1700000000},
  {"appid":20,"name":"Iron Tide","playtime_forever":45},
  {"appid":30,"name":"Glass Orchard","playtime_forever":0}]}})";

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A signed-in user past onboarding (the database row, the key in the
// session's keyring) with `settings`, whose library comes from `steam`: every
// remote service points at that loopback server (unknown paths answer 404).
void sign_in(const fs::path& data, test::HttpServer& steam,
             std::initializer_list<std::pair<const char*, const char*>> settings) {
  steam.route("GET", "/IPlayerService/GetOwnedGames/v1/", test::Reply::json(OWNED_GAMES));
  endpoints::Endpoints e;
  for (const auto& f : endpoints::FIELDS) e.*f.member = steam.base_url();
  endpoints::set(e);
  fs::create_directories(data);
  auto conn = db::open(data);
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  db::Db db(std::move(*conn));
  ASSERT_TRUE(db::replace_user(db, {"76561197960287930", "Display Tester", "", false, 1700000000}).has_value());
  for (auto [key, value] : settings) {
    auto r = settings::put_checked(db, key, value);
    ASSERT_TRUE(r.has_value()) << key;
  }
  ASSERT_TRUE(auth::store_api_key("DISPLAYTESTKEY").has_value());
}

// A signed-in user whose library comes from a loopback Steam: the real window
// opens on the library tab and lists the fixture's games; a picture of the
// window is kept.
TEST_F(Display, SignedInStartShowsTheLibrary) {
  test::HttpServer steam;
  ASSERT_NO_FATAL_FAILURE(sign_in(data, steam,
                                  {{"onboarding_completed", "1"}, {"home_active_tab", "library"}, {"library_view_mode", "list"}}));
  const fs::path steamapps = home.path() / ".steam/steam/steamapps";
  write_text(steamapps / "libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + (home.path() / ".steam/steam").string() +
                 "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"10\"\t\t\"2147483648\"\n\t\t}\n\t}\n}\n");
  write_text(steamapps / "appmanifest_10.acf",
             "\"AppState\"\n{\n\t\"appid\"\t\t\"10\"\n\t\"name\"\t\t\"Harbor Lights\"\n\t\"StateFlags\"\t\t\"4\"\n"
             "\t\"SizeOnDisk\"\t\t\"2147483648\"\n}\n");

  const fs::path shot = picture_path("library-window.png");
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  give_up_after_40s("the library did not appear");
  bool visible = false;
  // A moment for the frame to reach the screen, then the picture of the window.
  Snapshot picture{"import -window \"$(xdotool search --all --onlyvisible --pid " + std::to_string(getpid()) +
                       " --name '^Quillmarsh$' | head -1)\" " + shot.string(),
                   700};
  // Done once every game is listed and the installed scan has marked its game.
  PagePoll poll{LIBRARY_TAB,
                [](const std::string& text) {
                  auto inner = parse_json(text);
                  return inner && inner->is_object() && (*inner)["rows"].size() == 3 &&
                         (*inner)["rows"][1]["text"].get<std::string>().find("Not installed") == std::string::npos;
                },
                [&](shell::gtk::GtkShell& s) {
                  visible = window_visible(getpid());
                  picture.take(s);
                }};
  lib::RunHooks hooks;
  hooks.after_setup = [&](shell::gtk::GtkShell& s) { poll.start(s); };
  EXPECT_EQ(lib::run_with(1, argv, hooks), 0);
  endpoints::reset();
  EXPECT_TRUE(visible);
  const std::string& shown = poll.text;
  auto j = parse_json(shown);
  ASSERT_TRUE(j) << shown;
  // Sorted by name; the installed game from the Steam folder, the others not.
  const auto& rows = (*j)["rows"];
  ASSERT_EQ(rows.size(), 3u) << shown;
  EXPECT_EQ(rows[0]["name"], "Glass Orchard");
  EXPECT_EQ(rows[1]["name"], "Harbor Lights");
  EXPECT_EQ(rows[2]["name"], "Iron Tide");
  EXPECT_EQ(rows[1]["appId"], 10);
  const std::string harbor = rows[1]["text"].get<std::string>();
  EXPECT_NE(harbor.find("Installed"), std::string::npos) << harbor;
  EXPECT_NE(harbor.find("21h played"), std::string::npos) << harbor;
  EXPECT_NE(harbor.find("2.0 GB on disk"), std::string::npos) << harbor;
  EXPECT_NE(rows[2]["text"].get<std::string>().find("Not installed"), std::string::npos) << shown;
  EXPECT_EQ((*j)["count"], "3 of 3");
  EXPECT_EQ((*j)["onScreen"], true);
  EXPECT_EQ(steam.requests().empty(), false);
  bool asked_for_library = false;
  for (const auto& r : steam.requests())
    if (r.path == "/IPlayerService/GetOwnedGames/v1/" && r.query_value("key") == "DISPLAYTESTKEY" &&
        r.query_value("steamid") == "76561197960287930")
      asked_for_library = true;
  EXPECT_TRUE(asked_for_library);
  EXPECT_EQ(picture.rc, 0);
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);
}

// The Lounge's media bar with its menu open, read from the page's document:
// null until the library is listed (the Lounge is then opened with F11),
// the bar shows its hints (the menu is then asked for with M, as the keyboard
// does) and the centred menu is there; then which hint bars are drawn and
// the menu's items.
constexpr const char* LOUNGE_MENU = R"JS(
(() => {
  const pane = document.querySelector('[data-pane="lounge"][data-lounge-theme="mediabar"]');
  if (!pane) {
    // Once the library has been listed a moment, F11 opens the Lounge: the
    // frame sets its key handlers up just after its first paint, as a user
    // would see it before pressing a key. A press that still came too soon
    // is lost, so F11 is pressed again when no Lounge has come for a while
    // (it toggles: never while one may still be on its way).
    const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, code: k, bubbles: true, cancelable: true }));
    const now = performance.now();
    const listed = document.querySelector('[role="list"][aria-label="Games"] [data-app-id]') !== null;
    if (listed && window.__qmListedSeen && !(now - (window.__qmLoungeAsked ?? -1e9) < 3000)) {
      window.__qmLoungeAsked = now;
      key("F11");
    }
    if (listed) window.__qmListedSeen = true;
    return JSON.stringify(null);
  }
  if (!pane.querySelector('[data-testid="mediabar"] footer')) return JSON.stringify(null);
  const menu = pane.querySelector('[data-lounge-menu="centred"]');
  if (!menu) {
    // M toggles the menu: pressed again only when a press has shown nothing
    // for a while, never while the page may still be opening it.
    const now = performance.now();
    if (!(now - (window.__qmMenuAsked ?? -1e9) < 2000)) {
      window.__qmMenuAsked = now;
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "m", code: "KeyM", bubbles: true, cancelable: true }));
    }
    return JSON.stringify(null);
  }
  const drawn = [...pane.querySelectorAll('footer[aria-label="Controls"]')]
    .filter((f) => getComputedStyle(f).visibility === "visible" && f.getBoundingClientRect().height > 0)
    .map((f) => f.textContent.trim());
  const items = [...menu.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent.trim());
  return JSON.stringify({ drawn, items });
})()
)JS";

// The Lounge opened on the media bar and its menu, with the keyboard: in the
// real web view (which may draw no blur behind the dimmed
// layer) only the menu's hints are drawn; a picture of the screen is kept.
TEST_F(Display, TheLoungeMenuOverTheMediaBarShowsOnlyItsOwnHints) {
  test::HttpServer steam;
  ASSERT_NO_FATAL_FAILURE(sign_in(data, steam,
                                  {{"onboarding_completed", "1"},
                                   {"home_active_tab", "library"},
                                   {"library_view_mode", "list"},
                                   {"big_screen_theme", "mediabar"},
                                   {"big_screen_sound_volume", "0"}}));
  const fs::path shot = picture_path("lounge-menu-window.png");
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  give_up_after_40s("the Lounge menu did not appear");
  // The menu fades in over the bar: a moment before the picture.
  Snapshot picture{"import -window root " + shot.string(), 900};
  PagePoll poll{LOUNGE_MENU, [](const std::string& text) { return text != "null"; },
                [&](shell::gtk::GtkShell& s) { picture.take(s); }};
  lib::RunHooks hooks;
  hooks.after_setup = [&](shell::gtk::GtkShell& s) { poll.start(s); };
  EXPECT_EQ(lib::run_with(1, argv, hooks), 0);
  endpoints::reset();
  auto j = parse_json(poll.text);
  ASSERT_TRUE(j) << poll.text;
  EXPECT_EQ((*j)["items"], (Json{"Resume", "Updates", "Theme: Media bar", "Exit Lounge"})) << poll.text;
  ASSERT_EQ((*j)["drawn"].size(), 1u) << poll.text;
  EXPECT_EQ((*j)["drawn"][0], "ASelectBClose") << poll.text;
  EXPECT_EQ(picture.rc, 0);
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);
}

// From the start of the document: when the library pane's skeleton shows
// and goes, when the library and installed-games answers have been read,
// when the first row of the library is in the document, and the animation
// frames the page drew while the skeleton showed.
constexpr const char* LIBRARY_ARRIVAL = R"JS(
(() => {
  if (window.top !== window) return;
  const t = (window.__qmArrival = { skeleton: [], answers: {}, rows: null, frames: [] });
  const fetch0 = window.fetch;
  window.fetch = (input, init) => {
    const cmd = (() => { try { return JSON.parse(init && init.body).cmd; } catch { return null; } })();
    const p = fetch0(input, init);
    if (cmd !== "library_get" && cmd !== "installed_games_get") return p;
    return p.then((res) => {
      const json = res.json.bind(res);
      res.json = () => json().then((v) => { t.answers[cmd] ??= performance.now(); return v; });
      return res;
    });
  };
  let shown = null;
  const frame = () => {
    if (shown === null) return;
    if (t.frames.length < 2000) t.frames.push(performance.now());
    requestAnimationFrame(frame);
  };
  const look = () => {
    const skeleton = document.querySelector('[data-pane="library"] [aria-label="Loading library"]') !== null;
    if (skeleton && shown === null) { shown = performance.now(); requestAnimationFrame(frame); }
    if (!skeleton && shown !== null) { t.skeleton.push([shown, performance.now()]); shown = null; }
    if (t.rows === null && document.querySelector('[data-pane="library"] [data-app-id]')) t.rows = performance.now();
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
})();
)JS";

// A signed-in start with 20,000 cached games: the library shows at once
// when its data is read, with no skeleton held up after it (React's reveal
// throttle after a suspense fallback is 300 ms).
TEST_F(Display, ALargeCachedLibraryShowsWithoutAHeldSkeleton) {
  endpoints::Endpoints e;
  for (const auto& f : endpoints::FIELDS) e.*f.member = "http://127.0.0.1:9";  // nothing remote answers
  endpoints::set(e);
  {
    fs::create_directories(data);
    auto conn = db::open(data);
    ASSERT_TRUE(conn.has_value()) << conn.error().text();
    db::Db db(std::move(*conn));
    test::seed_library(db, 20'000, static_cast<std::int64_t>(std::time(nullptr)));  // young: no fetch is due
    for (auto [key, value] : {std::pair{"onboarding_completed", "1"}, {"home_active_tab", "library"}})
      ASSERT_TRUE(settings::put_checked(db, key, value).has_value()) << key;
  }
  ASSERT_TRUE(auth::store_api_key("DISPLAYTESTKEY").has_value());
  char arg0[] = "quillmarsh";
  char* argv[] = {arg0, nullptr};
  g_timeout_add_seconds(60, [](gpointer) -> gboolean {
    ADD_FAILURE() << "the library did not appear";
    std::_Exit(3);
  }, nullptr);
  // Once the rows are there, a moment more to see that no skeleton comes
  // back, then the record as it stands.
  static std::string record;
  record.clear();
  PagePoll poll{"JSON.stringify(window.__qmArrival || null)",
                [](const std::string& text) {
                  auto j = parse_json(text);
                  return j && j->is_object() && (*j)["rows"].is_number();
                },
                [](shell::gtk::GtkShell& s) {
                  g_timeout_add(500, [](gpointer p) -> gboolean {
                    auto* shell = static_cast<shell::gtk::GtkShell*>(p);
                    shell->evaluate_when_loaded("JSON.stringify(window.__qmArrival)", [shell](shell::gtk::ScriptResult r) {
                      auto outer = r ? parse_json(*r) : std::nullopt;
                      if (outer && outer->is_string()) record = outer->get<std::string>();
                      shell->exit(0);
                    });
                    return G_SOURCE_REMOVE;
                  }, &s);
                }};
  lib::RunHooks hooks;
  hooks.before_run = [](shell::gtk::GtkShell& s) { s.add_document_start_script(LIBRARY_ARRIVAL); };
  hooks.after_setup = [&](shell::gtk::GtkShell& s) { poll.start(s); };
  EXPECT_EQ(lib::run_with(1, argv, hooks), 0);
  endpoints::reset();
  auto j = parse_json(record);
  ASSERT_TRUE(j) << record;
  const auto& answers = (*j)["answers"];
  ASSERT_TRUE(answers["library_get"].is_number()) << record;
  ASSERT_TRUE(answers["installed_games_get"].is_number()) << record;
  const double data_read =
      std::max(answers["library_get"].get<double>(), answers["installed_games_get"].get<double>());
  const double rows = (*j)["rows"].get<double>();
  // One skeleton at most, and it went when the rows came (one commit).
  ASSERT_LE((*j)["skeleton"].size(), 1u) << record;
  if ((*j)["skeleton"].size() == 1) {
    EXPECT_LE((*j)["skeleton"][0][1].get<double>(), rows + 1) << record;
  }
  // Between the data read and the rows, the page was busy building them:
  // a skeleton held back while the page idles draws a frame every 17 ms
  // (eighteen in React's 300 ms reveal throttle); building the list takes
  // one long task and draws none.
  int idle_frames = 0;
  for (const auto& f : (*j)["frames"])
    if (f.get<double>() > data_read && f.get<double>() < rows) ++idle_frames;
  EXPECT_LT(idle_frames, 6) << record;
}

}  // namespace
