/*
 * Picks the picture file of the current desktop wallpaper and computes a palette from it. The
 * monitors' own pictures are tried first, then a copy kept by the desktop. A missing or unreadable
 * file gives an empty result, not an exception.
 */
#include "lighting/wallpaper.hpp"

#include <system_error>

#include "image/file.hpp"

namespace qm::lighting::wallpaper {

namespace fs = std::filesystem;

namespace {

// The error codes keep exists and is_directory from throwing on a path that cannot be examined.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

}  // namespace

std::optional<fs::path> find_file(platform::DesktopWallpaper& desktop) {
  if (auto monitors = desktop.monitors()) {
    std::optional<fs::path> choice;
    for (const auto& m : *monitors) {
      std::optional<fs::path> picture = m.picture && !m.picture->empty() ? m.picture : std::nullopt;
      if (m.rect && m.rect->left == 0 && m.rect->top == 0) {
        // The monitor at the origin decides even when it has no picture: it replaces an earlier
        // choice with nothing, and the kept copy is tried next. Without such a monitor, the first
        // one that has a picture wins.
        choice = std::move(picture);
        break;
      }
      if (!choice) choice = std::move(picture);
    }
    if (choice && is_file(*choice)) return choice;
  }
  if (auto kept = desktop.kept_copy(); kept && is_file(*kept)) return kept;
  return std::nullopt;
}

std::optional<palette::Palette> colours(const fs::path& path) {
  auto bytes = image::read_file(path);
  if (!bytes) return std::nullopt;
  return palette::palette_from_image_bytes(std::move(*bytes));
}

}  // namespace qm::lighting::wallpaper
