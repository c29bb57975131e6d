/*
 * Keeps store metadata and prices of apps in a database table and builds the JSON answers from it.
 * An answer lists the stored rows, stale ones included, and next to them the ids that need
 * fetching. ensure_app_metadata then fetches descriptions and refresh_prices fetches prices, each
 * in chunks. Both parts share one row but age separately, by fetched_at and price_fetched_at, so a
 * writer of one part has to carry the other over from the old row.
 */
#include "metadata/cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/json_text.hpp"
#include "metadata/region.hpp"

namespace qm::metadata {

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// The limit itself still counts as fresh. A row made by price_only_row has fetched_at 0 and is
// stale as soon as the clock exceeds FRESH_SECS.
bool is_fresh(const db::AppMetadata& row, std::int64_t now) {
  // now - fetched_at <= FRESH_SECS, written so that no subtraction can overflow.
  // (now is never negative, so now - FRESH_SECS cannot overflow).
  return row.fetched_at >= now - FRESH_SECS;
}

std::expected<CachedAndMissing, db::DbError> cached_rows_and_missing_ids(db::Db& db,
                                                                        std::span<const std::uint32_t> app_ids) {
  return cached_rows_and_missing_ids(db, app_ids, &clock::unix_now_secs);
}

// A stale row appears in rows while its id appears in missing, so a caller can show old data while
// new data is fetched. The missing ids keep the order of the request, and its duplicates.
std::expected<CachedAndMissing, db::DbError> cached_rows_and_missing_ids(db::Db& db,
                                                                        std::span<const std::uint32_t> app_ids,
                                                                        const NowFn& now_fn) {
  auto rows = db::load_app_metadata(db, app_ids);
  if (!rows) return std::unexpected(rows.error());
  // One reading of the clock judges all the rows, so two rows of equal age cannot be judged
  // differently.
  const std::int64_t now = now_fn();
  std::unordered_set<std::uint32_t> fresh;
  fresh.reserve(rows->size());
  for (const auto& row : *rows)
    if (is_fresh(row, now)) fresh.insert(row.app_id);
  CachedAndMissing out;
  for (const auto id : app_ids)
    if (!fresh.contains(id)) out.missing.push_back(id);
  out.rows = std::move(*rows);
  return out;
}

namespace {

// Forwarding the optional into value() moves the text out of an rvalue and copies it from an
// lvalue.
template <class Text>
Json text_or_null(Text&& v) {
  return v ? Json(std::forward<Text>(v).value()) : Json(nullptr);
}

// Fills `out` from a row; with an rvalue row its texts are moved, not copied.
template <class Row>
void fill_row_object(Row&& row, Json& out) {
  out = Json::object();
  // The members go straight to the end of the object's list: the keys are
  // known to be distinct, so the per-key look-up of operator[] is skipped.
  auto& obj = out.get_ref<Json::object_t&>();
  // Thirteen is the number of members added below. A new member must also be added to append_row,
  // at the same place, as both have to give the same object.
  obj.reserve(13);
  obj.emplace_back("app_id", row.app_id);
  obj.emplace_back("is_multiplayer", or_null(row.is_multiplayer));
  // The row is forwarded several times, but each time a different member is taken from it, so
  // nothing is read after it was moved.
  obj.emplace_back("category_ids", text_or_null(std::forward<Row>(row).category_ids));
  obj.emplace_back("fetched_at", row.fetched_at);
  obj.emplace_back("price_cents", or_null(row.price_cents));
  obj.emplace_back("price_currency", text_or_null(std::forward<Row>(row).price_currency));
  obj.emplace_back("discount_percent", or_null(row.discount_percent));
  obj.emplace_back("price_fetched_at", or_null(row.price_fetched_at));
  obj.emplace_back("cover_url", text_or_null(std::forward<Row>(row).cover_url));
  obj.emplace_back("header_url", text_or_null(std::forward<Row>(row).header_url));
  obj.emplace_back("tag_ids", text_or_null(std::forward<Row>(row).tag_ids));
  obj.emplace_back("hero_url", text_or_null(std::forward<Row>(row).hero_url));
  obj.emplace_back("price_region", text_or_null(std::forward<Row>(row).price_region));
}

}  // namespace

void write_app_metadata_json(const db::AppMetadata& row, Json& out) { fill_row_object(row, out); }

void write_entries_field(Json& map, std::span<const db::AppMetadata> rows) {
  Json entries = Json::array();
  entries.get_ref<Json::array_t&>().reserve(rows.size());
  // emplace_back adds a null element and returns a reference to it; the row is built in place
  // there, not copied in afterwards.
  for (const auto& row : rows) fill_row_object(row, entries.emplace_back());
  map["entries"] = std::move(entries);
}

// Takes the texts out of the rows, which must not be read for them afterwards. The overload for a
// span copies and leaves its rows intact.
void write_entries_field(Json& map, std::vector<db::AppMetadata>&& rows) {
  Json entries = Json::array();
  entries.get_ref<Json::array_t&>().reserve(rows.size());
  for (auto& row : rows) fill_row_object(std::move(row), entries.emplace_back());
  map["entries"] = std::move(entries);
}

namespace {

// One row's object as fill_row_object makes it, from a row or a row's view.
template <class Row>
void append_row(json_text::Writer& w, const Row& r) {
  // The keys are fixed and need no escaping, so they are written raw with their punctuation. The
  // stored texts go through opt_string instead, since they can hold characters that need it.
  w.raw(R"({"app_id":)");
  w.integer(r.app_id);
  w.raw(R"(,"is_multiplayer":)");
  if (r.is_multiplayer)
    w.boolean(*r.is_multiplayer);
  else
    w.raw("null");
  w.raw(R"(,"category_ids":)");
  w.opt_string(r.category_ids);
  w.raw(R"(,"fetched_at":)");
  w.integer(r.fetched_at);
  w.raw(R"(,"price_cents":)");
  w.opt_integer(r.price_cents);
  w.raw(R"(,"price_currency":)");
  w.opt_string(r.price_currency);
  w.raw(R"(,"discount_percent":)");
  w.opt_integer(r.discount_percent);
  w.raw(R"(,"price_fetched_at":)");
  w.opt_integer(r.price_fetched_at);
  w.raw(R"(,"cover_url":)");
  w.opt_string(r.cover_url);
  w.raw(R"(,"header_url":)");
  w.opt_string(r.header_url);
  w.raw(R"(,"tag_ids":)");
  w.opt_string(r.tag_ids);
  w.raw(R"(,"hero_url":)");
  w.opt_string(r.hero_url);
  w.raw(R"(,"price_region":)");
  w.opt_string(r.price_region);
  w.raw('}');
}

void append_needs_fetch(json_text::Writer& w, std::span<const std::uint32_t> needs_fetch) {
  // Begins by closing the entries array, so it must directly follow the last row, or the opening
  // text when there are no rows.
  w.raw(R"(],"needs_fetch":[)");
  for (std::size_t i = 0; i < needs_fetch.size(); ++i) {
    if (i) w.raw(',');
    w.integer(needs_fetch[i]);
  }
  w.raw("]}");
}

}  // namespace

std::string entries_and_needs_fetch_text(std::span<const db::AppMetadata> rows,
                                         std::span<const std::uint32_t> needs_fetch) {
  auto text_size = [](const std::optional<std::string>& v) { return v ? v->size() : 0; };
  // An estimate of the final length. Twelve bytes cover a ten-digit id with its comma; the 320 per
  // row stand for keys and numbers, with the lengths of the texts added.
  std::size_t size = 64 + 12 * needs_fetch.size();
  for (const auto& r : rows)
    size += 320 + text_size(r.category_ids) + text_size(r.price_currency) + text_size(r.cover_url) +
            text_size(r.header_url) + text_size(r.tag_ids) + text_size(r.hero_url) + text_size(r.price_region);
  json_text::Writer w(size);
  w.raw(R"({"entries":[)");
  bool first = true;
  for (const auto& r : rows) {
    if (!first) w.raw(',');
    first = false;
    append_row(w, r);
  }
  append_needs_fetch(w, needs_fetch);
  return w.take();
}

namespace {

// Writes the rows as the database visits them, without collecting them first, and notes which are
// fresh on the way. The missing ids can be known only after the last row, so they follow the
// entries. On an error the writer holds half an answer, which the callers drop.
std::expected<void, db::DbError> write_answer(json_text::Writer& w, db::Db& db, std::span<const std::uint32_t> app_ids,
                                              const NowFn& now_fn) {
  w.raw(R"({"entries":[)");
  // The rows come by ascending app id: the fresh ids are kept sorted.
  std::vector<std::uint32_t> fresh;
  fresh.reserve(app_ids.size());
  std::int64_t now = 0;
  bool first = true;
  bool have_now = false;
  auto read = db::visit_app_metadata(db, app_ids, [&](const db::AppMetadataView& r) {
    // The clock is read at the first row. Without rows it is not read at all, and none is needed:
    // every requested id is then missing.
    if (!have_now) {
      now = now_fn();
      have_now = true;
    }
    if (!first) w.raw(',');
    first = false;
    append_row(w, r);
    // now - fetched_at <= FRESH_SECS, as is_fresh writes it.
    if (r.fetched_at >= now - FRESH_SECS) fresh.push_back(r.app_id);
  });
  if (!read) return std::unexpected(read.error());
  // The binary search below gives wrong answers on unsorted ids. The test costs one pass and
  // spares the sort when the rows came in order.
  if (!std::is_sorted(fresh.begin(), fresh.end())) std::sort(fresh.begin(), fresh.end());
  std::vector<std::uint32_t> missing;
  for (const auto id : app_ids)
    if (!std::binary_search(fresh.begin(), fresh.end(), id)) missing.push_back(id);
  append_needs_fetch(w, missing);
  return {};
}

// Room for a typical row with its three image URLs up front: the text is not
// copied as it grows.
std::size_t expected_size(std::span<const std::uint32_t> app_ids) { return 64 + app_ids.size() * 720; }

}  // namespace

std::expected<std::string, db::DbError> app_metadata_answer_text(db::Db& db, std::span<const std::uint32_t> app_ids,
                                                                const NowFn& now_fn) {
  json_text::Writer w(expected_size(app_ids));
  if (auto r = write_answer(w, db, app_ids, now_fn); !r) return std::unexpected(r.error());
  return w.take();
}

// Builds the same text as app_metadata_answer_text and differs only in handing it over as a Json
// value.
std::expected<Json, db::DbError> app_metadata_answer(db::Db& db, std::span<const std::uint32_t> app_ids,
                                                     const NowFn& now_fn) {
  json_text::Writer w(expected_size(app_ids));
  if (auto r = write_answer(w, db, app_ids, now_fn); !r) return std::unexpected(r.error());
  return w.take_raw_json();
}

std::string_view error_code(const MetadataError& e) {
  switch (e.kind) {
    case MetadataError::Kind::SteamApi:
      return steam_api::code(e.steam);
    case MetadataError::Kind::Database:
      return db::code(e.db);
    case MetadataError::Kind::Json:
      return "serde_error";
  }
  // Reached only for a kind outside the three cases, which the language allows an enum to hold.
  return "db_error";
}

bool price_is_fresh(const db::AppMetadata& row, std::string_view region, std::int64_t now) {
  // A row without an amount is not fresh however recent its check was, so an app that has no price
  // is asked for again at each refresh.
  if (!row.price_fetched_at || !row.price_cents) return false;
  // A row without a region counts as a US price. It is therefore fresh for "US" and stale for
  // another region, whatever its age.
  const std::string_view row_region = row.price_region ? std::string_view(*row.price_region) : std::string_view("US");
  if (row_region != region) return false;
  // now - price_fetched_at <= PRICE_FRESH_SECS without overflow (now >= 0).
  return *row.price_fetched_at >= now - PRICE_FRESH_SECS;
}

// Builds an image address from a path pattern and a file name. The pattern
// "apps/10/${FILENAME}?t=1" with "header.jpg" ends in "/store_item_assets/apps/10/header.jpg?t=1".
// A refused pattern gives no address.
std::optional<std::string> asset_url(std::string_view format, std::string_view file) {
  // Only a plain relative path stays on the image server.
  if (format.empty() || format.front() == '/' || format.front() == '\\') return std::nullopt;
  // A backslash is refused anywhere because URL parsers commonly read it as a slash, which would
  // get round the tests for slashes.
  if (format.find("//") != std::string_view::npos || format.find('\\') != std::string_view::npos) return std::nullopt;
  const auto colon = format.find(':');
  // Only a colon before the first slash can end a scheme: "a:b/c" is refused and "a/b:c" is kept.
  // Without a slash, find returns npos, the largest value, so any colon is refused.
  if (colon != std::string_view::npos && colon < format.find('/')) return std::nullopt;  // a scheme
  constexpr std::string_view PLACEHOLDER = "${FILENAME}";
  std::string url = endpoints::current().steam_store_assets;
  url += "/store_item_assets/";
  std::size_t at = 0;
  for (;;) {
    // The search runs over the pattern and not over the result, so a placeholder inside the file
    // name would not be replaced again.
    const auto hit = format.find(PLACEHOLDER, at);
    if (hit == std::string_view::npos) {
      url.append(format.substr(at));
      break;
    }
    url.append(format.substr(at, hit - at));
    url.append(file);
    at = hit + PLACEHOLDER.size();
  }
  return url;
}

namespace {

// Gives text such as "[1,9,27]". No ids give "[]", which differs from the null of a row whose
// lists are not known.
std::string id_list_text(const std::vector<std::uint32_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

bool any_multiplayer(const std::vector<std::uint32_t>& ids) {
  return std::any_of(ids.begin(), ids.end(), [](std::uint32_t id) {
    return std::find(std::begin(MULTIPLAYER_CATEGORIES), std::end(MULTIPLAYER_CATEGORIES), id) !=
           std::end(MULTIPLAYER_CATEGORIES);
  });
}

// Descriptions are requested without prices, and upsert_rows replaces whole rows. Without this
// copy each new description would erase the stored price. A null old row leaves the price empty.
void carry_prices(db::AppMetadata& row, const db::AppMetadata* old) {
  if (!old) return;
  row.price_cents = old->price_cents;
  row.price_currency = old->price_currency;
  row.discount_percent = old->discount_percent;
  row.price_fetched_at = old->price_fetched_at;
  row.price_region = old->price_region;
}

std::unordered_map<std::uint32_t, db::AppMetadata> index_rows(std::vector<db::AppMetadata>&& rows) {
  std::unordered_map<std::uint32_t, db::AppMetadata> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    const auto id = r.app_id;
    out.insert_or_assign(id, std::move(r));
  }
  return out;
}

// The pointer leads into the map. It survives the insertion of other ids, but the row behind it
// changes when its own id is assigned again.
const db::AppMetadata* find_row(const std::unordered_map<std::uint32_t, db::AppMetadata>& index, std::uint32_t id) {
  auto it = index.find(id);
  return it == index.end() ? nullptr : &it->second;
}

}  // namespace

// Builds a full replacement row. Only the price comes from the old row; an image address the item
// does not provide ends up null, even if the old row had one.
db::AppMetadata row_from_item(const StoreItem& item, std::int64_t now, const db::AppMetadata* old) {
  db::AppMetadata row;
  row.app_id = item.appid;
  row.fetched_at = now;

  std::vector<std::uint32_t> categories;
  const auto& c = item.categories;
  categories.reserve(c.supported_player_categoryids.size() + c.feature_categoryids.size() +
                     c.controller_categoryids.size());
  categories.insert(categories.end(), c.supported_player_categoryids.begin(), c.supported_player_categoryids.end());
  categories.insert(categories.end(), c.feature_categoryids.begin(), c.feature_categoryids.end());
  categories.insert(categories.end(), c.controller_categoryids.begin(), c.controller_categoryids.end());
  // The three lists can name the same category, and unique removes only equal neighbours, so
  // sorting has to come first: 9, 1, 9 becomes 1, 9, 9 and then 1, 9.
  std::sort(categories.begin(), categories.end());
  categories.erase(std::unique(categories.begin(), categories.end()), categories.end());
  row.category_ids = id_list_text(categories);
  row.is_multiplayer = any_multiplayer(categories);
  row.tag_ids = id_list_text(item.tagids);

  if (item.assets && item.assets->asset_url_format) {
    const auto& a = *item.assets;
    const std::string& format = *a.asset_url_format;
    // Prefers the double-size cover and falls back to the normal one. If neither is given, the
    // pointer-like test below leaves cover_url null.
    const auto& cover = a.library_capsule_2x ? a.library_capsule_2x : a.library_capsule;
    if (cover) row.cover_url = asset_url(format, *cover);
    if (a.header) row.header_url = asset_url(format, *a.header);
    if (a.library_hero) row.hero_url = asset_url(format, *a.library_hero);
  }
  carry_prices(row, old);
  return row;
}

db::AppMetadata price_only_row(std::uint32_t app_id, std::string_view region, std::int64_t now) {
  db::AppMetadata row;
  row.app_id = app_id;
  // Zero marks the description as never fetched, so is_fresh does not hold the row for complete
  // merely because a price was stored.
  row.fetched_at = 0;
  row.price_currency = std::string(currency_for_region(region));
  row.price_fetched_at = now;
  row.price_region = std::string(region);
  return row;
}

// Writes the rows in one transaction, and commit is reached only when each of them went through.
// An empty list returns before the lock is taken.
std::expected<void, db::DbError> upsert_rows(db::Db& db, std::span<const db::AppMetadata> rows) {
  if (rows.empty()) return {};
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  // tx is declared after conn and therefore destroyed before it, so the transaction is over before
  // the connection's lock is released.
  auto tx = db::Transaction::begin(**conn, "BEGIN");
  if (!tx) return std::unexpected(tx.error());
  {
    // On a known app_id every other column is overwritten, with nulls as well, so callers must
    // pass complete rows. The column list, the placeholders and the arguments of bind_all share
    // one order and must change together.
    auto st = (*conn)->prepare(
        "INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, "
        "discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url, price_region) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(app_id) DO UPDATE SET "
        "is_multiplayer = excluded.is_multiplayer, category_ids = excluded.category_ids, "
        "fetched_at = excluded.fetched_at, price_cents = excluded.price_cents, "
        "price_currency = excluded.price_currency, discount_percent = excluded.discount_percent, "
        "price_fetched_at = excluded.price_fetched_at, cover_url = excluded.cover_url, "
        "header_url = excluded.header_url, tag_ids = excluded.tag_ids, hero_url = excluded.hero_url, "
        "price_region = excluded.price_region");
    if (!st) return std::unexpected(st.error());
    for (const auto& r : rows) {
      std::optional<std::int64_t> multiplayer;
      // Stored as 1 or 0, with null kept for unknown.
      if (r.is_multiplayer) multiplayer = *r.is_multiplayer ? 1 : 0;
      std::optional<std::int64_t> discount;
      if (r.discount_percent) discount = *r.discount_percent;
      if (auto b = st->bind_all(r.app_id, multiplayer, r.category_ids, r.fetched_at, r.price_cents, r.price_currency,
                                discount, r.price_fetched_at, r.cover_url, r.header_url, r.tag_ids, r.hero_url,
                                r.price_region);
          !b)
        return std::unexpected(b.error());
      if (auto run = st->run(); !run) return std::unexpected(run.error());
      // A statement that has run must be reset before it can be bound to the next row.
      if (auto reset = st->reset(); !reset) return std::unexpected(reset.error());
    }
  }  // the statement is finalized before COMMIT
  return tx->commit();
}

// Requests each id it is given without testing its age, so the caller should pass only the missing
// ones. A failed id may still have a row: failed lists what the store did not describe, rows lists
// what was written.
std::expected<EnsureResult, MetadataError> ensure_app_metadata(db::Db& db, std::span<const std::uint32_t> app_ids,
                                                               const NowFn& now_fn) {
  EnsureResult out;
  if (app_ids.empty()) return out;
  auto stored = db::load_app_metadata(db, app_ids);
  if (!stored) return std::unexpected(MetadataError::database(std::move(stored.error())));
  const auto old = index_rows(std::move(*stored));

  for (std::size_t start = 0; start < app_ids.size(); start += ITEMS_PER_REQUEST) {
    // The last chunk takes what is left: if the limit were 50, 120 ids would go out as 50, 50 and
    // 20.
    const auto chunk = app_ids.subspan(start, std::min(ITEMS_PER_REQUEST, app_ids.size() - start));
    auto items = get_items(chunk, "US", /*price=*/false);
    if (!items) {
      // A failed request writes no rows, so the stored ones keep their age and are offered for
      // fetching again. The remaining chunks are still tried.
      out.failed.insert(out.failed.end(), chunk.begin(), chunk.end());
      continue;
    }
    const std::int64_t now = now_fn();
    std::unordered_set<std::uint32_t> described;
    described.reserve(items->size());
    for (const auto& item : *items) described.insert(item.appid);
    for (const auto id : chunk) {
      if (described.contains(id)) continue;
      out.failed.push_back(id);
      db::AppMetadata row;
      row.app_id = id;
      // An id missing from a successful answer gets a row with the current time, so it counts as
      // fresh and is not requested again until that runs out. Prices, images and tags are kept
      // from the old row; the categories and the multiplayer flag become null.
      row.fetched_at = now;
      if (const auto* o = find_row(old, id)) {
        carry_prices(row, o);
        row.cover_url = o->cover_url;
        row.header_url = o->header_url;
        row.tag_ids = o->tag_ids;
        row.hero_url = o->hero_url;
      }
      out.rows.push_back(std::move(row));
    }
    for (const auto& item : *items) out.rows.push_back(row_from_item(item, now, find_row(old, item.appid)));
  }

  // Written once after the last request, so the database is not locked while the network is waited
  // for. If the write fails, the fetched rows are lost to the caller too.
  if (auto w = upsert_rows(db, out.rows); !w) return std::unexpected(MetadataError::database(std::move(w.error())));
  return out;
}

std::expected<EnsureResult, MetadataError> ensure_app_metadata(db::Db& db, std::span<const std::uint32_t> app_ids) {
  return ensure_app_metadata(db, app_ids, &clock::unix_now_secs);
}

// Requests only the ids whose price is stale for the region, merges the answers into the stored
// rows and returns one row per app. The working map holds the newest state of each row throughout.
std::expected<std::vector<db::AppMetadata>, MetadataError> refresh_prices(db::Db& db,
                                                                          std::span<const std::uint32_t> app_ids,
                                                                          std::string_view region,
                                                                          const NowFn& now_fn) {
  const std::int64_t now = now_fn();
  auto stored = db::load_app_metadata(db, app_ids);
  if (!stored) return std::unexpected(MetadataError::database(std::move(stored.error())));
  auto working = index_rows(std::move(*stored));

  std::vector<std::uint32_t> stale;
  for (const auto id : app_ids) {
    const auto* row = find_row(working, id);
    // An app without a row is stale as well; it gets a new row from price_only_row further down.
    if (!row || !price_is_fresh(*row, region, now)) stale.push_back(id);
  }

  const std::string currency(currency_for_region(region));
  std::vector<db::AppMetadata> to_write;
  for (std::size_t start = 0; start < stale.size(); start += ITEMS_PER_REQUEST) {
    const auto chunk = std::span<const std::uint32_t>(stale).subspan(
        start, std::min(ITEMS_PER_REQUEST, stale.size() - start));
    auto items = get_items(chunk, region, /*price=*/true);
    // A failed chunk is passed over without an error. Its apps keep their old price in the result,
    // and those without a row are left out of it.
    if (!items) continue;
    for (const auto id : chunk) {
      // Items are matched by id because the answer may lack some. For a missing item the price and
      // the discount stay empty, and this replaces an older price.
      const auto item = std::find_if(items->begin(), items->end(), [id](const StoreItem& i) { return i.appid == id; });
      std::optional<std::int64_t> cents;
      std::optional<std::int32_t> discount;
      if (item != items->end()) {
        if (item->is_free.value_or(false)) {
          // A free app gets the amount 0 and not null, so price_is_fresh can accept it later.
          cents = 0;
          discount = 0;
        } else if (item->best_purchase_option) {
          const auto& o = *item->best_purchase_option;
          // The price meant for the user goes before the general one. An option without a discount
          // gives 0, while one without either price leaves the amount null.
          cents = o.user_final_price_in_cents ? o.user_final_price_in_cents : o.final_price_in_cents;
          discount = o.user_discount_pct ? *o.user_discount_pct : o.discount_pct.value_or(0);
        }
      }
      const auto* current = find_row(working, id);
      // A stored row is copied whole, so that its description, images and fetched_at survive the
      // full overwrite by upsert_rows.
      db::AppMetadata row = current ? *current : price_only_row(id, region, now);
      row.price_cents = cents;
      row.discount_percent = discount;
      row.price_currency = currency;
      row.price_fetched_at = now;
      row.price_region = std::string(region);
      // The map takes a copy first, and the row is moved into to_write afterwards; in the other
      // order the map would store a row whose texts are gone.
      working.insert_or_assign(id, row);
      to_write.push_back(std::move(row));
    }
  }

  if (auto w = upsert_rows(db, to_write); !w) return std::unexpected(MetadataError::database(std::move(w.error())));

  std::vector<db::AppMetadata> out;
  out.reserve(app_ids.size());
  for (const auto id : app_ids) {
    // extract takes the row out of the map without copying it. An id requested twice finds nothing
    // the second time, so each app appears once, at the place of its first mention.
    auto node = working.extract(id);
    if (!node.empty()) out.push_back(std::move(node.mapped()));
  }
  return out;
}

std::expected<std::vector<db::AppMetadata>, MetadataError> refresh_prices(db::Db& db,
                                                                          std::span<const std::uint32_t> app_ids,
                                                                          std::string_view region) {
  return refresh_prices(db, app_ids, region, &clock::unix_now_secs);
}

}  // namespace qm::metadata
