#pragma once
// The asset protocol's check: which local files the page may load. The
// configured scope allows "$APPDATA/backgrounds/*": regular files directly
// inside the application data folder's "backgrounds" folder, nothing else
// (not the folder itself, not a subfolder, not a link leading out of it).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::config {

enum class AssetScopeError {
  BadPath,     // not absolute, a ".." step, an encoded separator, a NUL, or a bad escape
  NotFound,    // the file does not exist (or cannot be resolved)
  NotAllowed,  // outside the scope, or not a regular file
};
std::string_view code(AssetScopeError e);

// Percent-decodes a URL path component once; none for a malformed escape.
std::expected<std::string, AssetScopeError> percent_decode(std::string_view text);

// Resolves a requested absolute path (already decoded) against the scope
// patterns, "$APPDATA" standing for `app_data`. The answer is the real path
// (links resolved) of a regular file matching a pattern; "*" never crosses
// a "/".
std::expected<std::filesystem::path, AssetScopeError> resolve_asset(const std::vector<std::string>& scope,
                                                                     const std::filesystem::path& app_data,
                                                                     std::string_view requested);

// The content type an asset file is served with: only the images a custom
// background may be (PNG, JPEG, WebP by the file's extension, any case),
// and only when the bytes begin as that format does. None for anything else,
// which is then not served at all.
std::optional<std::string_view> asset_content_type(const std::filesystem::path& file, std::string_view bytes);

}  // namespace qm::config
