/*
 * Turns a request to open a game, store page or link into something the desktop can act on: a link
 * for the shell's opener, or a detached steam.sh or wine process. The parsers and link builders
 * keep no state. The Battle.net helpers work in sequence: the launcher's install record gives a
 * Windows path, wine_unix_path maps it into the prefix, and the resulting executable is what
 * start_battlenet_details runs. Closing after a play is a task owned by the application handle,
 * and its sleep can be swapped through a mutex-guarded global before the task starts.
 */
#include "launch/launch.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "battlenet/battlenet.hpp"
#include "core/ascii.hpp"
#include "core/endpoints.hpp"
#include "core/tasks.hpp"
#include "db/db.hpp"
#include "launch/testing.hpp"
#include "platform/spawn.hpp"
#include "settings/settings.hpp"
#include "steam_local/install.hpp"

namespace qm::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LAUNCHER_UID = "battle.net";
constexpr std::string_view LAUNCHER_EXE = "Battle.net.exe";

// ---- the quit-on-play thread ----

std::mutex g_sleeper_mutex;
// A plain tally that publishes no other data, so relaxed ordering is enough for both the increment
// and the read.
std::atomic<std::uint64_t> g_quit_threads{0};
// The static is built on first use, which keeps it independent of initialization order across
// source files. The reference must be used only while g_sleeper_mutex is held, as both callers do.
testing::Sleeper& sleeper_storage() {
  static testing::Sleeper s;
  return s;
}

// Returns a copy, so the task can sleep for seconds without holding the mutex. A later
// set_quit_sleeper affects only tasks started after it.
testing::Sleeper current_sleeper() {
  std::lock_guard l(g_sleeper_mutex);
  if (sleeper_storage()) return sleeper_storage();
  return [](std::chrono::steady_clock::duration d, std::stop_token stop) { return runtime::sleep_for(d, stop); };
}

}  // namespace

bool quit_on_play_enabled(const AppHandle& app) {
  auto db = app.try_state<db::Db>();
  if (!db) return true;
  auto on = settings::read_bool(*db, "game_mode_quit_on_play", true);
  // Testing `on` asks whether the read succeeded, not what it says: a stored false is still a
  // successful read, and *on then returns false.
  return on ? *on : true;
}

void close_after_delay(AppHandle& app) {
  g_quit_threads.fetch_add(1, std::memory_order_relaxed);
  // The sleeper is picked here, on the caller's thread, not when the task begins to run. `app` is
  // captured by reference and must outlive the task.
  app.tasks().start("launch", [&app, sleep = current_sleeper()](std::stop_token stop) {
    if (sleep(QUIT_ON_PLAY_DELAY, stop)) app.process().exit(0);
  });
}

bool start_steam_for_play(std::uint32_t app_id) {
  auto install = steam_local::locate();
  if (!install) return false;
  auto pid = platform::spawn_detached(steam_executable(install->root), {"-silent", "-applaunch", std::to_string(app_id)});
  return pid.has_value();
}

std::optional<fs::path> battlenet_launcher_exe() {
  const auto records = battlenet::read_product_db(battlenet::agent_dir());
  for (const auto& r : records) {
    // The first record with the launcher's uid decides: if its path or file is unusable the result
    // is none, and later records are not tried.
    if (r.uid != LAUNCHER_UID) continue;
    auto folder = wine_unix_path(battlenet::wine_prefix(), r.install_path);
    if (!folder) return std::nullopt;
    fs::path exe = *folder / LAUNCHER_EXE;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable path counts as "not a file" instead of
    // throwing.
    if (!fs::is_regular_file(exe, ec)) return std::nullopt;
    return exe;
  }
  return std::nullopt;
}

bool start_battlenet_details(const fs::path& exe, std::string_view uid) {
  platform::SpawnOptions opts;
  // "wine" is a bare name, so it has to be looked up in PATH.
  opts.search_path = true;
  opts.env.emplace_back("WINEPREFIX", battlenet::wine_prefix().string());
  auto pid = platform::spawn_detached("wine", {exe.string(), fmt::format("--game={}", uid)}, opts);
  return pid.has_value();
}

