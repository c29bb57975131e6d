/*
 * Decodes a binary key-value tree from a byte span and turns such trees into unlock times and an
 * achievement schema. One read position is shared by the nested parsing calls, each advancing it
 * past what it consumed, and a failure at any depth discards the whole tree. Each map is put in
 * key order before it is handed out, because the binary search in KvMap::find depends on that. The
 * two extractors skip entries of an unexpected shape instead of failing, and both key their
 * results by stat and bit, so the results can be matched.
 */
#include "remote/achievements_kv.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/utf8.hpp"

namespace qm::remote::achievements {

namespace {

bool key_less(const KvEntry& a, const KvEntry& b) { return a.key < b.key; }

// Needs pos <= data.size(), or the subtraction wraps. With too few bytes left pos stays where it
// was. The bytes 2C 01 00 00 read as 44 + 1 * 256 = 300.
template <class T>
std::optional<T> read_le(std::span<const std::uint8_t> data, std::size_t& pos) {
  if (data.size() - pos < sizeof(T)) return std::nullopt;
  // Collected unsigned so that the top byte can be shifted into the sign bit; the final cast turns
  // FF FF FF FF into -1 for a 32-bit T.
  std::make_unsigned_t<T> u = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(data[pos + i]) << (8 * i);
  pos += sizeof(T);
  return static_cast<T>(u);
}

// Entries in file order become the ordered map: sorted by key, and of
// entries with one key the last one read stays.
void order(std::vector<KvEntry>& entries) {
  // The comparison is <= so that two equal neighbours also count as out of order and a repeated
  // key reaches the clean-up below.
  if (std::is_sorted(entries.begin(), entries.end(), [](const KvEntry& a, const KvEntry& b) { return a.key <= b.key; }))
    return;  // the usual case: already in order, every key once
  // Stability matters: among equal keys the file order survives, so the end of each run is the
  // entry read last.
  std::stable_sort(entries.begin(), entries.end(), key_less);
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // For a=1, b=2, a=3 the sort gives a=1, a=3, b=2. The first is skipped, a=3 moves to slot 0,
    // b=2 to slot 1, and the list shrinks to two.
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;  // a later one replaces it
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

}  // namespace

// Requires entries sorted by key. The result points into this map and is valid only while its
// entries stay unchanged; an absent key gives nullptr.
const KvValue* KvMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const KvEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &it->value;
}

// An absent key and a value of another type both give nullptr, so callers need one check.
const KvMap* KvMap::find_map(std::string_view key) const {
  const KvValue* v = find(key);
  return v ? v->map() : nullptr;
}

const std::string* KvMap::find_string(std::string_view key) const {
  const KvValue* v = find(key);
  return v ? v->string() : nullptr;
}

// Reads up to the next NUL and leaves pos just behind it; an empty text is valid and consumes one
// byte. Without a NUL pos does not move. Malformed UTF-8 is repaired, not refused.
std::optional<std::string> read_kv_text(std::span<const std::uint8_t> data, std::size_t& pos) {
  if (pos >= data.size()) return std::nullopt;
  const void* nul = std::memchr(data.data() + pos, 0, data.size() - pos);
  if (!nul) return std::nullopt;
  const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data.data());
  const std::string_view raw(reinterpret_cast<const char*>(data.data() + pos), end - pos);
  pos = end + 1;
  // Keys and names are nearly always ASCII: only other bytes need the decoder.
  bool ascii = true;
  for (char c : raw) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii || utf8::is_valid(raw)) return std::string(raw);
  return utf8::lossy(raw);
}

