/*
 * Builds the list of installed games from the client's files and answers whether the client is
 * running. A scan goes from locate() to library_folders() to read_app_manifest(), turns each
 * manifest into an InstalledGame, then sorts by lower-cased name. The asynchronous form runs the
 * same scan on the blocking pool; the scan's result and the caller's callback meet in
 * ScanHandle::State, under its mutex, whichever comes first.
 */
#include "steam_local/steam_local.hpp"

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/ascii.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "platform/proc.hpp"
#include "steam_local/install.hpp"
#include "steam_local/text.hpp"

namespace qm::steam_local {

namespace fs = std::filesystem;

namespace {

// Only a valid 32-bit "appid" is required; without it the manifest yields no game. Other fields
// that are missing or unparsable stay empty, or 0 for the flags. `text` must be the source of `m`,
// since the last-played time is read from it and not from the tree.
std::optional<InstalledGame> game_from_manifest(const vdf::Node& m, std::string_view text) {
  auto id_text = m.find_text("appid");
  if (!id_text) return std::nullopt;
  auto id = parse_u64(*id_text);
  if (!id || *id > 0xFFFFFFFFull) return std::nullopt;

  auto u64_of = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto t = m.find_text(key);
    return t ? parse_u64(*t) : std::nullopt;
  };
  InstalledGame g;
  g.app_id = static_cast<std::uint32_t>(*id);
  if (auto n = m.find_text("name")) g.name = std::string(*n);
  g.size_bytes = u64_of("SizeOnDisk");
  g.state_flags = u64_of("StateFlags").value_or(0);
  // Parsed unsigned, so a value above INT64_MAX is dropped here instead of turning negative in the
  // cast.
  if (auto t = u64_of("LastUpdated"); t && *t <= static_cast<std::uint64_t>(INT64_MAX))
    g.last_updated = static_cast<std::int64_t>(*t);
  // Other bits may be set as well: flags of 6 (4 + 2) count as fully installed, 1026 (1024 + 2) do
  // not.
  g.fully_installed = (g.state_flags & 4u) != 0;
  g.build_id = u64_of("buildid");
  g.bytes_to_download = u64_of("BytesToDownload");
  g.bytes_downloaded = u64_of("BytesDownloaded");
  if (auto lp = last_played_in(text); lp && *lp > 0) g.last_played = *lp;
  return g;
}

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

bool is_steam_exe_path(std::string_view path) {
  // Both separators are searched because Wine reports Windows paths: "C:\Steam\steam.exe" leaves
  // "steam.exe". With no separator the whole text is compared.
  std::size_t cut = path.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return last == "steam" || ascii::iequals(last, "steam.exe");
}

bool is_steam_running() {
  auto pid = registry_active_pid();
  // 0 names no process, and a value above INT_MAX would turn negative in the cast below.
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  const int p = static_cast<int>(*pid);
  if (!platform::proc::exists(p)) return false;
  // A pid that exists is not enough, since the system may have given a stale number to another
  // program; the executable's name has to match too.
  if (auto exe = platform::proc::exe_path(p); exe && is_steam_exe_path(*exe)) return true;
  // Under Wine the executable is Wine's loader; the first argument is the
  // Windows path of the program it runs.
  if (auto args = platform::proc::cmdline(p); args && !args->empty() && is_steam_exe_path(args->front()))
    return true;
  return false;
}

std::optional<std::uint32_t> running_app_id() {
  auto id = registry_running_app_id();
  // An id of 0 means that no app is running. This is tested first, which spares the process lookup
  // in that case.
  if (!id || *id == 0) return std::nullopt;
  if (!is_steam_running()) return std::nullopt;
  return id;
}

std::optional<std::int64_t> read_last_played(const fs::path& manifest) {
  std::ifstream f(manifest, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return last_played_in(s.str());
}

std::optional<std::int64_t> last_played_in(std::string_view content) {
  // One ill-formed UTF-8 sequence anywhere in the text gives none, even if the key's line itself
  // is well-formed.
  if (!utf8::is_valid(content)) return std::nullopt;

  constexpr std::string_view key = "\"LastPlayed\"";
  std::string_view rest = content;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = utf8::trim_start(line);
    // The match is case-sensitive and includes the closing quote, so a longer key such as
    // "LastPlayedX" does not match.
    if (!line.starts_with(key)) continue;
    std::string_view after = line.substr(key.size());
    // For `"LastPlayed"  "1700000000"` the remainder is `  "1700000000"`, the opening quote is at
    // 2, and the value is cut at the next quote. Without a closing quote it runs to the end of the
    // line.
    std::size_t open = after.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view value = after.substr(open + 1);
    value = value.substr(0, value.find('"'));
    return parse_i64(value);
  }
  return std::nullopt;
}

std::vector<InstalledGame> scan_installed_games() {
  std::vector<InstalledGame> games;
  auto install = locate();
  if (!install) return games;
  auto libraries = library_folders(*install);
  if (!libraries) return games;
  for (const auto& entry : *libraries) {
    // A library or manifest that cannot be read is left out and the scan goes on; only a failed
    // locate() or folder list ends it early.
    if (!entry) continue;
    for (std::uint32_t id : entry->app_ids) {
      std::string text;
      auto manifest = read_app_manifest(entry->folder, id, &text);
      if (!manifest || !*manifest) continue;
      if (auto g = game_from_manifest(**manifest, text)) games.push_back(std::move(*g));
    }
  }
  // The keys are computed once per game, not at each comparison. Each index occurs exactly once,
  // so the games can be moved out in sorted order afterwards.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(games.size());
  for (std::size_t i = 0; i < games.size(); ++i) keys.emplace_back(text::to_lower(games[i].name), i);
  // Byte-wise comparison of UTF-8 (std::string compares as unsigned char);
  // the index breaks ties, which keeps the scan order for equal names.
  std::sort(keys.begin(), keys.end());
  std::vector<InstalledGame> sorted;
  sorted.reserve(games.size());
  for (auto& k : keys) sorted.push_back(std::move(games[k.second]));
  return sorted;
}

// Meeting point of scan and callback: the side that arrives first leaves its part here, and the
// second one schedules the call. `m` guards both fields.
struct ScanHandle::State {
  std::mutex m;
  std::optional<ScanResult> result;
  std::function<void(ScanResult)> done;
};

namespace {

// Stores the result if nobody has joined yet, otherwise hands it to the waiting callback. The
// callback is taken out under the lock but scheduled after it is released, so it can never run
// while `m` is held.
void deliver(const std::shared_ptr<ScanHandle::State>& s, ScanResult r) {
  std::function<void(ScanResult)> done;
  {
    std::lock_guard l(s->m);
    if (s->result) return;
    if (!s->done) {
      s->result = std::move(r);
      return;
    }
    done = std::move(s->done);
  }
  runtime::global().spawn_blocking([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
}

// Owned by the blocking task; reports Cancelled when the task is dropped unrun.
struct Completer {
  // Non-null while a report is still owed. finish() clears it and a move empties it, so neither
  // leaves the destructor anything to send.
  std::shared_ptr<ScanHandle::State> s;
  explicit Completer(std::shared_ptr<ScanHandle::State> st) : s(std::move(st)) {}
  Completer(Completer&& o) noexcept = default;
  ~Completer() {
    if (s) deliver(s, std::unexpected(JoinError::Cancelled));
  }
  void finish(ScanResult r) {
    deliver(s, std::move(r));
    s.reset();
  }
};

}  // namespace

ScanHandle spawn_scan_installed_games() {
  auto state = std::make_shared<ScanHandle::State>();
  // Shared so that copies of the task's closure refer to one Completer. Its destructor then runs
  // only when the last copy is gone, not whenever a copy is destroyed.
  auto c = std::make_shared<Completer>(state);
  runtime::global().spawn_blocking([c] {
    ScanResult r;
    // An exception must not leave the task, and the joiner still needs an answer, so it is turned
    // into a result.
    try {
      r = scan_installed_games();
    } catch (...) {
      r = std::unexpected(JoinError::Panicked);
    }
    c->finish(std::move(r));
  });
  return ScanHandle(std::move(state));
}

// Join a handle only once: the result is moved out of the state, and a second callback would
// replace one still waiting.
void join_scan_installed_games(ScanHandle handle, std::function<void(ScanResult)> done) {
  const auto& s = handle.state();
  std::optional<ScanResult> ready;
  {
    // Checking for the result and storing the callback happen under one lock. Otherwise the scan
    // could finish between the two steps and the callback would never be called.
    std::lock_guard l(s->m);
    if (s->result) ready = std::move(s->result);
    else s->done = std::move(done);
  }
  if (ready)
    runtime::global().spawn_blocking([done = std::move(done), r = std::move(*ready)]() mutable { done(std::move(r)); });
}

Json to_json(const InstalledGame& g) {
  Json j = Json::object();
  j["app_id"] = g.app_id;
  j["name"] = g.name;
  j["size_bytes"] = opt(g.size_bytes);
  j["state_flags"] = g.state_flags;
  j["last_updated"] = opt(g.last_updated);
  j["fully_installed"] = g.fully_installed;
  j["build_id"] = opt(g.build_id);
  j["last_played"] = opt(g.last_played);
  j["bytes_to_download"] = opt(g.bytes_to_download);
  j["bytes_downloaded"] = opt(g.bytes_downloaded);
  return j;
}

// Runs the scan on the calling thread, so the caller waits for all the file reading.
std::expected<Json, std::string> installed_games_get() {
  Json arr = Json::array();
  for (const auto& g : scan_installed_games()) arr.push_back(to_json(g));
  return arr;
}

}  // namespace qm::steam_local
