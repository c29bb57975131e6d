#pragma once
// Writes the Steam client's binary KeyValues files (the user's stats file
// and a game's achievement schema) for tests: entries in the order given,
// every number little-endian.
//
//   test::KvWriter w;
//   w.begin("cache").begin("1").begin("AchievementTimes").i32("0", 1700000000).end().end().end();
//   test::write_kv(path, w);
#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::test {

class KvWriter {
 public:
  KvWriter& begin(std::string_view key) { return head(0, key); }
  KvWriter& end(std::uint8_t type = 8) {
    bytes_.push_back(type);
    return *this;
  }
  KvWriter& str(std::string_view key, std::string_view value) {
    head(1, key);
    text(value);
    return *this;
  }
  // Types 2, 4 or 6.
  KvWriter& i32(std::string_view key, std::int32_t v, std::uint8_t type = 2) {
    head(type, key);
    le(static_cast<std::uint32_t>(v), 4);
    return *this;
  }
  KvWriter& f32(std::string_view key, float v) {
    head(3, key);
    le(std::bit_cast<std::uint32_t>(v), 4);
    return *this;
  }
  // Types 7 or 10.
  KvWriter& i64(std::string_view key, std::int64_t v, std::uint8_t type = 7) {
    head(type, key);
    le(static_cast<std::uint64_t>(v), 8);
    return *this;
  }
  KvWriter& raw(std::initializer_list<std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  KvWriter& head(std::uint8_t type, std::string_view key) {
    bytes_.push_back(type);
    text(key);
    return *this;
  }
  void text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
  }
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

inline void write_kv(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// (stat key, bit key) -> unlock time in seconds.
using KvUnlocks = std::map<std::pair<std::string, std::string>, std::int64_t>;

// A user stats file: the stats under "cache" (or at the root), each with
// its "AchievementTimes" (32-bit values, as the client writes them).
inline std::vector<std::uint8_t> stats_file(const KvUnlocks& unlocks, bool under_cache = true) {
  KvWriter w;
  if (under_cache) w.begin("cache").i32("crc", 12345);
  std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> by_stat;
  for (const auto& [key, at] : unlocks) by_stat[key.first].emplace_back(key.second, at);
  for (const auto& [stat, bits] : by_stat) {
    w.begin(stat).i32("data", 7).begin("AchievementTimes");
    for (const auto& [bit, at] : bits) w.i32(bit, static_cast<std::int32_t>(at));
    w.end().end();
  }
  if (under_cache) w.end();
  w.end();
  return w.bytes();
}

struct KvSchemaEntry {
  std::string stat, bit, api_name, name, desc;
  std::optional<std::string> icon;
};

// A schema file of one game: its name and achievements in the language given
// (the display texts as language maps with that language and "english").
inline std::vector<std::uint8_t> schema_file(std::uint32_t app_id, const std::optional<std::string>& game_name,
                                             const std::vector<KvSchemaEntry>& entries,
                                             std::string_view language = "english") {
  KvWriter w;
  w.begin(std::to_string(app_id));
  if (game_name) w.str("gamename", *game_name);
  w.begin("stats");
  std::map<std::string, std::vector<const KvSchemaEntry*>> by_stat;
  for (const auto& e : entries) by_stat[e.stat].push_back(&e);
  for (const auto& [stat, bits] : by_stat) {
    w.begin(stat).i32("type", 4).begin("bits");
    for (const KvSchemaEntry* e : bits) {
      w.begin(e->bit).str("name", e->api_name).begin("display");
      w.begin("name").str(language, e->name);
      if (language != "english") w.str("english", "EN " + e->name);
      w.end();
      w.begin("desc").str(language, e->desc).end();
      w.i32("hidden", 0);
      if (e->icon) w.str("icon", *e->icon);
      w.end().end();
    }
    w.end().end();
  }
  w.end().end().end();
  return w.bytes();
}

// Sets a file's modification time (file systems keep it coarser than two
// quick writes apart).
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace qm::test
