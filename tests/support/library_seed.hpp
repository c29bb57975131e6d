#pragma once
// A cached library for tests and benches: the signed-in user and `games`
// rows in the owned-games cache, fetched at `fetched_at`; names, icons and
// play dates vary the way a real library's do.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "auth/user.hpp"
#include "db/db.hpp"

namespace qm::test {

inline constexpr const char* SEEDED_STEAM_ID = "76561197960287930";

// The app id of the `i`th seeded game.
inline constexpr std::uint32_t seeded_app_id(int i) { return static_cast<std::uint32_t>(10 + i * 10); }

inline void seed_library(db::Db& db, int games, std::int64_t fetched_at, const std::string& steam_id = SEEDED_STEAM_ID) {
  if (!db::replace_user(db, db::User{steam_id, "Me", "https://avatars/me.jpg", false, fetched_at})) std::abort();
  auto c = db.lock();
  if (!c) std::abort();
  auto tx = db::Transaction::begin(**c);
  auto st = (*c)->prepare(
      "INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, "
      "playtime_2weeks) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (!tx || !st) std::abort();
  for (int i = 0; i < games; ++i) {
    const auto id = seeded_app_id(i);
    const std::string name = "Game " + std::to_string((i * 7919) % games) + (i % 3 ? " the sequel" : "");
    const std::optional<std::string> icon =
        i % 5 ? std::optional<std::string>("https://media.steampowered.com/steamcommunity/public/images/apps/" +
                                           std::to_string(id) + "/0123456789abcdef0123456789abcdef01234567.jpg")
              : std::nullopt;
    const std::optional<std::int64_t> last = i % 4 ? std::optional<std::int64_t>(fetched_at - i) : std::nullopt;
    if (!st->reset() || !st->bind_all(steam_id, id, name, static_cast<std::uint32_t>(i * 3), icon, fetched_at, last,
                                      static_cast<std::uint32_t>(i % 60)) ||
        !st->run())
      std::abort();
  }
  if (!tx->commit()) std::abort();
}

}  // namespace qm::test
