#include "launch/launch.hpp"

#include <fmt/format.h>

#include <array>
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
#include "error_log/error_log.hpp"
#include "launch/testing.hpp"
#include "platform/spawn.hpp"
#include "settings/settings.hpp"
#include "steam_local/install.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, SteamGameAction>, 7> STEAM_ACTIONS = {{
    {"details", SteamGameAction::Details},
    {"play", SteamGameAction::Play},
    {"install", SteamGameAction::Install},
    {"downloads", SteamGameAction::Downloads},
    {"news", SteamGameAction::News},
    {"controller", SteamGameAction::Controller},
    {"uninstall", SteamGameAction::Uninstall},
}};

constexpr std::array<std::pair<std::string_view, BattlenetGameAction>, 2> BATTLENET_ACTIONS = {{
    {"play", BattlenetGameAction::Play},
    {"details", BattlenetGameAction::Details},
}};

constexpr std::string_view LAUNCHER_UID = "battle.net";
constexpr std::string_view LAUNCHER_EXE = "Battle.net.exe";

Outcome fail_recorded(std::string_view code, std::string_view module) {
  error_log::record(code, module);
  return std::unexpected(std::string(code));
}

// Reads an enum argument written as its variant name, as the shell's reader
// does: a missing key, a non-string or an unknown name is rejected.
template <class E, std::size_t N>
std::expected<E, std::string> read_enum(const Call& call, std::string_view key,
                                        const std::array<std::pair<std::string_view, E>, N>& variants) {
  auto v = call.value(key);
  if (!v) return std::unexpected(v.error());
  std::string expected = "one of ";
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", variants[i].first);
  if (!v->is_string())
    return std::unexpected(call.invalid(key, fmt::format("invalid type: {}, expected {}", describe_json(*v), expected)));
  const auto& name = v->template get_ref<const std::string&>();
  for (const auto& [n, e] : variants)
    if (n == name) return e;
  return std::unexpected(call.invalid(key, fmt::format("unknown variant `{}`, expected {}", name, expected)));
}

// ---- the quit-on-play thread ----

std::mutex g_sleeper_mutex;
std::atomic<std::uint64_t> g_quit_threads{0};
testing::Sleeper& sleeper_storage() {
  static testing::Sleeper s;
  return s;
}

testing::Sleeper current_sleeper() {
  std::lock_guard l(g_sleeper_mutex);
  if (sleeper_storage()) return sleeper_storage();
  return [](std::chrono::steady_clock::duration d, std::stop_token stop) { return runtime::sleep_for(d, stop); };
}

// The setting "game_mode_quit_on_play", default on; a database that is not
// managed or cannot be read counts as on.
bool quit_on_play_enabled(const AppHandle& app) {
  auto db = app.try_state<db::Db>();
  if (!db) return true;
  auto on = settings::read_bool(*db, "game_mode_quit_on_play", true);
  return on ? *on : true;
}

// A task of the application: it sleeps, then asks the shell to end the
// application with exit code 0. The application's exit (or the handle's
// end) stops it before it asks.
void close_after_delay(AppHandle& app) {
  g_quit_threads.fetch_add(1, std::memory_order_relaxed);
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

// The launcher's own install record in the agent's product database, and its
// executable inside the Wine prefix.
std::optional<fs::path> battlenet_launcher_exe() {
  const auto records = battlenet::read_product_db(battlenet::agent_dir());
  for (const auto& r : records) {
    if (r.uid != LAUNCHER_UID) continue;
    auto folder = wine_unix_path(battlenet::wine_prefix(), r.install_path);
    if (!folder) return std::nullopt;
    fs::path exe = *folder / LAUNCHER_EXE;
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec)) return std::nullopt;
    return exe;
  }
  return std::nullopt;
}

// The launcher runs under Wine: "wine <exe> --game=<uid>" with the prefix
// the agent data was read from.
bool start_battlenet_details(const fs::path& exe, std::string_view uid) {
  platform::SpawnOptions opts;
  opts.search_path = true;
  opts.env.emplace_back("WINEPREFIX", battlenet::wine_prefix().string());
  auto pid = platform::spawn_detached("wine", {exe.string(), fmt::format("--game={}", uid)}, opts);
  return pid.has_value();
}

}  // namespace

std::uint64_t testing::quit_threads_started() { return g_quit_threads.load(std::memory_order_relaxed); }

void testing::set_quit_sleeper(Sleeper sleeper) {
  std::lock_guard l(g_sleeper_mutex);
  sleeper_storage() = std::move(sleeper);
}