std::uint64_t testing::quit_threads_started() { return g_quit_threads.load(std::memory_order_relaxed); }

void testing::set_quit_sleeper(Sleeper sleeper) {
  std::lock_guard l(g_sleeper_mutex);
  sleeper_storage() = std::move(sleeper);
}

std::optional<SteamGameAction> parse_steam_game_action(std::string_view name) {
  for (const auto& [n, e] : STEAM_GAME_ACTIONS)
    if (n == name) return e;
  return std::nullopt;
}

std::optional<BattlenetGameAction> parse_battlenet_game_action(std::string_view name) {
  for (const auto& [n, e] : BATTLENET_GAME_ACTIONS)
    if (n == name) return e;
  return std::nullopt;
}

std::string steam_action_target(SteamGameAction action, std::uint32_t app_id) {
  switch (action) {
    case SteamGameAction::Details: return fmt::format("steam://nav/games/details/{}", app_id);
    case SteamGameAction::Play: return fmt::format("steam://rungameid/{}", app_id);
    case SteamGameAction::Install: return fmt::format("steam://install/{}", app_id);
    // The downloads page belongs to the whole client, so app_id plays no part here.
    case SteamGameAction::Downloads: return "steam://open/downloads";
    case SteamGameAction::News:
      return fmt::format("steam://openurl/{}/news/app/{}", endpoints::current().steam_store, app_id);
    case SteamGameAction::Controller: return fmt::format("steam://controllerconfig/{}", app_id);
    case SteamGameAction::Uninstall: return fmt::format("steam://uninstall/{}", app_id);
  }
  return {};
}

std::string steam_store_web_page(std::uint32_t app_id) {
  return fmt::format("{}/app/{}", endpoints::current().steam_store, app_id);
}

bool is_steam_id64(std::string_view text) {
  if (text.size() != 17) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool in_gamescope_session() {
  const char* v = std::getenv("XDG_CURRENT_DESKTOP");
  if (!v) return false;
  return ascii::iequals(v, "gamescope");
}

std::string open_url_target(std::string_view link) {
  if (in_gamescope_session() && (link.starts_with("https://") || link.starts_with("http://")))
    return fmt::format("steam://openurl_external/{}", link);
  return std::string(link);
}

bool open_url(AppHandle& app, std::string_view link) { return app.opener().open_url(open_url_target(link)).has_value(); }

fs::path steam_executable(const fs::path& steam_dir) { return steam_dir / "steam.sh"; }

std::optional<fs::path> wine_unix_path(const fs::path& prefix, std::string_view windows_path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const std::string_view p = windows_path;
  // The length test comes first so that p[0] to p[2] exist. "C:" is too short, and "C:foo" fails
  // on its third character because it is relative to the drive's current folder.
  if (p.size() < 3 || !letter(p[0]) || p[1] != ':' || (p[2] != '\\' && p[2] != '/')) return std::nullopt;
  // Setting bit 0x20 lowers an ASCII letter ('D' 0x44 becomes 'd' 0x64); this holds only because
  // p[0] was just checked to be a letter.
  const char drive = static_cast<char>(p[0] | 0x20);
  fs::path out = drive == 'c' ? prefix / "drive_c" : prefix / "dosdevices" / fmt::format("{}:", drive);
  std::string_view rest = p.substr(3);
  // Empty and "." parts are dropped, so "D:\Games\\x\" yields "Games" and "x" under dosdevices/d:,
  // and "C:\" alone yields drive_c itself.
  while (!rest.empty()) {
    const std::size_t sep = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    // A NUL would cut the path short once it reaches a system call taking a C string.
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    // A part holds no slash, so it can't be an absolute path, which `/=` would let replace
    // everything gathered so far.
    out /= std::string(part);
  }
  return out;
}

}  // namespace qm::commands
