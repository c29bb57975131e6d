// The store metadata cache: writing 1,000 rows in one transaction, the strict
// decode of a 50-item GetItems reply, and the answer of app_metadata_get for
// 10,000 ids against its floor, the bare SQLite read of the same rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "metadata/rows.hpp"
#include "db/db.hpp"
#include "metadata/cache.hpp"
#include "metadata/store_items.hpp"
#include "support/temp_dir.hpp"

namespace {

// A fixed clock: the rows are stamped with it and the readers are handed it as the present, so a
// row's age is zero whatever day the benchmark runs.
constexpr std::int64_t NOW = 1'700'000'000;

// Only the id differs from row to row, which keeps the work per row even. The values are
// positional, so they must follow the order of AppMetadata's fields; the SELECT in
// BM_BareSqliteRead10000 lists its columns in that order too.
qm::db::AppMetadata sample_row(std::uint32_t id) {
  return qm::db::AppMetadata{id,
                             true,
                             "[1,2,49]",
                             NOW,
                             1999,
                             "EUR",
                             10,
                             NOW,
                             "https://shared.akamai.steamstatic.com/store_item_assets/steam/apps/1/library_600x900_2x.jpg",
                             "https://shared.akamai.steamstatic.com/store_item_assets/steam/apps/1/header.jpg",
                             "[19,492,1663,1774,3859]",
                             "https://shared.akamai.steamstatic.com/store_item_assets/steam/apps/1/library_hero.jpg",
                             "DE"};
}

struct Fixture {
  // Declared before db, so it is destroyed after it: the database closes while its folder still
  // exists.
  qm::test::TempDir dir;
  std::unique_ptr<qm::db::Db> db;
  std::vector<std::uint32_t> ids;

  Fixture() {
    auto conn = qm::db::open(dir.path());
    if (!conn) std::abort();
    db = std::make_unique<qm::db::Db>(std::move(*conn));
    std::vector<qm::db::AppMetadata> rows;
    for (std::uint32_t i = 0; i < 10'000; ++i) {
      // The ids run 10, 20, ... up to 100,000 (i = 9,999), so they stay clear of those
      // BM_UpsertRows1000 writes.
      ids.push_back(10 + i * 10);
      rows.push_back(sample_row(10 + i * 10));
    }
    if (!qm::metadata::upsert_rows(*db, rows)) std::abort();
  }
};

Fixture& fixture() {
  // Built on the first call and shared from then on. Benchmarks call this before their timed loop,
  // so filling the 10,000 rows is not measured, and a run of the decode benchmark alone opens no
  // database.
  static Fixture f;
  return f;
}

void BM_UpsertRows1000(benchmark::State& state) {
  auto& f = fixture();
  std::vector<qm::db::AppMetadata> rows;
  // Ids 1,000,000 to 1,000,999 lie outside f.ids, so the read benchmarks still find exactly 10,000
  // rows. Each pass writes the same ids: the first write finds them absent, later ones meet
  // existing rows, and the table does not grow with the iteration count.
  for (std::uint32_t i = 0; i < 1000; ++i) rows.push_back(sample_row(1'000'000 + i));
  for (auto _ : state) {
    if (!qm::metadata::upsert_rows(*f.db, rows)) state.SkipWithError("write failed");
  }
  // Counts rows, not transactions, so the reported rate is rows per second.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_UpsertRows1000)->Unit(benchmark::kMillisecond);

// Builds a reply of n items that differ only in id, name and appid: n = 2 gives "Game 0" with
// appid 1000 and "Game 1" with appid 1001. The prices are quoted strings while the discount is a
// number, and the description holds an HTML entity.
std::string items_reply(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) {
    // The comma goes before each item but the first, so n = 0 still yields a valid empty array.
    if (i) list += ",";
    list += R"({"item_type":0,"id":)" + std::to_string(i) + R"(,"success":1,"visible":true,"name":"Game )" +
            std::to_string(i) + R"(","store_url_path":"app/1/Game/","appid":)" + std::to_string(1000 + i) +
            R"(,"type":0,"is_free":false,"categories":{"supported_player_categoryids":[1,9,49],)"
            R"("feature_categoryids":[22,23,28,29,30,35,62],"controller_categoryids":[18,28]},)"
            R"("best_purchase_option":{"packageid":1,"purchase_option_name":"Buy Game","final_price_in_cents":"1999",)"
            R"("original_price_in_cents":"2499","user_final_price_in_cents":"1999","formatted_final_price":"$19.99",)"
            R"("discount_pct":20,"user_discount_pct":20,"active_discounts":[],"user_can_purchase_as_gift":true},)"
            R"("assets":{"asset_url_format":"steam/apps/1/${FILENAME}?t=1700000000","main_capsule":"capsule_616x353.jpg",)"
            R"("small_capsule":"capsule_231x87.jpg","header":"header.jpg","library_capsule":"library_600x900.jpg",)"
            R"("library_capsule_2x":"library_600x900_2x.jpg","library_hero":"library_hero.jpg"},)"
            R"("tagids":[19,492,1663,1774,3859,3871,4182,5611,6730,7481,1695,3843,4747,1742,5547,1693,1697,3839,4637,4711],)"
            R"("basic_info":{"short_description":"A game about things &amp; more.","publishers":[{"name":"P","creator_clan_account_id":1}],)"
            R"("developers":[{"name":"D","creator_clan_account_id":2}]}})";
  }
  return R"({"response":{"store_items":[)" + list + "]}}";
}

