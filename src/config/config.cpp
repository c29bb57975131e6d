/*
 * Assembles the program's built-in settings and the facility access tables into one Context, and
 * parses and orders semantic versions. build_context first runs build, which fails when the
 * program's own version text does not parse, then resolves the catalogue with the capability; a
 * failure of either ends it with a ConfigError. parse_semver splits and validates a version, and
 * compare relies on the identifier rules checked there.
 */
#include "config/config.hpp"

#include <charconv>

#include "core/endpoints.hpp"
#include "core/identity.hpp"

namespace qm::config {

namespace {

// Accepts a whole run of digits that fits 64 bits. "0" passes, "01" and an empty text do not, and
// "12a" fails because from_chars stops before the end.
bool numeric_part(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Checks dot-separated identifiers; an empty one, as in "a..b", fails. The flag refuses "01" in
// the pre-release part, while the build part may contain it.
bool identifiers_ok(std::string_view s, bool numeric_no_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    if (numeric_no_leading_zero && all_digits && id.size() > 1 && id.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" the dash must
  // not start a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!identifiers_ok(v.build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!identifiers_ok(v.pre, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!numeric_part(core.substr(0, d1), v.major) || !numeric_part(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !numeric_part(core.substr(d2 + 1), v.patch))
    return std::nullopt;
  return v;
}

// Returns -1, 0 or 1 and leaves the build part out, so versions that differ only there are equal.
int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version with a pre-release part ranks below the same version without.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  std::string_view x = a.pre, y = b.pre;
  while (true) {
    if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
    const auto dx = x.find('.'), dy = y.find('.');
    const auto ix = x.substr(0, dx), iy = y.substr(0, dy);
    std::uint64_t nx = 0, ny = 0;
    const bool num_x = numeric_part(ix, nx) || ix == "0", num_y = numeric_part(iy, ny) || iy == "0";
    // Numbers compare by value, so "rc.2" ranks below "rc.10"; a number ranks below text.
    if (num_x && num_y) {
      if (nx != ny) return nx < ny ? -1 : 1;
    } else if (num_x != num_y) {
      return num_x ? -1 : 1;
    } else if (ix != iy) {
      return ix < iy ? -1 : 1;
    }
    x = dx == std::string_view::npos ? std::string_view{} : x.substr(dx + 1);
    y = dy == std::string_view::npos ? std::string_view{} : y.substr(dy + 1);
    // When the shared identifiers are equal, the shorter list ranks lower: "alpha" is below
    // "alpha.1". If both end together, the next pass finds both empty and returns 0.
    if (dx == std::string_view::npos && dy != std::string_view::npos) return -1;
    if (dy == std::string_view::npos && dx != std::string_view::npos) return 1;
  }
}

std::string_view code(ConfigError e) {
  switch (e) {
    case ConfigError::BadVersion: return "bad_version";
    case ConfigError::BadWindowPattern: return "bad_window_pattern";
  }
  return "bad_version";
}

std::expected<Config, ConfigError> build() {
  Config c;
  c.identity = {std::string(PRODUCT_NAME), std::string(APP_VERSION), std::string(APP_IDENTIFIER), std::nullopt};

  auto version = parse_semver(APP_VERSION);
  if (!version) return std::unexpected(ConfigError::BadVersion);
  c.package = {std::string(PRODUCT_NAME), *version, "hestmoor",
               "A companion to the Steam client for playing with a group of friends", "quillmarsh"};

  WindowConfig main;
  // This label must match the window pattern in capability, or check refuses the page's facility
  // calls.
  main.label = "main";
  main.url = "index.html";
  main.title = std::string(PRODUCT_NAME);
  main.inner_size = {1200, 800};
  main.min_inner_size = {900, 600};
  main.visible = false;
  main.additional_browser_args =
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
  c.windows.push_back(std::move(main));

  c.security.content_security_policy = std::string(CONTENT_SECURITY_POLICY);
  c.security.freeze_prototype = false;
  c.security.asset_protocol = true;
  c.security.asset_scope = {"$APPDATA/backgrounds/*"};

  c.updater.endpoints = {endpoints::current().hestmoor_api + std::string(UPDATE_FEED_PATH)};
  c.updater.pubkey = std::string(UPDATER_PUBLIC_KEY);
  return c;
}

std::expected<Context, ConfigError> build_context() {
  auto c = build();
  if (!c) return std::unexpected(c.error());
  auto tables = resolve(catalogue(), capability());
  if (!tables) return std::unexpected(ConfigError::BadWindowPattern);
  return Context{std::move(*c), std::move(*tables)};
}

// The pointer leads into c.windows and holds only while that vector is unchanged; null means no
// window has the label.
const WindowConfig* window(const Config& c, std::string_view label) {
  for (const auto& w : c.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace qm::config
