// Loading the whole settings record from a table where every key is set.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "settings/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm;

// Each row is a key and its stored text, written as it stands. A new setting needs a row here too,
// or the figure no longer covers a table with every key set.
const std::vector<std::pair<std::string, std::string>> kFullTable = {
    {"theme_accent", "rose"},
    {"theme_background", "custom:0f8fad5b-d9cb-469f-a165-70867728950e.webp"},
    {"theme_background_overlay_opacity", "0.5"},
    {"home_active_tab", "stats"},
    {"library_view_mode", "covers"},
    {"library_installed_filter", "not_installed"},
    {"library_sort", "playtime"},
    {"group_ownership_filter", "some"},
    {"error_log_opt_out", "1"},
    {"onboarding_completed", "1"},
    {"auto_update_check", "0"},
    {"last_update_check_at", "1700000000"},
    {"update_notifications", "0"},
    {"steam_direct_updates", "1"},
    {"launch_at_login", "1"},
    {"play_sync_enabled", "0"},
    {"machine_name", "  Den PC "},
    {"big_screen_on_start", "1"},
    {"big_screen_theme", "bookshelf"},
    {"ps_button_big_screen", "1"},
    {"game_mode_quit_on_play", "0"},
    {"big_screen_sound_volume", "30"},
    {"big_screen_sound_set", "air"},
    {"big_screen_shelf_style", "neon"},
    {"remote_achievements", "0"},
    {"lighting_enabled", "1"},
    {"lighting_sources", R"(["govee","icue","aura"])"},
    {"lighting_default_theme", R"({"effect":"sync","colors":["#ff0000","#00ff00"],"brightness":80,"vividness":"vivid"})"},
    {"lighting_trigger", "big_screen"},
    {"lighting_sync_vividness", "vivid"},
    {"lighting_sync_capture", "grid"},
    {"lighting_sync_all", "1"},
    {"lighting_board_rest", "#0a0b0c"},
    {"lighting_govee_lights", R"(["AA:BB:CC:DD","EE:FF:00:11"])"},
    {"lighting_govee_color", "wallpaper"},
    {"friends_playing_scope", "friends"},
    {"friends_playing_library_collapsed", "1"},
    {"store_region", "GB"},
    // Bookkeeping rows of other features share the table.
    {"play_sync_last", "1700000000"},
    {"update_notified", R"(["1","2","3"])"},
};

void BM_LoadFullTable(benchmark::State& state) {
  // A writable array, because mkdtemp replaces the X's in place; `made` then points into this same
  // buffer.
  char templ[] = "/tmp/qm-bench-settings-XXXXXX";
  const char* made = ::mkdtemp(templ);
  if (!made) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir(made);
  {
    // The inner block destroys the connection before the folder is deleted at the end.
    auto conn = db::open(dir);
    if (!conn) {
      state.SkipWithError(conn.error().text().c_str());
      // This early return skips the removal at the end of the function, so the folder is deleted
      // here.
      fs::remove_all(dir);
      return;
    }
    db::Db db(std::move(*conn));
    for (const auto& [k, v] : kFullTable) {
      if (!settings::put(db, k, v, 1700000000)) {
        state.SkipWithError("put failed");
        // Leaves only the filling loop. Once the state is marked as skipped, the timed loop below
        // runs no iterations, and control still reaches the removal of the folder.
        break;
      }
    }
    // Only this loop is timed; creating the folder, opening the database and filling the table
    // stay outside the figure.
    for (auto _ : state) {
      auto s = settings::load(db);
      if (!s) {
        state.SkipWithError("load failed");
        // SkipWithError does not end a loop already running, so the break is needed.
        break;
      }
      // Keeps the compiler from dropping the otherwise unused result. The record is also destroyed
      // within the iteration, so freeing it counts in the time.
      benchmark::DoNotOptimize(s);
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadFullTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
