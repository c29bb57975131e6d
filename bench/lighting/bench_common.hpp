#pragma once
// What the lighting benches share: a database in a temporary folder and the
// environment of a manager without devices of its own.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/db.hpp"
#include "lighting/manager.hpp"

namespace qm::bench {

inline std::shared_ptr<db::Db> temp_db() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
  const char* dir = mkdtemp(tmpl.data());
  if (!dir) std::abort();
  auto conn = db::open(dir);
  if (!conn) std::abort();
  return std::make_shared<db::Db>(std::move(*conn));
}

inline lighting::manager::Environment quiet_environment(std::shared_ptr<db::Db> db) {
  lighting::manager::Environment env;
  env.db = std::move(db);
  env.running_game = [] { return std::optional<std::uint32_t>{}; };
  env.icue_running = [] { return false; };
  env.wallpaper.find_file = [] { return std::optional<std::filesystem::path>{}; };
  env.wallpaper.colours = [](const std::filesystem::path&) { return std::optional<lighting::wallpaper::Colours>{}; };
  env.spawn_palette_task = [](std::uint32_t, std::shared_ptr<lighting::manager::PendingSet>) {};
  return env;
}

}  // namespace qm::bench
