#pragma once
// What the achievements feed reads of the Steam client's own files: the
// client's language, the paths of a game's stats and schema files under the
// installation, the stats file's modification time, and the two files read
// into their trees (what the trees hold is in achievements_kv.hpp). Every reader
// turns a failure into its empty answer; none writes anything. The file
// readers block (the feed runs them on the blocking pool).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "remote/achievements_kv.hpp"

namespace qm::remote::achievements {

// The account id of a Steam ID is the Steam ID less this.
inline constexpr std::uint64_t STEAM_ID_BASE = 76561197960265728ull;

// The language when the client's cannot be read.
inline constexpr std::string_view DEFAULT_LANGUAGE = "english";
// The client's language value is read into a buffer of this many UTF-16
// units, its terminating NUL included; a longer value does not fit.
inline constexpr std::size_t LANGUAGE_BUFFER_UNITS = 64;

// The language from the client's stored value (none when it cannot be
// read): the text up to its first NUL, when the whole value with its NUL
// fits the buffer and that text is not empty; "english" otherwise.
std::string language_from_value(std::optional<std::string_view> value);
// The client's language, from its registry file.
std::string steam_language();

// A decimal number with an optional leading "+": digits only, within range.
std::optional<std::uint32_t> parse_app_id(std::string_view text);
std::optional<std::uint64_t> parse_steam_id(std::string_view text);
// The account id of a Steam ID text, none when it is no Steam ID of at
// least STEAM_ID_BASE.
std::optional<std::uint64_t> account_id(std::string_view steam_id);

// <installation>/appcache/stats/UserGameStats_<account>_<app>.bin
std::filesystem::path stats_file_path(const std::filesystem::path& install, std::uint64_t account,
                                      std::uint32_t app_id);
// <installation>/appcache/stats/UserGameStatsSchema_<app>.bin
std::filesystem::path schema_file_path(const std::filesystem::path& install, std::uint32_t app_id);

// A stats or schema file larger than this counts as unreadable.
inline constexpr std::uint64_t MAX_KV_FILE_BYTES = 64u << 20;

// The file read whole (a regular file of at most MAX_KV_FILE_BYTES) and
// parsed; none when it cannot be read or parsed.
std::optional<KvMap> read_kv_file(const std::filesystem::path& path);

// A file's last modification as the file system reports it, to the
// nanosecond; only ever compared for equality.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// None when the file's attributes cannot be read.
std::optional<FileTime> stats_file_modified(const std::filesystem::path& path);

// The root map of the user's stats file, or none.
std::optional<KvMap> load_user_stats(const std::filesystem::path& path);

// The schema file read and taken apart; empty when it cannot be read.
AchievementSchema load_schema(const std::filesystem::path& path, std::string_view language);

}  // namespace qm::remote::achievements
