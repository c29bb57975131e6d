/*
 * Finds the Steam client's folder on this machine and turns its text files into typed answers: the
 * library folders, one app's manifest, and single values of the client's registry file. Control
 * starts at locate(), whose SteamInstall gives library_folders the root to read and
 * parse_registry_file the registry path. File contents pass through the size-capped read_whole and
 * then the vdf parser. The only shared state is the root override, kept under a mutex; nothing
 * read from disk is cached, so each registry lookup parses the file afresh.
 */
#include "steam_local/install.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/ascii.hpp"
#include "core/file_read.hpp"

namespace qm::steam_local {

namespace fs = std::filesystem;

namespace {

// Guards the path behind root_override(), which hands out a bare reference. Hold it for the access
// and copy the value out before unlocking, as locate() does.
std::mutex g_mutex;
std::optional<fs::path>& root_override() {
  static std::optional<fs::path> p;
  return p;
}

// HOME wins over the password database, but only as an absolute path; an empty or relative value
// falls through to the lookup by user id, whose result must be absolute too.
std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  // getpwuid_r returns 0 with a null `out` when the user has no entry, so both are tested. pw_dir
  // points into `buf`, so it has to be copied into a path before `buf` is destroyed.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir == '/')
    return fs::path(out->pw_dir);
  return std::nullopt;
}

bool has_steamapps(const fs::path& root) {
  // The error_code overload makes a missing or unreachable folder count as false instead of
  // throwing.
  std::error_code ec;
  return fs::is_directory(root / "steamapps", ec);
}

enum class ReadError { Missing, Unreadable, TooLarge };

// The whole file, read once through one descriptor; TooLarge past
// MAX_STEAM_FILE_BYTES (also when it grows while read).
std::expected<std::string, ReadError> read_whole(const fs::path& p) {
  auto text = files::read_regular<std::string>(p, MAX_STEAM_FILE_BYTES);
  if (text) return std::move(*text);
  switch (text.error()) {
    case files::ReadError::Missing: return std::unexpected(ReadError::Missing);
    case files::ReadError::TooLarge: return std::unexpected(ReadError::TooLarge);
    default: return std::unexpected(ReadError::Unreadable);
  }
}

// Accepts decimal digits up to 4294967295; 4294967296 gives none rather than wrapping round to app
// 0. Registry numbers and pids are parsed through here as well.
std::optional<std::uint32_t> parse_app_id(std::string_view s) {
  auto v = parse_u64(s);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// App ids of the "appmanifest_<id>.acf" files of a library, ascending.
std::expected<std::vector<std::uint32_t>, LibraryError> manifest_ids_in(const fs::path& library) {
  std::vector<std::uint32_t> ids;
  std::error_code ec;
  // A steamapps folder that cannot be opened is an error, which keeps it distinct from a library
  // that merely has no manifests (an empty list).
  fs::directory_iterator it(library / "steamapps", ec), end;
  if (ec) return std::unexpected(LibraryError::Unreadable);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(LibraryError::Unreadable);
    std::string name = it->path().filename().string();
    constexpr std::string_view pre = "appmanifest_", post = ".acf";
    // The strict length test leaves room for at least one character of id: "appmanifest_.acf" has
    // exactly 12 + 4 characters and is passed over. For "appmanifest_440.acf", 19 characters, the
    // part taken below is 3 long, "440".
    if (name.size() <= pre.size() + post.size() || !name.starts_with(pre) || !name.ends_with(post)) continue;
    if (auto id = parse_app_id(std::string_view(name).substr(pre.size(), name.size() - pre.size() - post.size())))
      ids.push_back(*id);
  }
  // Directory iteration has no specified order, so sorting is what makes the result repeatable.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// No install, an unreadable file and malformed text all collapse into nullopt, so callers cannot
// tell them apart.
std::optional<std::vector<vdf::Node>> parse_registry_file() {
  auto install = locate();
  if (!install) return std::nullopt;
  auto text = read_whole(install->registry_file);
  if (!text) return std::nullopt;
  auto doc = vdf::parse(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

// Takes effect at the next locate() call; nullopt brings back the search under the home directory.
void set_root_override(std::optional<fs::path> folder) {
  std::lock_guard l(g_mutex);
  root_override() = std::move(folder);
}

std::expected<SteamInstall, LocateError> locate() {
  std::optional<fs::path> forced;
  {
    // Only the copy is made under the lock, so the file system checks below never hold up another
    // thread.
    std::lock_guard l(g_mutex);
    forced = root_override();
  }
  // An override replaces the search completely: without a steamapps folder the answer is NotFound,
  // not a fall back to the home directory. Its registry.vdf is expected directly inside the
  // folder.
  if (forced) {
    if (!has_steamapps(*forced)) return std::unexpected(LocateError::NotFound);
    return SteamInstall{*forced, *forced / "registry.vdf"};
  }
  auto home = home_dir();
  if (!home) return std::unexpected(LocateError::NotFound);
  const fs::path flatpak_home = *home / ".var/app/com.valvesoftware.Steam";
  // Tried in order, and the first with a steamapps folder wins. Both native roots share one
  // registry file, while the Flatpak client has its own inside its private home.
  const SteamInstall candidates[] = {
      {*home / ".steam/steam", *home / ".steam/registry.vdf"},
      {*home / ".local/share/Steam", *home / ".steam/registry.vdf"},
      {flatpak_home / ".local/share/Steam", flatpak_home / ".steam/registry.vdf"},
  };
  for (const auto& c : candidates) {
    if (!has_steamapps(c.root)) continue;
    std::error_code ec;
    // Resolves symbolic links so that the root names the real folder; if that fails, the path as
    // found is still usable.
    fs::path canonical = fs::canonical(c.root, ec);
    return SteamInstall{ec ? c.root : canonical, c.registry_file};
  }
  return std::unexpected(LocateError::NotFound);
}

std::expected<std::vector<std::expected<Library, LibraryError>>, LibraryError> library_folders(
    const SteamInstall& install) {
  auto text = read_whole(install.root / "steamapps" / "libraryfolders.vdf");
  // Only a missing file leads to the second location. One that exists but cannot be read, or is
  // too large, is reported as such.
  if (!text && text.error() == ReadError::Missing) text = read_whole(install.root / "config" / "libraryfolders.vdf");
  if (!text && text.error() == ReadError::TooLarge) return std::unexpected(LibraryError::Malformed);
  if (!text) return std::unexpected(LibraryError::Unreadable);
  auto doc = vdf::parse(*text);
  if (!doc) return std::unexpected(LibraryError::Malformed);
  const vdf::Node* top = vdf::find(*doc, "libraryfolders");
  if (!top || !top->block) return std::unexpected(LibraryError::Malformed);

  std::vector<std::expected<Library, LibraryError>> out;
  // In the old form the folders are plain text pairs, such as "1" "/mnt/games"; in the newer one
  // each library is a block. A list without children also counts as old and yields just the
  // install root.
  const bool old_form = std::none_of(top->children.begin(), top->children.end(), [](const vdf::Node& n) { return n.block; });
  if (old_form) {
    // The old form lists only the additional folders, so the install root is put in first. App ids
    // are not in the file either and come from the manifest names on disk.
    std::vector<fs::path> folders{install.root};
    for (const auto& n : top->children)
      if (parse_u64(n.key) && !n.text.empty()) folders.emplace_back(n.text);
    for (const auto& f : folders) {
      auto ids = manifest_ids_in(f);
      if (!ids) out.push_back(std::unexpected(ids.error()));
      else out.push_back(Library{f, std::move(*ids)});
    }
    return out;
  }
  for (const auto& n : top->children) {
    if (!n.block) continue;  // "contentstatsid" and the like
    auto path = n.find_text("path");
    // A block without a path becomes an error entry in its place, so one broken library does not
    // hide the others.
    if (!path || path->empty()) {
      out.push_back(std::unexpected(LibraryError::Malformed));
      continue;
    }
    Library lib{fs::path(std::string(*path)), {}};
    // The keys of "apps" are the app ids; their values are not used. The disk is not consulted
    // here, so an id may have no manifest, which read_app_manifest reports as an empty optional.
    if (const vdf::Node* apps = n.find("apps"); apps && apps->block) {
      for (const auto& a : apps->children)
        if (auto id = parse_app_id(a.key)) lib.app_ids.push_back(*id);
    }
    out.push_back(std::move(lib));
  }
  return out;
}

fs::path app_manifest_path(const fs::path& library, std::uint32_t app_id) {
  return library / "steamapps" / ("appmanifest_" + std::to_string(app_id) + ".acf");
}

std::expected<std::optional<vdf::Node>, ManifestError> read_app_manifest(const fs::path& library,
                                                                          std::uint32_t app_id, std::string* text_out) {
  // There are three outcomes: a missing file is a success holding an empty optional, a file that
  // cannot be used is an error, and otherwise the AppState block is returned.
  auto text = read_whole(app_manifest_path(library, app_id));
  if (!text) {
    if (text.error() == ReadError::Missing) return std::optional<vdf::Node>{};
    if (text.error() == ReadError::TooLarge) return std::unexpected(ManifestError::Malformed);
    return std::unexpected(ManifestError::Unreadable);
  }
  vdf::Options options;
  options.max_kept_depth = 2;  // AppState's own pairs
  auto doc = vdf::parse(*text, options);
  if (!doc) return std::unexpected(ManifestError::Malformed);
  // Moving the text away is fine at this point because the parsed nodes own their strings. It
  // happens before the AppState check, so the caller may receive the text together with a
  // Malformed error.
  if (text_out) *text_out = std::move(*text);
  auto state = std::find_if(doc->begin(), doc->end(), [](const vdf::Node& n) { return ascii::iequals(n.key, "AppState"); });
  if (state == doc->end() || !state->block) return std::unexpected(ManifestError::Malformed);
  return std::optional<vdf::Node>(std::move(*state));
}

std::optional<std::string> registry_value(std::string_view key_path, std::string_view name) {
  auto doc = parse_registry_file();
  if (!doc) return std::nullopt;
  const vdf::Node* node = vdf::find(*doc, "Registry");
  std::string_view rest = key_path;
  // Goes one block down per path part, from "Registry" through "HKCU" and "Software" onwards. A
  // part that matches nothing makes `node` null and ends the walk; empty parts, as in "a//b", are
  // skipped.
  while (node && !rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty()) continue;
    node = node->find(part);
  }
  if (!node) return std::nullopt;
  auto v = node->find_text(name);
  if (!v) return std::nullopt;
  // Copied because the view points into `doc`, which dies with this call.
  return std::string(*v);
}

std::optional<std::uint32_t> registry_dword(std::string_view key_path, std::string_view name) {
  auto v = registry_value(key_path, name);
  if (!v) return std::nullopt;
  return parse_app_id(*v);
}

std::optional<std::uint32_t> registry_running_app_id() {
  return registry_dword("HKCU/Software/Valve/Steam", "RunningAppID");
}
std::optional<std::uint32_t> registry_active_pid() {
  return registry_dword("HKCU/Software/Valve/Steam/ActiveProcess", "pid");
}
std::optional<std::string> registry_language() { return registry_value("HKCU/Software/Valve/Steam", "language"); }
std::optional<std::string> registry_steam_path() { return registry_value("HKCU/Software/Valve/Steam", "SteamPath"); }

// The whole text has to be digits: signs, spaces and empty text give none, leading zeros are fine.
// A value past 18446744073709551615 makes from_chars report an error, so it gives none too.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Accepts one optional sign before the digits, so "+5" is 5 while "+-5" and a lone "-" give none.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude unsigned so that INT64_MIN is reachable.
  std::uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t max_pos = 9223372036854775807ull;
  if (!neg) {
    if (mag > max_pos) return std::nullopt;
    return static_cast<std::int64_t>(mag);
  }
  if (mag > max_pos + 1) return std::nullopt;
  // For "-9223372036854775808" the magnitude is max_pos + 1, which has no positive int64
  // counterpart to negate, so the result is returned directly.
  if (mag == max_pos + 1) return INT64_MIN;
  return -static_cast<std::int64_t>(mag);
}

}  // namespace qm::steam_local
