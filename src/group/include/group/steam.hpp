#pragma once
// The Steam side of the group: the stored key and players' summaries in
// requests of at most 100 IDs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "group/error.hpp"
#include "steam_api/player.hpp"

namespace qm::group {

inline constexpr std::size_t SUMMARY_CHUNK = 100;

// The stored Steam Web API key; NoApiKey when none is stored, KeyStore when
// the credential store fails.
std::expected<std::string, GroupError> require_api_key();

// The summaries of `steam_ids`: consecutive chunks of at most SUMMARY_CHUNK
// IDs, one request after the other, the summaries appended in reply order.
// The first failing chunk fails the whole call; no IDs make no request.
std::expected<std::vector<steam_api::PlayerSummary>, steam_api::SteamApiError> fetch_player_summaries(
    const std::string& key, std::span<const std::string> steam_ids);

// A summary's game id as an app id: an optional "+" and then only the digits
// 0-9, at most 4294967295. Anything else (empty, a sign alone, another
// character, the 64-bit ids of non-Steam games) gives none.
std::optional<std::uint32_t> parse_app_id(std::string_view game_id);

// A stable order by the full Unicode lower case of each key, compared byte by
// byte (a prefix first): the permutation of indexes into `keys`.
std::vector<std::size_t> order_by_lower(std::span<const std::string_view> keys);

}  // namespace qm::group
