/*
 * Finds out which picture the Linux desktop shows on each monitor. LinuxDesktopWallpaper asks the
 * GNOME and KDE sources in an order chosen from the environment and takes the first that succeeds.
 * The GNOME source reads GSettings and puts its one picture on every monitor that X11 reports,
 * while the KDE source parses Plasma's configuration files and yields one entry per screen number.
 * A missing picture is an empty optional; an error string means that the source itself could not
 * be read.
 */
#include "platform/wallpaper.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>

#include "core/ascii.hpp"
#include "platform/os.hpp"

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

// The desktop's configuration files are small; anything larger is not one.
constexpr std::uintmax_t MAX_CONFIG_BYTES = 4u << 20;

// The free function is a template argument, so the deleter has no state and the unique_ptr stays
// as small as a raw pointer.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
// g_object_unref takes an untyped pointer, so it does not match the Deleter's typed function
// parameter; this wrapper does. free_chars exists for the same reason.
void unref_object(GSettings* s) { g_object_unref(s); }
using SettingsPtr = std::unique_ptr<GSettings, Deleter<GSettings, unref_object>>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, Deleter<GSettingsSchema, g_settings_schema_unref>>;
void free_chars(gchar* p) { g_free(p); }
using CharsPtr = std::unique_ptr<gchar, Deleter<gchar, free_chars>>;

// GSettings aborts the process when asked for a schema that is not installed, so callers look it
// up here first and treat null as "not this desktop". TRUE extends the search to the parent schema
// sources.
SchemaPtr find_schema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not owned
  if (!source) return nullptr;
  return SchemaPtr(g_settings_schema_source_lookup(source, id, TRUE));
}

// Reading a key that the schema lacks is also fatal in GLib, hence the check before the read. An
// absent key comes back as an empty optional.
std::optional<std::string> string_key(const SchemaPtr& schema, const SettingsPtr& settings, const char* key) {
  if (!g_settings_schema_has_key(schema.get(), key)) return std::nullopt;
  CharsPtr value(g_settings_get_string(settings.get(), key));
  if (!value) return std::nullopt;
  return std::string(value.get());
}

// A "file://" URI or an absolute path as a path; none for anything else.
std::optional<fs::path> picture_path(std::string_view text) {
  text = ascii::trim(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '/') return fs::path(text);
  if (!ascii::starts_with(text, "file://")) return std::nullopt;
  const std::string uri(text);
  CharsPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  if (!path) return std::nullopt;
  return fs::path(path.get());
}

bool prefers_dark() {
  auto schema = find_schema("org.gnome.desktop.interface");
  if (!schema || !g_settings_schema_has_key(schema.get(), "color-scheme")) return false;
  SettingsPtr settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  // An empty optional compares unequal to the text, so an unreadable key counts as not dark.
  return string_key(schema, settings, "color-scheme") == "prefer-dark";
}

std::optional<std::string> read_small_file(const fs::path& p) {
  std::error_code ec;
  // Tested before opening because a read from a pipe or device could block or never end. A
  // symbolic link to a regular file passes.
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  const auto size = fs::file_size(p, ec);
  if (ec || size > MAX_CONFIG_BYTES) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// One KDE configuration file: group (its "[a][b]" components) -> key -> value.
using Groups = std::map<std::vector<std::string>, std::map<std::string, std::string>>;

// Turns the two characters "\s" into a space, so "a\sb" gives "a b". An unknown escape yields the
// character after the backslash, which also covers "\\", and a lone backslash at the end is kept.
// The parser trims before calling this, so escaped spaces at either end survive.
std::string unescape_kde(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    switch (v[++i]) {
      case 's': out.push_back(' '); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      default: out.push_back(v[i]); break;
    }
  }
  return out;
}

