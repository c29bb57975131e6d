#pragma once
// The store's tag names, kept as one JSON copy in the setting
// `store_tag_names` and fetched again from IStoreService/GetTagList/v1/ when
// the copy is a week old or empty; while the store cannot be reached any
// stored copy is served.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"
#include "metadata/cache.hpp"

namespace qm::metadata {

inline constexpr std::string_view STORE_TAG_NAMES_KEY = "store_tag_names";
inline constexpr std::string_view GET_TAG_LIST_PATH = "IStoreService/GetTagList/v1/";
inline constexpr std::int64_t TAG_CACHE_MAX_AGE_SECS = 604800;

struct StoreTag {
  std::uint32_t tagid = 0;
  std::string name;
  bool operator==(const StoreTag&) const = default;
};

struct CachedTagNames {
  std::int64_t fetched_at = 0;
  std::vector<StoreTag> tags;
  bool operator==(const CachedTagNames&) const = default;
};

// The stored copy: {"fetched_at": n, "tags": [...]} or [fetched_at, tags];
// none when the text is not such a value.
std::optional<CachedTagNames> parse_cached_tag_names(std::string_view text);

// The compact text {"fetched_at":n,"tags":[{"tagid":n,"name":"..."},...]}.
std::string cached_tag_names_text(const CachedTagNames& copy);

// Reads a GetTagList reply body {"response":{"tags":[...]}}.
std::expected<std::vector<StoreTag>, steam_api::SteamApiError> decode_tag_list_reply(std::string_view body);

// GET IStoreService/GetTagList/v1/?language=english, without an API key.
std::expected<std::vector<StoreTag>, steam_api::SteamApiError> fetch_tag_list();

// The tag list as the command answers it, from the stored copy or the store.
std::expected<std::vector<StoreTag>, MetadataError> store_tags(db::Db& db, const NowFn& now);

// [{"tagid", "name"}, ...]
Json tags_json(const std::vector<StoreTag>& tags);

}  // namespace qm::metadata
