/*
 * Supplies the store's tag names from a stored copy or from the web. `store_tags` reads the
 * setting, judges the copy's age, and fetches and saves a new list when needed. Stored copies and
 * web replies go through the same `read_tags`, so one malformed tag rejects a whole list from
 * either source. `cached_tag_names_text` writes the object form that `parse_cached_tag_names`
 * reads back.
 */
#include "metadata/tags.hpp"

#include "core/error.hpp"
#include "core/strict_json.hpp"
#include "settings/settings.hpp"
#include "steam_api/web_api.hpp"

namespace qm::metadata {

namespace sj = strict_json;

namespace {

// The tag objects of `list` (an array); none when any is malformed.
std::optional<std::vector<StoreTag>> read_tags(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<StoreTag> out;
  out.reserve(list.size());
  for (const auto& t : list) {
    if (!t.is_object()) return std::nullopt;
    auto id = sj::req_integer<std::uint32_t>(t, "tagid");
    auto name = sj::req_text(t, "name");
    if (!id || !name) return std::nullopt;
    out.push_back({*id, std::move(*name)});
  }
  return out;
}

}  // namespace

std::optional<CachedTagNames> parse_cached_tag_names(std::string_view text) {
  auto doc = sj::parse(text);
  if (!doc) return std::nullopt;
  const Json* fetched = nullptr;
  const Json* tags = nullptr;
  if (doc->is_object()) {
    fetched = sj::find(*doc, "fetched_at");
    tags = sj::find(*doc, "tags");
  } else if (doc->is_array() && doc->size() == 2) {
    // The array form goes by position: time first, tags second. An array of another length leaves
    // both pointers null and is rejected below.
    fetched = &(*doc)[0];
    tags = &(*doc)[1];
  }
  if (!fetched || !tags) return std::nullopt;
  auto at = sj::integer<std::int64_t>(*fetched, "fetched_at");
  if (!at) return std::nullopt;
  auto list = read_tags(*tags);
  if (!list) return std::nullopt;
  return CachedTagNames{*at, std::move(*list)};
}

Json tags_json(const std::vector<StoreTag>& tags) {
  Json out = Json::array();
  for (const auto& t : tags) {
    Json one = Json::object();
    one["tagid"] = t.tagid;
    one["name"] = t.name;
    out.push_back(std::move(one));
  }
  return out;
}

std::string cached_tag_names_text(const CachedTagNames& copy) {
  Json doc = Json::object();
  doc["fetched_at"] = copy.fetched_at;
  doc["tags"] = tags_json(copy.tags);
  return dump_json(doc);
}

std::expected<std::vector<StoreTag>, steam_api::SteamApiError> decode_tag_list_reply(std::string_view body) {
  using steam_api::SteamApiError;
  auto doc = sj::parse(body);
  if (!doc) return std::unexpected(SteamApiError::network("undecodable tag list: " + doc.error()));
  if (!doc->is_object()) return std::unexpected(SteamApiError::network("undecodable tag list: not an object"));
  auto response = sj::req_object(*doc, "response");
  if (!response) return std::unexpected(SteamApiError::network("undecodable tag list: " + response.error()));
  auto list = sj::opt_array(**response, "tags");
  if (!list) return std::unexpected(SteamApiError::network("undecodable tag list: " + list.error()));
  // A reply without `tags` counts as an empty list, not an error; `store_tags` then declines to
  // save it.
  if (!*list) return std::vector<StoreTag>{};
  auto tags = read_tags(**list);
  if (!tags) return std::unexpected(SteamApiError::network("undecodable tag list: a malformed tag"));
  return std::move(*tags);
}

std::expected<std::vector<StoreTag>, steam_api::SteamApiError> fetch_tag_list() {
  using steam_api::SteamApiError;
  auto body = steam_api::get_keyless(std::string(GET_TAG_LIST_PATH) + "?language=english");
  if (!body) return std::unexpected(std::move(body.error()));
  return decode_tag_list_reply(*body);
}

std::expected<std::vector<StoreTag>, MetadataError> store_tags(db::Db& db, const NowFn& now) {
  auto stored_text = settings::read(db, STORE_TAG_NAMES_KEY);
  if (!stored_text) return std::unexpected(MetadataError::database(std::move(stored_text.error().db)));
  std::optional<CachedTagNames> stored;
  // Text that does not parse leaves `stored` empty, so a damaged copy leads to a fetch instead of
  // an error.
  if (*stored_text) stored = parse_cached_tag_names(**stored_text);

  // A copy dated in the future counts as young; the subtraction saturates.
  if (stored && !stored->tags.empty()) {
    std::int64_t age = 0;
    // The difference overflows upwards only for a negative `fetched_at`, which then counts as very
    // old; otherwise it overflows downwards and counts as young.
    if (__builtin_sub_overflow(now(), stored->fetched_at, &age)) age = stored->fetched_at < 0 ? INT64_MAX : INT64_MIN;
    // An age of 604799 is still served; at 604800 the list is fetched again.
    if (age < TAG_CACHE_MAX_AGE_SECS) return std::move(stored->tags);
  }

  auto fetched = fetch_tag_list();
  // An empty list must not replace a stored copy that still has names.
  if (fetched && !fetched->empty()) {
    CachedTagNames copy{now(), std::move(*fetched)};
    const std::string text = cached_tag_names_text(copy);
    // The copy's own timestamp is also passed as the time of the setting. If saving fails the
    // caller gets the database error, even though the tags were fetched.
    if (auto put = settings::put(db, STORE_TAG_NAMES_KEY, text, copy.fetched_at); !put)
      return std::unexpected(MetadataError::database(std::move(put.error())));
    return std::move(copy.tags);
  }
  // Reached when the fetch failed or came back empty. A parsed copy is served whatever its age,
  // even one without tags, so a fetch error surfaces only when there is no such copy.
  if (stored) return std::move(stored->tags);
  if (fetched) return std::vector<StoreTag>{};
  return std::unexpected(MetadataError::steam_api(std::move(fetched.error())));
}

}  // namespace qm::metadata