// Reads line by line, with `current` naming the group that receives the keys.
// "[Containments][1][General]" becomes the three parts Containments, 1 and General. A group that
// appears twice is merged, and the later value of a repeated key wins; keys before the first
// header are dropped.
Groups parse_kde_config(std::string_view text) {
  Groups groups;
  std::map<std::string, std::string>* current = nullptr;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = ascii::trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      std::vector<std::string> parts;
      while (!line.empty() && line.front() == '[') {
        const auto close = line.find(']');
        if (close == std::string_view::npos) break;
        parts.emplace_back(line.substr(1, close - 1));
        line.remove_prefix(close + 1);
      }
      // Map nodes do not move when others are inserted, so this pointer stays valid while more
      // groups are added.
      current = &groups[std::move(parts)];
      continue;
    }
    const auto eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    std::string_view key = ascii::trim(line.substr(0, eq));
    // Flags and translations ("Image[$e]", "Name[de]") are not the plain key.
    if (key.find('[') != std::string_view::npos) continue;
    (*current)[std::string(key)] = unescape_kde(ascii::trim(line.substr(eq + 1)));
  }
  return groups;
}

std::optional<std::string> value_of(const Groups& g, const std::vector<std::string>& group, const std::string& key) {
  auto it = g.find(group);
  if (it == g.end()) return std::nullopt;
  auto k = it->second.find(key);
  if (k == it->second.end()) return std::nullopt;
  return k->second;
}

// The whole text must be a number that fits an int: "12" and "-1" pass, while "12px", an empty
// string and an overflowing value give none.
std::optional<int> to_int(std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A wallpaper package (a folder with contents/images/WIDTHxHEIGHT.ext) stands
// for its largest picture; a file for itself.
std::optional<fs::path> kde_picture(const fs::path& p) {
  std::error_code ec;
  // A path that does not exist is not a directory either, so it is returned unchanged; existence
  // is not checked here.
  if (!fs::is_directory(p, ec)) return p;
  std::optional<fs::path> best;
  std::uint64_t best_area = 0;
  fs::directory_iterator it(p / "contents" / "images", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    const std::string stem = it->path().stem().string();
    const auto x = stem.find('x');
    auto w = x == std::string::npos ? std::nullopt : to_int(std::string_view(stem).substr(0, x));
    auto h = x == std::string::npos ? std::nullopt : to_int(std::string_view(stem).substr(x + 1));
    // "2560x1440" scores 3686400 and beats "1920x1080" with 2073600. Names that are not two
    // positive numbers score 0, so they win only if nothing better is there. The 64-bit casts keep
    // the product from overflowing an int.
    const std::uint64_t area = (w && h && *w > 0 && *h > 0) ? static_cast<std::uint64_t>(*w) * static_cast<std::uint64_t>(*h) : 0;
    // Directory order is unspecified, so equal areas are settled by the smaller path to make the
    // result repeatable.
    if (!best || area > best_area || (area == best_area && it->path() < *best)) {
      best = it->path();
      best_area = area;
    }
  }
  return best;
}

}  // namespace

// Returns an empty list when there is no display to connect to; once connected, there is at least
// one entry.
std::vector<MonitorWallpaper> x11_monitors() {
  std::vector<MonitorWallpaper> out;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return out;
  Display* dpy = XOpenDisplay(name);
  if (!dpy) return out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const Window root = DefaultRootWindow(dpy);
  // RandR 1.5 lists monitors; an older server (or none) has one screen.
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    if (XRRMonitorInfo* m = XRRGetMonitors(dpy, root, True, &n)) {
      for (int i = 0; i < n; ++i) {
        MonitorWallpaper w;
        char* atom = XGetAtomName(dpy, m[i].name);
        w.id = atom ? atom : "monitor " + std::to_string(i);
        if (atom) XFree(atom);
        // The rectangle holds edges, not sizes: a monitor at x 1920 with width 2560 has its right
        // edge at 4480.
        w.rect = MonitorRect{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height};
        out.push_back(std::move(w));
      }
      XRRFreeMonitors(m);
    }
  }
  // Also reached when the server supports RandR 1.5 but lists no active monitor.
  if (out.empty()) {
    const int screen = DefaultScreen(dpy);
    out.push_back({"screen", MonitorRect{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)}, std::nullopt});
  }
  XCloseDisplay(dpy);
  return out;
}