std::optional<SteamGameAction> parse_steam_game_action(std::string_view name) {
  for (const auto& [n, e] : STEAM_ACTIONS)
    if (n == name) return e;
  return std::nullopt;
}

std::optional<BattlenetGameAction> parse_battlenet_game_action(std::string_view name) {
  for (const auto& [n, e] : BATTLENET_ACTIONS)
    if (n == name) return e;
  return std::nullopt;
}

std::string steam_action_target(SteamGameAction action, std::uint32_t app_id) {
  switch (action) {
    case SteamGameAction::Details: return fmt::format("steam://nav/games/details/{}", app_id);
    case SteamGameAction::Play: return fmt::format("steam://rungameid/{}", app_id);
    case SteamGameAction::Install: return fmt::format("steam://install/{}", app_id);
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
  if (p.size() < 3 || !letter(p[0]) || p[1] != ':' || (p[2] != '\\' && p[2] != '/')) return std::nullopt;
  const char drive = static_cast<char>(p[0] | 0x20);
  fs::path out = drive == 'c' ? prefix / "drive_c" : prefix / "dosdevices" / fmt::format("{}:", drive);
  std::string_view rest = p.substr(3);
  while (!rest.empty()) {
    const std::size_t sep = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    if (part.empty() || part == ".") continue;
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    out /= std::string(part);
  }
  return out;
}

// ---- commands ----

Outcome open_steam_game(Call& call) {
  QM_TRY(app_id, call.u32("appId"));
  QM_TRY(action, read_enum(call, "action", STEAM_ACTIONS));
  if (!steam_local::locate()) return std::unexpected(std::string("steam_not_installed"));

  const bool play = action == SteamGameAction::Play;
  bool ok = false;
  if (play && !steam_local::is_steam_running()) {
    ok = start_steam_for_play(app_id);
  } else {
    ok = open_url(call.app(), steam_action_target(action, app_id));
  }
  if (!ok) return fail_recorded("open_steam_game_error", "commands");

  if (play && in_gamescope_session() && quit_on_play_enabled(call.app())) close_after_delay(call.app());
  return Json(nullptr);
}

Outcome open_steam_friend_game(Call& call) {
  QM_TRY(steam_id, call.text("steamId"));
  if (!is_steam_id64(steam_id)) return std::unexpected(std::string("invalid_steam_id"));
  if (!steam_local::locate()) return std::unexpected(std::string("steam_not_installed"));
  if (!open_url(call.app(), fmt::format("steam://joinfriendsgame/{}", steam_id)))
    return fail_recorded("open_steam_game_error", "commands");
  return Json(nullptr);
}

Outcome open_steam_store_page(Call& call) {
  QM_TRY(app_id, call.u32("appId"));
  const std::string target =
      steam_local::locate() ? fmt::format("steam://store/{}", app_id) : steam_store_web_page(app_id);
  if (!open_url(call.app(), target)) return fail_recorded("open_steam_store_page_error", "commands");
  return Json(nullptr);
}

static bool is_web_link(std::string_view url) {
  return url.starts_with("https://") && url.find('\0') == std::string_view::npos;
}

Outcome open_external(Call& call) {
  const auto url = call.text("url");
  if (!url) return std::unexpected(url.error());
  // The system's handler would get the text only up to a NUL.
  if (!is_web_link(*url)) return std::unexpected(std::string("open_external_bad_url"));
  if (!open_url(call.app(), *url)) return fail_recorded("open_external_error", "commands");
  return Json(nullptr);
}

Outcome open_battlenet_game(Call& call) {
  QM_TRY(uid, call.text("uid"));
  QM_TRY(action, read_enum(call, "action", BATTLENET_ACTIONS));
  if (!battlenet::is_valid_uid(uid)) return fail_recorded("battlenet_bad_uid", "battlenet");
  if (action == BattlenetGameAction::Play) {
    // Straight to the system's handler: no gamescope reroute for this link.
    if (!call.app().opener().open_url(fmt::format("battlenet://game/{}", uid)))
      return fail_recorded("battlenet_open_error", "battlenet");
    return Json(nullptr);
  }
  auto exe = battlenet_launcher_exe();
  if (!exe) return fail_recorded("battlenet_not_installed", "battlenet");
  if (!start_battlenet_details(*exe, uid)) return fail_recorded("battlenet_open_error", "battlenet");
  return Json(nullptr);
}

}  // namespace qm::commands
