/*
 * Finds the Steam client's stats and schema files on disk, reads them into trees, and settles the
 * language and numeric IDs that go with them. Stats files are named by account number, which
 * account_id derives from a full Steam ID. Both kinds of file go through read_kv_file, which caps
 * the size and treats an unreadable file like a malformed one.
 */
#include "remote/achievements_local.hpp"

#include <sys/stat.h>

#include <charconv>
#include <limits>

#include "core/file_read.hpp"
#include "core/utf8.hpp"
#include "steam_local/install.hpp"

namespace qm::remote::achievements {

namespace fs = std::filesystem;

namespace {

// The whole text must be digits after at most one '+': "+42" gives 42, while "", "++42" and " 42"
// give nullopt. So does a value too large for T, such as 4294967296 for 32 bits.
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
    // A two-byte "é" counts 1, a four-byte emoji 2.
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

}  // namespace

std::string language_from_value(std::optional<std::string_view> value) {
  if (!value) return std::string(DEFAULT_LANGUAGE);
  // What the client stores as UTF-8 is read as UTF-16 with its NUL; a value
  // that does not fit is a failed read.
  const std::string text = utf8::lossy(*value);
  // The length test covers the whole value, including what follows an embedded NUL, so it has to
  // come before the cut.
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
  // Keeps the unsigned subtraction from wrapping; an ID equal to the base gives account 0.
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
  // Nanoseconds are kept so that two writes within one second can differ.
  return FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<KvMap> read_kv_file(const fs::path& path) {
  auto bytes = files::read_regular<std::vector<std::uint8_t>>(path, MAX_KV_FILE_BYTES);
  if (!bytes) return std::nullopt;
  return parse_kv(*bytes);
}

std::optional<KvMap> load_user_stats(const fs::path& path) { return read_kv_file(path); }

AchievementSchema load_schema(const fs::path& path, std::string_view language) {
  auto root = read_kv_file(path);
  // A failed read becomes an empty schema here, whereas load_user_stats passes the nullopt on.
  if (!root) return {};
  return schema_from(*root, language);
}

}  // namespace qm::remote::achievements