std::expected<std::vector<MonitorWallpaper>, std::string> GSettingsWallpaper::monitors() {
  auto schema = find_schema("org.gnome.desktop.background");
  if (!schema) return std::unexpected(std::string("org.gnome.desktop.background is not installed"));
  SettingsPtr settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  std::optional<fs::path> picture;
  // A missing key is an empty optional, which differs from "none", so the picture is still looked
  // up.
  if (string_key(schema, settings, "picture-options") != "none") {
    if (prefers_dark())
      if (auto dark = string_key(schema, settings, "picture-uri-dark")) picture = picture_path(*dark);
    // Covers both the light scheme and a dark setting that is missing or does not name a local
    // file.
    if (!picture)
      if (auto light = string_key(schema, settings, "picture-uri")) picture = picture_path(*light);
  }
  auto out = x11_monitors();
  // Without an X display the picture is still reported, on one entry with no rectangle.
  if (out.empty()) out.push_back({"screen", std::nullopt, std::nullopt});
  for (auto& m : out) m.picture = picture;
  return out;
}

KdeWallpaper::KdeWallpaper(std::optional<fs::path> config_dir) : config_dir_(std::move(config_dir)) {}

std::expected<std::vector<MonitorWallpaper>, std::string> KdeWallpaper::monitors() {
  fs::path dir;
  if (config_dir_) {
    dir = *config_dir_;
  } else {
    auto home = config_home();
    if (!home) return std::unexpected(home.error());
    dir = *home;
  }
  auto text = read_small_file(dir / "plasma-org.kde.plasma.desktop-appletsrc");
  if (!text) return std::unexpected(std::string("no KDE Plasma desktop configuration"));
  const Groups groups = parse_kde_config(*text);

  // Stays empty if the file or key is missing, and then containments of all activities are
  // accepted.
  std::optional<std::string> activity;
  if (auto activities = read_small_file(dir / "kactivitymanagerdrc"))
    activity = value_of(parse_kde_config(*activities), {"main"}, "currentActivity");

  // Keyed by screen number, so the result comes out in numeric order whatever the order of the
  // groups.
  std::map<int, MonitorWallpaper> screens;
  for (const auto& [group, keys] : groups) {
    // Takes only groups of exactly two parts, such as "[Containments][1]"; deeper groups hold
    // settings of one containment and are looked up by full name below.
    if (group.size() != 2 || group[0] != "Containments") continue;
    auto get = [&](const char* k) -> std::optional<std::string> {
      auto it = keys.find(k);
      return it == keys.end() ? std::nullopt : std::optional(it->second);
    };
    auto screen = get("lastScreen");
    auto n = screen ? to_int(*screen) : std::nullopt;
    if (!n || *n < 0 || get("plugin") == "org.kde.panel" || !get("wallpaperplugin")) continue;
    if (activity && get("activityId") != activity) continue;
    // The first match for a screen wins. Groups are sorted as text, so containment "10" is seen
    // before "9".
    if (screens.contains(*n)) continue;
    MonitorWallpaper m;
    m.id = "screen " + std::to_string(*n);
    if (*n == 0) m.rect = MonitorRect{};
    // The dereference relies on the check above, which skipped groups without this key.
    const std::string plugin = *get("wallpaperplugin");
    if (plugin == "org.kde.image") {
      if (auto image = value_of(groups, {"Containments", group[1], "Wallpaper", plugin, "General"}, "Image"))
        if (auto path = picture_path(*image)) m.picture = kde_picture(*path);
    }
    screens.emplace(*n, std::move(m));
  }
  // If no containment matched, the list is empty but still a success, so LinuxDesktopWallpaper
  // does not go on to the other source.
  std::vector<MonitorWallpaper> out;
  for (auto& [n, m] : screens) out.push_back(std::move(m));
  return out;
}

std::expected<std::vector<MonitorWallpaper>, std::string> LinuxDesktopWallpaper::monitors() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  // A substring search, because the variable may hold several names separated by colons. If it is
  // unset, GNOME goes first.
  const bool kde_first = desktop && std::string_view(desktop).find("KDE") != std::string_view::npos;
  DesktopWallpaper& first = kde_first ? static_cast<DesktopWallpaper&>(kde_) : gnome_;
  DesktopWallpaper& second = kde_first ? static_cast<DesktopWallpaper&>(gnome_) : kde_;
  auto found = first.monitors();
  if (found) return found;
  auto other = second.monitors();
  if (other) return other;
  // Both sources failed, so both reasons are kept, in the order tried.
  return std::unexpected(found.error() + "; " + other.error());
}

}  // namespace qm::platform
