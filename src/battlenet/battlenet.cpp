/*
 * Lists the Battle.net games installed in a Wine prefix and tells which of them is running. The
 * agent's "product.db", in protobuf wire format, decides what is installed; the built-in table and
 * then "aggregate.json" only supply names and covers. `installed_games` reads both files afresh on
 * each call, and `running_game_uid` builds on it by comparing install folders with the command
 * lines of processes. The only state kept here is the prefix override, guarded by a mutex. Files
 * that are missing or cannot be read give fewer details or an empty list, not an error.
 */
#include "battlenet/battlenet.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include "battlenet/wire.hpp"
#include "core/ascii.hpp"
#include "core/endpoints.hpp"
#include "core/utf8.hpp"
#include "platform/proc.hpp"

namespace qm::battlenet {

namespace fs = std::filesystem;

// Each entry has the uid, the title, the folder name used in the cover address and the multiplayer
// flag. Editions may share a cover: "wow_classic_era" uses the one of "wow_classic". Keep the
// array size equal to the number of entries, since a larger one compiles and adds blank entries.
const std::array<KnownProduct, 28> KNOWN_PRODUCTS = {{
    {"wow", "World of Warcraft", "wow", true},
    {"wow_classic", "World of Warcraft Classic", "wow_classic", true},
    {"wow_classic_era", "World of Warcraft Classic Era", "wow_classic", true},
    {"wow_classic_beta", "World of Warcraft Classic Beta", "wow_classic", true},
    {"wowt", "World of Warcraft PTR", "wow", true},
    {"wowf", "World of Warcraft: Forever", "wow_classic", true},
    {"prometheus", "Overwatch 2", "pro", true},
    {"hs_beta", "Hearthstone", "hsb", true},
    {"heroes", "Heroes of the Storm", "hero", true},
    {"fenris", "Diablo IV", "fenris", true},
    {"osi", "Diablo II: Resurrected", "osi", true},
    {"diablo3", "Diablo III", "d3", true},
    {"anbs", "Diablo Immortal", "anbs", true},
    {"s1", "StarCraft: Remastered", "s1", true},
    {"s2", "StarCraft II", "s2", true},
    {"w3", "Warcraft III: Reforged", "w3", true},
    {"w1r", "Warcraft: Orcs & Humans Remastered", "w1r", false},
    {"w2r", "Warcraft II: Remastered", "w2r", true},
    {"gryphon", "Warcraft Rumble", "gryphon", true},
    {"viper", "Call of Duty: Black Ops 4", "viper", true},
    {"odin", "Call of Duty", "odin", true},
    {"lazarus", "Call of Duty: Modern Warfare II", "lazarus", true},
    {"zeus", "Call of Duty: Black Ops Cold War", "zeus", true},
    {"fore", "Call of Duty: Vanguard", "fore", true},
    {"auks", "Call of Duty: Modern Warfare III", "auks", true},
    {"pinta", "Call of Duty: Black Ops 6", "pinta", true},
    {"wlby", "Crash Bandicoot 4: It's About Time", "wlby", false},
    {"rtro", "Blizzard Arcade Collection", "rtro", true},
}};

// Products of the launcher itself, which `game_from_install` leaves out of the games.
const std::array<std::string_view, 3> LAUNCHER_UIDS = {"agent", "battle.net", "bna"};

namespace {

// Guards the value behind `prefix_override`, which takes no lock itself, so callers must hold this
// one. It is not recursive: `wine_prefix` must not be called while it is held.
std::mutex g_mutex;
std::optional<fs::path>& prefix_override() {
  static std::optional<fs::path> p;
  return p;
}

// HOME counts only when it is an absolute path; otherwise the password database is asked. `pw_dir`
// points into `buf`, and the return turns it into a path before the buffer goes away.
fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir) return out->pw_dir;
  return "/nonexistent";
}

// Nullopt stands for a missing, irregular or unreadable file; an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return s.str();
}

