#pragma once
// The Battle.net launcher's agent data: which Battle.net games are installed
// on this machine and which of them runs. The launcher runs under Wine here;
// its agent folder is "drive_c/ProgramData/Battle.net/Agent" of the Wine
// prefix (default ~/.wine, `set_wine_prefix` overrides it). Nothing here
// writes, caches or fails: whatever cannot be read counts as absent.
//
// Everything read from the agent's files is outside input. A game's uid is
// used only when it passes `is_valid_uid`; paths are handed on as values.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"

namespace qm::battlenet {

// One install record of "product.db".
struct BattlenetInstall {
  std::string uid;
  std::string install_path;
  std::string region;
  std::string subfolder;
  std::string version;
  std::string build_config;
  std::uint64_t last_played_ms = 0;
  bool installed = false;

  bool operator==(const BattlenetInstall&) const = default;
};

// One installed game.
struct BattlenetGame {
  std::string uid;
  std::string name;
  std::string version;
  std::string install_dir;
  std::string region;
  std::string build_config;
  std::optional<std::int64_t> last_played;  // Unix seconds
  std::optional<std::string> cover_url;
  bool multiplayer = false;
  bool update_pending = false;

  bool operator==(const BattlenetGame&) const = default;
};

struct AggregateEntry {
  std::string product_id;
  std::optional<std::string> name;
  std::optional<std::string> box_art_uri;
};

struct Aggregate {
  std::vector<AggregateEntry> installed;
};

struct KnownProduct {
  std::string_view uid;
  std::string_view title;
  std::string_view art_code;
  bool multiplayer;
};

extern const std::array<KnownProduct, 28> KNOWN_PRODUCTS;
// The launcher's own install records, never listed as games.
extern const std::array<std::string_view, 3> LAUNCHER_UIDS;

// ---- where the agent's files are ----

// The Wine prefix in force: the override, else $WINEPREFIX (an absolute path)
// when the agent's folder is there, else ~/.wine.
std::filesystem::path wine_prefix();
// Replaces the Wine prefix (none restores ~/.wine). Process-wide.
void set_wine_prefix(std::optional<std::filesystem::path> prefix);
// "<prefix>/drive_c/ProgramData/Battle.net/Agent".
std::filesystem::path agent_dir();

// Base of the box-art addresses ("https://host", no trailing slash); a cover
// is "<base>/<art code>/box-enUS.webp". It is the endpoint
// `battlenet_box_art` (core/endpoints.hpp); the setter replaces that
// endpoint, trailing slashes removed.
std::string box_art_base();
void set_box_art_base(std::string base);

// ---- the files ----

// Install records of a product.db image, in file order, unfiltered.
std::vector<BattlenetInstall> parse_product_db(std::span<const std::uint8_t> data);
// Install records of "product.db" in `agent_folder`; empty when it cannot be read.
std::vector<BattlenetInstall> read_product_db(const std::filesystem::path& agent_folder);

// aggregate.json read strictly: none for malformed JSON, a byte-order mark or
// anything but white space around the root, a key repeated in one object, a
// root that is not an object, "installed" that is not an array, an entry that
// is not an object or lacks a string "product_id", or a "name" or
// "box_art_uri" that is neither a string nor null.
std::optional<Aggregate> parse_aggregate(std::string_view text);

// ---- games ----

// Every character is an ASCII letter, an ASCII digit, "_", "-" or "." (product
// codes such as "wow-beta" and "d3.ptr"), and the uid is not "." or ".."
// (empty passes).
bool is_valid_uid(std::string_view uid);

// The game an install record stands for, or none (not installed, a launcher
// record, no install path, or a uid that fails `is_valid_uid`). `aggregate`
// is indexed by product_id.
std::optional<BattlenetGame> game_from_install(const BattlenetInstall& record,
                                               const std::unordered_map<std::string, AggregateEntry>& aggregate);

// The installed games of the agent folder in force, in product.db order.
std::vector<BattlenetGame> installed_games();
// The same for a given agent folder.
std::vector<BattlenetGame> installed_games_in(const std::filesystem::path& agent_folder);

// The uid of the installed game one of whose processes runs, or none.
std::optional<std::string> running_game_uid();

// "/" becomes "\" and ASCII A-Z become lower case; every other byte stays.
std::string normalize_path(std::string_view path);

// The Windows path of the program a Wine process runs, from its arguments:
// the first argument when it is a Windows path ("C:\..." or "C:/..."), or,
// when it is a Unix path inside `prefix`'s "drive_c", that path as "C:\...".
// None for anything else (ordinary Linux processes).
std::optional<std::string> windows_image_path(const std::vector<std::string>& args,
                                              const std::filesystem::path& prefix);

// The page's form of a game: "uid", "name", "version", "install_dir",
// "last_played", "cover_url", "multiplayer", "update_pending", in that order.
Json to_json(const BattlenetGame& game);

}  // namespace qm::battlenet
