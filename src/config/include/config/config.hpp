#pragma once
// The configuration record built into the executable: identity, the main
// window and its web view, security and asset access, package information and
// the self-updater's settings. Every value is fixed at build time; `build`
// assembles the record once at start-up and nothing changes it afterwards.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access.hpp"

namespace qm::config {

// The minisign public key that update packages must be signed with, in the
// self-updater's text form: base64 of the two-line minisign public-key file
// ("untrusted comment: minisign public key <KEY ID>" and the key line), the
// same as keys/update.pub.setting. The secret half never enters the repository.
inline constexpr std::string_view UPDATER_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkM2NzM2QzYzQzEwNUU5NQpSV1NWWGhBOHhqWm52SW40ZFk2YU96RFVSbDBmVVcyNzM0WGVZa0x3V2svZ1RpNlRHNWJUaTZFVwo=";

// The update feed's path on the maker's web API.
inline constexpr std::string_view UPDATE_FEED_PATH = "/quillmarsh/updates/latest.json";

// The page's origin in the desktop window.
inline constexpr std::string_view PAGE_SCHEME = "quillmarsh";
inline constexpr std::string_view PAGE_ORIGIN = "quillmarsh://localhost";

// The content security policy of every page document: scripts only from the
// app's own origin, no frames, no plugins.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: https:; font-src 'self' data:; media-src 'self' data: blob: https:; "
    "connect-src 'self'; frame-src 'none'; child-src 'none'; worker-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // pre-release part, empty when none
  std::string build;  // build metadata, empty when none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]" without leading zeros; none when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic-version precedence (build metadata ignored): <0, 0 or >0.
int compare(const SemVer& a, const SemVer& b);

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;  // none: the shell's default
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Size {
  std::uint32_t width;
  std::uint32_t height;
  friend bool operator==(const Size&, const Size&) = default;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // the page of the embedded asset set
  std::string title;
  Size inner_size{};
  Size min_inner_size{};
  std::optional<Size> max_inner_size;
  bool center = false;
  bool visible = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  std::string title_bar_style = "visible";
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool shadow = true;
  std::optional<std::string> theme;             // none: follows the system
  std::optional<std::string> background_color;  // none
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool browser_extensions = false;
  bool https_scheme = false;
  bool javascript = true;
  bool autofill = true;
  bool media_autoplay_without_gesture = true;
  // WebView2's arguments on Windows; the web view here takes the same
  // intent from `media_autoplay_without_gesture`.
  std::string additional_browser_args;
};

struct Security {
  std::string content_security_policy;
  bool freeze_prototype = false;
  bool asset_protocol = true;
  std::vector<std::string> asset_scope;  // glob patterns; "$APPDATA" is the application data folder
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct Config {
  Identity identity;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  Security security;
  UpdaterConfig updater;
};

// The application context handed to the shell.
struct Context {
  Config config;
  AccessTables access;
};

enum class ConfigError { BadVersion, BadWindowPattern };
std::string_view code(ConfigError e);

// Assembles the record from the built-in values; the update feed's address
// is the maker's web API in force (`endpoints::current()`).
std::expected<Config, ConfigError> build();

// The record, the access tables and their check.
std::expected<Context, ConfigError> build_context();

// The window of this label, or null.
const WindowConfig* window(const Config& c, std::string_view label);

}  // namespace qm::config
