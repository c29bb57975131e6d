#pragma once
// Who among the people of a scope is in a Steam game right now: one pass over
// their player summaries, asked anew on every call and kept nowhere.
#include <expected>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"
#include "friends_playing/people.hpp"

namespace qm::friends_playing {

// The people of `scope` whose summary names a 32-bit app id, in the order of
// Steam's replies. No people: an empty list without reading the key.
std::expected<std::vector<PlayingApp>, FriendsPlayingError> presence(db::Db& db, Scope scope);

// [{"steam_id", "app_id"}, ...]
Json presence_json(const std::vector<PlayingApp>& playing);

}  // namespace qm::friends_playing