// The text of a string field, each maximal ill-formed subpart becoming U+FFFD.
std::string utf8_lossy(Bytes b) {
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// A field counts only when both its number and its wire type fit (0 is a varint, 2 is
// length-delimited); others are passed over. When a field is repeated, the last one wins.
void read_base_state(Bytes msg, BattlenetInstall& r) {
  std::size_t pos = 0;
  while (auto f = next_field(msg, pos)) {
    if (f->number == 1 && f->wire_type == 0) r.installed = f->varint != 0;
    else if (f->number == 7 && f->wire_type == 2) r.version = utf8_lossy(f->bytes);
    else if (f->number == 12 && f->wire_type == 2) r.build_config = utf8_lossy(f->bytes);
    else if (f->number == 21 && f->wire_type == 0) r.last_played_ms = f->varint;
  }
}

void read_product_state(Bytes msg, BattlenetInstall& r) {
  std::size_t pos = 0;
  while (auto f = next_field(msg, pos))
    if (f->number == 1 && f->wire_type == 2) read_base_state(f->bytes, r);
}

void read_settings(Bytes msg, BattlenetInstall& r) {
  std::size_t pos = 0;
  while (auto f = next_field(msg, pos)) {
    if (f->wire_type != 2) continue;
    if (f->number == 1) r.install_path = utf8_lossy(f->bytes);
    else if (f->number == 2) r.region = utf8_lossy(f->bytes);
    else if (f->number == 13) r.subfolder = utf8_lossy(f->bytes);
  }
}

// Descends through nested messages and fills one record. The time last played, for example, lies
// in field 4 here, then field 1 of `read_product_state`, then field 21 of `read_base_state`. A
// field that is absent leaves the record's default.
BattlenetInstall read_install(Bytes msg) {
  BattlenetInstall r;
  std::size_t pos = 0;
  while (auto f = next_field(msg, pos)) {
    if (f->wire_type != 2) continue;
    if (f->number == 1) r.uid = utf8_lossy(f->bytes);
    else if (f->number == 3) read_settings(f->bytes, r);
    else if (f->number == 4) read_product_state(f->bytes, r);
  }
  return r;
}

// The result points into the constant table, so it stays valid; null means the product is not
// listed.
const KnownProduct* known_product(std::string_view uid) {
  for (const auto& p : KNOWN_PRODUCTS)
    if (p.uid == uid) return &p;
  return nullptr;
}

bool is_launcher_uid(std::string_view uid) {
  for (auto u : LAUNCHER_UIDS)
    if (u == uid) return true;
  return false;
}

// A cover address from aggregate.json is used only when it is a web address.
bool is_web_url(std::string_view s) {
  return ascii::starts_with(s, "https://") || ascii::starts_with(s, "http://");
}

// "C:\Games" and "C:/Games" pass. "C:Games" does not, as it is relative to the current folder of
// that drive. The size test comes first because three characters are read.
bool is_windows_abs(std::string_view s) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return s.size() >= 3 && letter(s[0]) && s[1] == ':' && (s[2] == '\\' || s[2] == '/');
}

}  // namespace

// An override set by `set_wine_prefix` beats the environment and is returned even when its folder
// does not exist. The last resort, ".wine" in the home folder, is not checked either.
fs::path wine_prefix() {
  {
    std::lock_guard l(g_mutex);
    if (prefix_override()) return *prefix_override();
  }
  // The prefix the user runs Wine with comes first when it holds the agent.
  if (const char* env = std::getenv("WINEPREFIX"); env && *env == '/') {
    std::error_code ec;
    const fs::path prefix(env);
    if (fs::is_directory(prefix / "drive_c" / "ProgramData" / "Battle.net" / "Agent", ec)) return prefix;
  }
  return home_dir() / ".wine";
}

// Passing nullopt removes the override and brings back the search in `wine_prefix`.
void set_wine_prefix(std::optional<fs::path> prefix) {
  std::lock_guard l(g_mutex);
  prefix_override() = std::move(prefix);
}

fs::path agent_dir() { return wine_prefix() / "drive_c" / "ProgramData" / "Battle.net" / "Agent"; }

std::string box_art_base() { return endpoints::current().battlenet_box_art; }

void set_box_art_base(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  // The endpoints are replaced as a whole, so the current set is copied and only this one address
  // changed.
  auto e = endpoints::current();
  e.battlenet_box_art = std::move(base);
  endpoints::set(std::move(e));
}

// Each top-level field 1 is one install. The records hold their own strings, so `data` may go away
// afterwards.
std::vector<BattlenetInstall> parse_product_db(std::span<const std::uint8_t> data) {
  std::vector<BattlenetInstall> out;
  std::size_t pos = 0;
  while (auto f = next_field(data, pos))
    if (f->number == 1 && f->wire_type == 2) out.push_back(read_install(f->bytes));
  return out;
}