// On success pos stands behind the end marker, so the parent goes on with the next sibling. The
// depth limit bounds the recursion, and with it the stack that nested input can use.
std::optional<KvMap> parse_kv_map(std::span<const std::uint8_t> data, std::size_t& pos, int depth) {
  if (depth > MAX_KV_DEPTH) return std::nullopt;
  KvMap map;
  while (pos < data.size()) {
    const std::uint8_t type = data[pos++];
    // An end marker has no key, so it must be recognised before the key is read.
    if (type == 8 || type == 11) {
      order(map.entries);
      return map;
    }
    auto key = read_kv_text(data, pos);
    if (!key) return std::nullopt;
    KvValue value;
    switch (type) {
      case 0: {
        auto nested = parse_kv_map(data, pos, depth + 1);
        if (!nested) return std::nullopt;
        value.value = std::move(*nested);
        break;
      }
      case 1: {
        auto text = read_kv_text(data, pos);
        if (!text) return std::nullopt;
        value.value = std::move(*text);
        break;
      }
      case 2:
      case 4:
      case 6: {
        auto n = read_le<std::int32_t>(data, pos);
        if (!n) return std::nullopt;
        // Widened so that readers of integers handle one type for both file widths; the sign is
        // kept.
        value.value = std::int64_t{*n};
        break;
      }
      case 3: {
        auto bits = read_le<std::uint32_t>(data, pos);
        if (!bits) return std::nullopt;
        value.value = std::bit_cast<float>(*bits);
        break;
      }
      case 7:
      case 10: {
        auto n = read_le<std::int64_t>(data, pos);
        if (!n) return std::nullopt;
        value.value = *n;
        break;
      }
      default:
        return std::nullopt;  // 5, 9 and 12 to 255
    }
    map.entries.push_back(KvEntry{std::move(*key), std::move(value)});
  }
  // The end of the data: only the root may end here.
  if (depth != 0) return std::nullopt;
  // A root without an end marker is accepted, so empty input yields an empty map.
  order(map.entries);
  return map;
}

// Bytes behind the root's end marker are ignored, since the final position is dropped.
std::optional<KvMap> parse_kv(std::span<const std::uint8_t> data) {
  std::size_t pos = 0;
  return parse_kv_map(data, pos, 0);
}

// ---- what the trees hold ----

namespace {

// A display text: a string, or a map of languages holding strings.
std::optional<std::string> localized(const KvMap* display, std::string_view member, std::string_view language) {
  if (!display) return std::nullopt;
  const KvValue* v = display->find(member);
  if (!v) return std::nullopt;
  if (const std::string* s = v->string()) return *s;
  const KvMap* by_language = v->map();
  if (!by_language) return std::nullopt;
  const KvValue* chosen = by_language->find(language);
  // The fallback applies only if the language is absent. An entry for it that holds no string ends
  // in nullopt instead.
  if (!chosen) chosen = by_language->find(SCHEMA_FALLBACK_LANGUAGE);
  if (!chosen) return std::nullopt;
  if (const std::string* s = chosen->string()) return *s;
  return std::nullopt;
}

}  // namespace

UnlockTimes unlock_times(const KvMap& root) {
  UnlockTimes out;
  const KvMap* stats = &root;
  // The stats may sit under "cache" or directly in the root. A "cache" that is no map gives an
  // empty result; the root is not tried then.
  if (const KvValue* cache = root.find("cache")) stats = cache->map();
  if (!stats) return out;
  for (const KvEntry& stat : stats->entries) {
    const KvMap* fields = stat.value.map();
    if (!fields) continue;
    const KvMap* times = fields->find_map("AchievementTimes");
    if (!times) continue;
    for (const KvEntry& bit : times->entries) {
      const std::int64_t* t = bit.value.integer();
      // Zero and negative times are left out, so having an entry means having a positive unlock
      // time.
      if (t && *t >= 1) out.emplace(AchievementKey{stat.key, bit.key}, *t);
    }
  }
  return out;
}

AchievementSchema schema_from(const KvMap& root, std::string_view language) {
  AchievementSchema schema;
  if (root.empty()) return schema;
  // The game is the root's first entry, whatever its key.
  const KvMap* game = root.entries.front().value.map();
  if (!game) return schema;
  if (const std::string* name = game->find_string("gamename")) schema.game_name = *name;
  const KvMap* stats = game->find_map("stats");
  if (!stats) return schema;
  for (const KvEntry& stat : stats->entries) {
    const KvMap* fields = stat.value.map();
    const KvMap* bits = fields ? fields->find_map("bits") : nullptr;
    if (!bits) continue;
    for (const KvEntry& bit : bits->entries) {
      const KvMap* b = bit.value.map();
      if (!b) continue;
      const std::string* api_name = b->find_string("name");
      // Without an API name there is nothing to fall back on for display, so the bit is dropped.
      if (!api_name) continue;
      const KvMap* display = b->find_map("display");
      SchemaAchievement a;
      a.api_name = *api_name;
      a.display_name = localized(display, "name", language).value_or(*api_name);
      a.description = localized(display, "desc", language).value_or(std::string());
      if (display)
        if (const std::string* icon = display->find_string("icon")) a.icon = *icon;
      schema.achievements.emplace(AchievementKey{stat.key, bit.key}, std::move(a));
    }
  }
  return schema;
}

}  // namespace qm::remote::achievements
