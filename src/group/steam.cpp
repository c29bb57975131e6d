/*
 * Holds the Steam calls and the text rules that the group code shares. The key comes first, since
 * it is passed to the summary requests, which work through the IDs chunk by chunk and drop what
 * was already collected when one fails. Parsing an app id and ordering names use neither the
 * network nor shared state.
 */
#include "group/steam.hpp"

#include <algorithm>
#include <numeric>

#include "key_store/key_store.hpp"
#include "steam_local/text.hpp"

namespace qm::group {

std::expected<std::string, GroupError> require_api_key() {
  auto key = key_store::steam_api_key();
  if (!key) return std::unexpected(GroupError::key_store(std::move(key.error())));
  if (!*key) return std::unexpected(GroupError::no_api_key());
  return std::move(**key);
}

std::expected<std::vector<steam_api::PlayerSummary>, steam_api::SteamApiError> fetch_player_summaries(
    const std::string& key, std::span<const std::string> steam_ids) {
  std::vector<steam_api::PlayerSummary> out;
  std::vector<std::string> chunk;
  for (std::size_t at = 0; at < steam_ids.size(); at += SUMMARY_CHUNK) {
    // The last chunk may be short: 250 IDs go out as 100, 100 and 50.
    const std::size_t end = std::min(steam_ids.size(), at + SUMMARY_CHUNK);
    chunk.assign(steam_ids.begin() + static_cast<std::ptrdiff_t>(at), steam_ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto got = steam_api::get_player_summaries(key, chunk);
    if (!got) return std::unexpected(std::move(got.error()));
    std::move(got->begin(), got->end(), std::back_inserter(out));
  }
  return out;
}

std::optional<std::uint32_t> parse_app_id(std::string_view game_id) {
  if (!game_id.empty() && game_id.front() == '+') game_id.remove_prefix(1);
  if (game_id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : game_id) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps `value` far below the 64-bit limit, however long the text
    // is; "4294967296" is refused at its last digit.
    if (value > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<std::size_t> order_by_lower(std::span<const std::string_view> keys) {
  std::vector<std::string> lower;
  lower.reserve(keys.size());
  // Each key is lowered once up front, so the sort does not convert again for every comparison.
  for (auto k : keys) lower.push_back(steam_local::text::to_lower(k));
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lower[a] < lower[b]; });
  return order;
}

}  // namespace qm::group