// An unreadable file gives the same empty list as a database without installs.
std::vector<BattlenetInstall> read_product_db(const fs::path& agent_folder) {
  auto data = read_file(agent_folder / "product.db");
  if (!data) return {};
  return parse_product_db(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
}

// Strict on purpose of the result: a wrong type in one entry rejects the whole text, while a
// missing "installed" list is a valid, empty aggregate.
std::optional<Aggregate> parse_aggregate(std::string_view text) {
  // nlohmann's reader passes over a byte-order mark by itself; the file format
  // allows only white space around the root.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!check_json_bounds(text)) return std::nullopt;
  // The parser would silently keep one of two equal keys, so the callback collects the keys
  // itself. In {"a":1,"b":{"a":2}} the inner "a" goes into a second set and is no duplicate; in
  // {"a":1,"a":2} the second insert fails.
  std::vector<std::set<std::string>> keys;  // one set per open object
  bool duplicate = false;
  auto cb = [&](int /*depth*/, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (ev == E::object_start) keys.emplace_back();
    else if (ev == E::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (ev == E::key && !keys.empty()) {
      if (!keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // True keeps the value in the result; the callback only watches.
    return true;
  };
  nlohmann::json root;
  try {
    // With exceptions off, a syntax error gives a discarded value, which is tested below.
    root = nlohmann::json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  } catch (...) {
    return std::nullopt;
  }
  if (root.is_discarded() || duplicate || !root.is_object()) return std::nullopt;
  Aggregate agg;
  auto it = root.find("installed");
  if (it == root.end()) return agg;
  if (!it->is_array()) return std::nullopt;
  for (const auto& e : *it) {
    if (!e.is_object()) return std::nullopt;
    auto pid = e.find("product_id");
    if (pid == e.end() || !pid->is_string()) return std::nullopt;
    AggregateEntry entry;
    entry.product_id = pid->get<std::string>();
    // Both fields are optional: missing and null leave them unset, and a value that is not a
    // string rejects the text.
    for (auto [key, field] : {std::pair{"name", &entry.name}, std::pair{"box_art_uri", &entry.box_art_uri}}) {
      auto v = e.find(key);
      if (v == e.end() || v->is_null()) continue;
      if (!v->is_string()) return std::nullopt;
      *field = v->get<std::string>();
    }
    agg.installed.push_back(std::move(entry));
  }
  return agg;
}

// Only ASCII letters, digits, "_", "-" and "." may appear, which keeps out separators and spaces.
// The two names with a meaning in paths are refused although their characters are allowed.
bool is_valid_uid(std::string_view uid) {
  if (uid == "." || uid == "..") return false;
  for (char c : uid) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Nullopt for products that are not installed, belong to the launcher, have no install path or
// carry an unusable uid. The built-in table goes before the aggregate, and without either the uid
// serves as the name.
std::optional<BattlenetGame> game_from_install(const BattlenetInstall& r,
                                               const std::unordered_map<std::string, AggregateEntry>& aggregate) {
  if (!r.installed || is_launcher_uid(r.uid) || r.install_path.empty() || !is_valid_uid(r.uid)) return std::nullopt;
  BattlenetGame g;
  g.uid = r.uid;
  if (const KnownProduct* p = known_product(r.uid)) {
    g.name = std::string(p->title);
    // For "hs_beta" this is the base address followed by "/hsb/box-enUS.webp".
    g.cover_url = box_art_base() + "/" + std::string(p->art_code) + "/box-enUS.webp";
    g.multiplayer = p->multiplayer;
  } else if (auto it = aggregate.find(r.uid); it != aggregate.end()) {
    g.name = it->second.name.value_or(r.uid);
    if (it->second.box_art_uri && is_web_url(*it->second.box_art_uri)) g.cover_url = it->second.box_art_uri;
  } else {
    g.name = r.uid;
  }
  g.install_dir = r.install_path;
  // "D:\Games" with the subfolder "_retail_" gives "D:\Games\_retail_"; a separator already at the
  // end is not doubled.
  if (!r.subfolder.empty()) {
    if (!g.install_dir.ends_with('\\') && !g.install_dir.ends_with('/')) g.install_dir.push_back('\\');
    g.install_dir += r.subfolder;
  }
  g.version = r.version;
  g.region = r.region;
  g.build_config = r.build_config;
  // Milliseconds become whole seconds, so 5999 gives 5. Zero means no time is known and leaves the
  // field unset.
  if (r.last_played_ms != 0) g.last_played = static_cast<std::int64_t>(r.last_played_ms / 1000);
  g.update_pending = false;
  return g;
}

std::vector<BattlenetGame> installed_games_in(const fs::path& agent_folder) {
  std::unordered_map<std::string, AggregateEntry> index;
  if (auto text = read_file(agent_folder / "aggregate.json")) {
    // A missing or rejected aggregate leaves the index empty, and the games are still listed. When
    // a product id is repeated, the later entry replaces the earlier one.
    if (auto agg = parse_aggregate(*text))
      for (auto& e : agg->installed) index.insert_or_assign(e.product_id, std::move(e));
  }
  std::vector<BattlenetGame> games;
  for (const auto& r : read_product_db(agent_folder))
    if (auto g = game_from_install(r, index)) games.push_back(std::move(*g));
  return games;
}

std::vector<BattlenetGame> installed_games() { return installed_games_in(agent_dir()); }

// Brings Windows paths to one form for comparison, since Windows ignores case and takes both
// separators: "C:/Games/WoW" becomes "c:\games\wow". Not meant for display.
std::string normalize_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
    else c = ascii::to_lower(c);
  }
  return out;
}

// Under Wine the first argument may be a Windows path or a Unix path. With the prefix
// "/home/u/.wine", "/home/u/.wine/drive_c/Games/a.exe" becomes "C:\Games\a.exe". Other relative
// forms give nullopt.
std::optional<std::string> windows_image_path(const std::vector<std::string>& args, const fs::path& prefix) {
  if (args.empty() || args.front().empty()) return std::nullopt;
  const std::string& a0 = args.front();
  if (is_windows_abs(a0)) return a0;
  if (a0.front() != '/') return std::nullopt;
  // Both paths are normalised as text, without touching the disk, so symbolic links are not
  // followed.
  const fs::path drive_c = (prefix / "drive_c").lexically_normal();
  const fs::path image = fs::path(a0).lexically_normal();
  auto rel = image.lexically_relative(drive_c);
  // A relative path that begins with ".." lies outside drive_c and has no place on drive C.
  if (rel.empty() || rel.begin()->string() == "..") return std::nullopt;
  std::string out = "C:\\" + rel.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

std::optional<std::string> running_game_uid() {
  const auto games = installed_games();
  if (games.empty()) return std::nullopt;
  // The pointers refer to uids inside `games`, which must stay unchanged until the function
  // returns. The "\" added to each folder keeps "c:\games\wow" from matching
  // "c:\games\wow2\a.exe".
  std::vector<std::pair<std::string, const std::string*>> prefixes;
  prefixes.reserve(games.size());
  for (const auto& g : games) prefixes.emplace_back(normalize_path(g.install_dir) + "\\", &g.uid);

  const fs::path prefix = wine_prefix();
  std::vector<std::string> paths;
  for (int pid : platform::proc::list_pids()) {
    auto args = platform::proc::cmdline(pid);
    if (!args) continue;
    if (auto p = windows_image_path(*args, prefix)) paths.push_back(std::move(*p));
  }
  // The first process with a match decides, and for that process the first matching game in the
  // order of product.db.
  for (const auto& p : paths) {
    const std::string n = normalize_path(p);
    for (const auto& [pre, uid] : prefixes)
      if (n.starts_with(pre)) return *uid;
  }
  return std::nullopt;
}

// Unset values are written as null, so the keys are always present. The region and build_config of
// the game are not passed on.
Json to_json(const BattlenetGame& g) {
  Json j = Json::object();
  j["uid"] = g.uid;
  j["name"] = g.name;
  j["version"] = g.version;
  j["install_dir"] = g.install_dir;
  j["last_played"] = g.last_played ? Json(*g.last_played) : Json(nullptr);
  j["cover_url"] = g.cover_url ? Json(*g.cover_url) : Json(nullptr);
  j["multiplayer"] = g.multiplayer;
  j["update_pending"] = g.update_pending;
  return j;
}

}  // namespace qm::battlenet
