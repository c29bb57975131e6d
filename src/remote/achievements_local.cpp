#include "remote/achievements_local.hpp"

#include <sys/stat.h>

#include <charconv>
#include <limits>

#include "core/utf8.hpp"
#include "steam_local/install.hpp"

namespace qm::remote::achievements {

namespace fs = std::filesystem;

namespace {

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  T v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// UTF-16 units of well-formed UTF-8 text.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

// A display text: a string, or a map of languages holding strings.
std::optional<std::string> localized(const KvMap* display, std::string_view member, std::string_view language) {
  if (!display) return std::nullopt;
  const KvValue* v = display->find(member);
  if (!v) return std::nullopt;
  if (const std::string* s = v->string()) return *s;
  const KvMap* by_language = v->map();
  if (!by_language) return std::nullopt;
  const KvValue* chosen = by_language->find(language);
  if (!chosen) chosen = by_language->find(DEFAULT_LANGUAGE);
  if (!chosen) return std::nullopt;
  if (const std::string* s = chosen->string()) return *s;
  return std::nullopt;
}

}  // namespace

std::string language_from_value(std::optional<std::string_view> value) {
  if (!value) return std::string(DEFAULT_LANGUAGE);
  // What the client stores as UTF-8 is read as UTF-16 with its NUL; a value
  // that does not fit is a failed read.
  const std::string text = utf8::lossy(*value);
  if (utf16_units(text) + 1 > LANGUAGE_BUFFER_UNITS) return std::string(DEFAULT_LANGUAGE);
  std::string language = text.substr(0, text.find('\0'));
  if (language.empty()) return std::string(DEFAULT_LANGUAGE);
  return language;
}

std::string steam_language() {
  const auto value = steam_local::registry_language();
  return language_from_value(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::optional<std::uint32_t> parse_app_id(std::string_view text) { return parse_unsigned<std::uint32_t>(text); }
std::optional<std::uint64_t> parse_steam_id(std::string_view text) { return parse_unsigned<std::uint64_t>(text); }

std::optional<std::uint64_t> account_id(std::string_view steam_id) {
  auto id = parse_steam_id(steam_id);
  if (!id || *id < STEAM_ID_BASE) return std::nullopt;
  return *id - STEAM_ID_BASE;
}

fs::path stats_file_path(const fs::path& install, std::uint64_t account, std::uint32_t app_id) {
  return install / "appcache" / "stats" /
         ("UserGameStats_" + std::to_string(account) + "_" + std::to_string(app_id) + ".bin");
}

fs::path schema_file_path(const fs::path& install, std::uint32_t app_id) {
  return install / "appcache" / "stats" / ("UserGameStatsSchema_" + std::to_string(app_id) + ".bin");
}

std::optional<FileTime> stats_file_modified(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<KvMap> load_user_stats(const fs::path& path) { return read_kv_file(path); }

UnlockTimes unlock_times(const KvMap& root) {
  UnlockTimes out;
  const KvMap* stats = &root;
  if (const KvValue* cache = root.find("cache")) stats = cache->map();
  if (!stats) return out;
  for (const KvEntry& stat : stats->entries) {
    const KvMap* fields = stat.value.map();
    if (!fields) continue;
    const KvMap* times = fields->find_map("AchievementTimes");
    if (!times) continue;
    for (const KvEntry& bit : times->entries) {
      const std::int64_t* t = bit.value.integer();
      if (t && *t >= 1) out.emplace(AchievementKey{stat.key, bit.key}, *t);
    }
  }
  return out;
}

AchievementSchema schema_from(const KvMap& root, std::string_view language) {
  AchievementSchema schema;
  if (root.empty()) return schema;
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

AchievementSchema load_schema(const fs::path& path, std::string_view language) {
  auto root = read_kv_file(path);
  if (!root) return {};
  return schema_from(*root, language);
}

}  // namespace qm::remote::achievements