void BM_DecodeItemsReply50(benchmark::State& state) {
  // Built once outside the loop, so only the decode is timed.
  const std::string body = items_reply(50);
  for (auto _ : state) {
    auto items = qm::metadata::decode_items_reply(body);
    // The count matters as well: a decode that dropped items would look faster than it is.
    if (!items || items->size() != 50) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeItemsReply50)->Unit(benchmark::kMicrosecond);

// The body of app_metadata_get: the rows and missing ids, and the answer.
void BM_AppMetadataGet10000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto cached = qm::metadata::cached_rows_and_missing_ids(*f.db, f.ids, [] { return NOW; });
    if (!cached || cached->rows.size() != 10'000) state.SkipWithError("read failed");
    qm::Json out = qm::Json::object();
    // The rows are moved out here; missing is a separate member and is still read on the next
    // line.
    qm::metadata::write_entries_field(out, std::move(cached->rows));
    out["needs_fetch"] = cached->missing;
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_AppMetadataGet10000)->Unit(benchmark::kMillisecond);

// The command's answer as it is sent: written while the rows are read, into
// the raw answer's own bytes.
void BM_AppMetadataGetText10000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto answer = qm::metadata::app_metadata_answer(*f.db, f.ids, [] { return NOW; });  // as the command hands it on
    if (!answer) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_AppMetadataGetText10000)->Unit(benchmark::kMillisecond);

// The same answer as a string, then wrapped (copied) as a raw answer.
void BM_AppMetadataGetTextThenRaw10000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto text = qm::metadata::app_metadata_answer_text(*f.db, f.ids, [] { return NOW; });
    if (!text) state.SkipWithError("read failed");
    // This wrapping is the step to compare with BM_AppMetadataGetText10000, which gets its answer
    // ready to send.
    auto answer = qm::raw_json(*text);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_AppMetadataGetTextThenRaw10000)->Unit(benchmark::kMillisecond);

// Its parts: the strict row read alone, and the answer from read rows.
void BM_LoadAppMetadata10000(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(qm::db::load_app_metadata(*f.db, f.ids));
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_LoadAppMetadata10000)->Unit(benchmark::kMillisecond);

void BM_EntriesJson10000(benchmark::State& state) {
  auto& f = fixture();
  // Read once, untimed, so the loop measures only the building of the JSON.
  auto rows = qm::db::load_app_metadata(*f.db, f.ids);
  if (!rows) std::abort();
  for (auto _ : state) {
    qm::Json out = qm::Json::object();
    // Passed without a move, unlike in BM_AppMetadataGet10000: the next pass needs the same rows
    // again.
    qm::metadata::write_entries_field(out, *rows);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_EntriesJson10000)->Unit(benchmark::kMillisecond);

// The floor: the same statement, every column read, nothing else.
void BM_BareSqliteRead10000(benchmark::State& state) {
  auto& f = fixture();
  std::string sql =
      "SELECT app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, discount_percent, "
      "price_fetched_at, cover_url, header_url, tag_ids, hero_url, price_region FROM app_metadata WHERE app_id IN (";
  // One placeholder per id, so three ids would give "?,?,?". With 10,000 of them, SQLite's limit
  // on bound parameters must be at least that high.
  for (std::size_t i = 0; i < f.ids.size(); ++i) sql += i ? ",?" : "?";
  sql += ")";
  for (auto _ : state) {
    auto c = f.db->lock();
    sqlite3_stmt* st = nullptr;
    // Prepared inside the loop, so parsing the long statement and binding its ids count towards
    // the floor.
    sqlite3_prepare_v2((*c)->raw(), sql.c_str(), -1, &st, nullptr);
    // SQLite numbers parameters from 1, hence i + 1.
    for (std::size_t i = 0; i < f.ids.size(); ++i) sqlite3_bind_int64(st, static_cast<int>(i + 1), f.ids[i]);
    std::int64_t sum = 0;
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // 13 is the number of columns in the SELECT; change the two together.
      for (int col = 0; col < 13; ++col) {
        if (sqlite3_column_type(st, col) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text(st, col));
          // Asked after sqlite3_column_text, so it is the length of the UTF-8 text just fetched.
          // Adding lengths and integers to sum gives each column's read a use.
          sum += sqlite3_column_bytes(st, col);
        } else {
          // A NULL column would also land here and add 0.
          sum += sqlite3_column_int64(st, col);
        }
      }
      ++rows;
    }
    // Finalized before the lock c is released at the end of the pass, so the statement never
    // outlives the hold on its connection.
    sqlite3_finalize(st);
    // Fewer rows would make the floor too low to compare with the other reads.
    if (rows != 10'000) state.SkipWithError("row count");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_BareSqliteRead10000)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace. It runs the benchmarks registered
// above.
BENCHMARK_MAIN();
