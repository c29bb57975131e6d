/*
 * Finds a named file of a Steam game in Steam's library cache: it looks in the game's folder and
 * in the direct subfolders and returns the newest copy.
 */
#include "lighting/library_art.hpp"

#include <string>
#include <system_error>

#include "steam_local/install.hpp"

namespace qm::lighting::palette {

namespace fs = std::filesystem;

std::optional<fs::path> find_library_art(std::uint32_t app_id, std::string_view file_name) {
  auto install = steam_local::locate();
  if (!install) return std::nullopt;
  const fs::path folder = install->root / "appcache" / "librarycache" / std::to_string(app_id);

  std::vector<fs::path> candidates{folder / file_name};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e;
      const auto st = it->symlink_status(e);
      if (e || !fs::is_directory(st)) continue;
      candidates.push_back(it->path() / file_name);
    }
  }

  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (const auto& c : candidates) {
    std::error_code e;
    const auto t = fs::last_write_time(c, e);
    if (e) continue;
    // `>=` lets the later candidate win a tie, so a copy in a subfolder beats one of the same age
    // directly in the game's folder.
    if (!best || t >= best_time) {
      best = c;
      best_time = t;
    }
  }
  return best;
}

}  // namespace qm::lighting::palette
