#pragma once
// The floor of the answers built from the library cache: one account's cached
// games read with the cache's own statement (the same rows, the same order),
// every column read through the standard calls, nothing else done with them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace qm::bench {

// The number of rows read.
inline int bare_cache_read(sqlite3* db, const std::string& steam_id) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT app_id, name, playtime_minutes, icon_url, fetched_at, last_played, playtime_2weeks "
                     "FROM game_cache WHERE steam_id = ? ORDER BY name COLLATE NOCASE",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, steam_id.c_str(), -1, SQLITE_TRANSIENT);
  std::int64_t sum = 0;
  int rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sum += sqlite3_column_int64(st, 0) + sqlite3_column_bytes(st, 1) + sqlite3_column_int64(st, 2) +
           sqlite3_column_bytes(st, 3) + sqlite3_column_int64(st, 4) + sqlite3_column_int64(st, 5) +
           sqlite3_column_int64(st, 6);
    benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
    benchmark::DoNotOptimize(sqlite3_column_text(st, 3));
    ++rows;
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(sum);
  return rows;
}

}  // namespace qm::bench
