/*
 * Turns a requested file path into a real path that the configured scope covers, and picks the
 * content type for a file's bytes. resolve_asset works on plain path text and does not call
 * percent_decode, so a caller holding an escaped path has to decode it first. Failures come back
 * as AssetScopeError values, which code turns into text.
 */
#include "config/asset_scope.hpp"

#include <system_error>

#include "core/glob.hpp"

namespace qm::config {

namespace fs = std::filesystem;

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Glob over paths: "*" and "?" stay within one path segment.
bool path_glob(std::string_view pattern, std::string_view text) { return glob::match(pattern, text, '/'); }

// Finds an escape that stands for a slash, backslash, dot, percent sign or zero byte. In a path
// escaped twice, "%252e" decoded once leaves "%2e", which is caught here; "%20" passes.
bool has_encoded_separator(std::string_view s) {
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] != '%') continue;
    const int v = hex(s[i + 1]) * 16 + hex(s[i + 2]);
    if (hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0 && (v == '/' || v == '\\' || v == '.' || v == '%' || v == 0))
      return true;
  }
  return false;
}

}  // namespace

std::string_view code(AssetScopeError e) {
  switch (e) {
    case AssetScopeError::BadPath: return "bad_path";
    case AssetScopeError::NotFound: return "not_found";
    case AssetScopeError::NotAllowed: return "not_allowed";
  }
  return "not_allowed";
}

std::expected<std::string, AssetScopeError> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two more characters: in "a%4" the percent sign is at 1, and 1 + 2 reaches
    // the size 3, so the text is refused.
    if (i + 2 >= text.size()) return std::unexpected(AssetScopeError::BadPath);
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(AssetScopeError::BadPath);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::expected<fs::path, AssetScopeError> resolve_asset(const std::vector<std::string>& scope,
                                                       const fs::path& app_data, std::string_view requested) {
  if (requested.empty() || requested.front() != '/') return std::unexpected(AssetScopeError::BadPath);
  if (requested.find('\0') != std::string_view::npos || requested.find('\\') != std::string_view::npos ||
      has_encoded_separator(requested))
    return std::unexpected(AssetScopeError::BadPath);
  const fs::path path{std::string(requested)};
  for (const auto& part : path)
    if (part == "..") return std::unexpected(AssetScopeError::BadPath);

  std::error_code ec;
  // canonical follows symbolic links, so the scope is matched against where the file really lies.
  // It fails for a path that does not exist.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return std::unexpected(AssetScopeError::NotFound);
  if (!fs::is_regular_file(real, ec) || ec) return std::unexpected(AssetScopeError::NotAllowed);
  const fs::path base = fs::weakly_canonical(app_data, ec);
  if (ec) return std::unexpected(AssetScopeError::NotAllowed);

  const std::string real_text = real.string();
  for (const auto& pattern : scope) {
    // The folder's own name is taken literally, the rest as a pattern.
    std::string_view p = pattern, t = real_text;
    if (p.starts_with("$APPDATA")) {
      const std::string b = base.string();
      if (!t.starts_with(b)) continue;
      p.remove_prefix(8);
      t.remove_prefix(b.size());
    }
    if (path_glob(p, t)) return real;
  }
  return std::unexpected(AssetScopeError::NotAllowed);
}

// The extension, compared without regard to ASCII case, and the leading bytes must agree; a PNG
// named .jpg gives no type.
std::optional<std::string_view> asset_content_type(const fs::path& file, std::string_view bytes) {
  std::string ext = file.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".png" && bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if ((ext == ".jpg" || ext == ".jpeg") && bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (ext == ".webp" && bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  return std::nullopt;
}

}  // namespace qm::config
