#pragma once
// The Steam client's binary KeyValues format, as far as the achievement
// files use it, and what the feed takes from their trees: the unlock times
// of a user's stats file and the names of a game's schema. Reading the
// files themselves is in achievements_local.hpp.
//
// A file is the entries of the root map, one after another: a type byte, a
// key (bytes up to a NUL) and the value. Type 0 is a nested map (its entries,
// then an end byte 8 or 11), 1 a NUL-ended text, 2, 4 and 6 a signed 32-bit
// integer, 3 a 32-bit float, 7 and 10 a 64-bit integer, all little-endian.
// Every other type byte makes the whole file unreadable, as do a value cut
// short, a text without its NUL, a nested map without its end byte and maps
// nested more than 32 deep below the root. The root needs no end byte; what
// follows an end byte of the root is ignored. Texts are UTF-8 with invalid
// sequences replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm::remote::achievements {

// Deepest nesting of maps below the root that a file may have.
inline constexpr int MAX_KV_DEPTH = 32;

struct KvEntry;
struct KvValue;

// Entries ordered by key (bytewise, a shorter key before a longer one that
// starts with it), each key once.
struct KvMap {
  std::vector<KvEntry> entries;

  // The value under `key`, or null.
  const KvValue* find(std::string_view key) const;
  const KvMap* find_map(std::string_view key) const;
  const std::string* find_string(std::string_view key) const;
  bool empty() const { return entries.empty(); }
};

struct KvValue {
  std::variant<KvMap, std::string, std::int64_t, float> value;

  const KvMap* map() const { return std::get_if<KvMap>(&value); }
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
};

struct KvEntry {
  std::string key;
  KvValue value;
};

// The text from `pos` up to the next NUL, decoded; `pos` moves past the NUL.
// None when no NUL follows.
std::optional<std::string> read_kv_text(std::span<const std::uint8_t> data, std::size_t& pos);

// The entries of one map from `pos`, up to and including its end byte (or,
// at depth 0, up to the end of the data); `pos` moves past them. None when
// the map is malformed.
std::optional<KvMap> parse_kv_map(std::span<const std::uint8_t> data, std::size_t& pos, int depth);

// A whole file's bytes parsed as the root map.
std::optional<KvMap> parse_kv(std::span<const std::uint8_t> data);

// ---- what the trees hold ----

// The language whose texts stand in for one a schema lacks.
inline constexpr std::string_view SCHEMA_FALLBACK_LANGUAGE = "english";

// (stat key, bit key): where both files hold one achievement. Ordered by
// the stat key, then the bit key, bytewise.
using AchievementKey = std::pair<std::string, std::string>;
// Unlock times in seconds since 1970.
using UnlockTimes = std::map<AchievementKey, std::int64_t>;

// The unlock times of a stats tree: under "cache" when the root has it,
// else under the root; per stat, its "AchievementTimes" entries that are
// integers of at least 1.
UnlockTimes unlock_times(const KvMap& root);

struct SchemaAchievement {
  std::string api_name;
  std::string display_name;
  std::string description;
  std::optional<std::string> icon;  // the icon's file name, as the file holds it
  bool operator==(const SchemaAchievement&) const = default;
};

struct AchievementSchema {
  std::optional<std::string> game_name;
  std::map<AchievementKey, SchemaAchievement> achievements;
};

// The schema of a schema tree in language `language`: the root's first
// entry is the game; its display texts in that language, else in
// "english".
AchievementSchema schema_from(const KvMap& root, std::string_view language);

}  // namespace qm::remote::achievements
