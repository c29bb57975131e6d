#pragma once
// The desktop wallpaper: which picture each monitor shows.
//
// Here the desktop's own setting is read: GNOME's `org.gnome.desktop.background`
// through GSettings (one picture on every monitor, the monitors from XRandR,
// or one monitor without a display) and KDE Plasma's desktop containments in
// its configuration file. Each call reads the setting afresh; safe on any
// thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

// A monitor's place on the desktop; the primary monitor sits at the origin.
struct MonitorRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const MonitorRect&) const = default;
};

struct MonitorWallpaper {
  std::string id;                               // the desktop's name of the monitor
  std::optional<MonitorRect> rect;              // none when the desktop does not tell
  std::optional<std::filesystem::path> picture;  // none: no picture (a plain colour)
  bool operator==(const MonitorWallpaper&) const = default;
};

class DesktopWallpaper {
 public:
  virtual ~DesktopWallpaper() = default;
  // The monitors in the desktop's order, each with its picture; the reason
  // when the desktop's wallpaper setting cannot be read at all.
  virtual std::expected<std::vector<MonitorWallpaper>, std::string> monitors() = 0;
  // The copy of the current wallpaper that the desktop keeps beside its
  // setting, when it keeps one (the desktops read here keep none).
  virtual std::optional<std::filesystem::path> kept_copy() = 0;
};

// GNOME's setting through GSettings: "picture-uri", or "picture-uri-dark"
// while `org.gnome.desktop.interface` "color-scheme" prefers dark (and that
// key holds a picture); "picture-options" "none" means no picture. Fails
// when the schema is not installed.
class GSettingsWallpaper final : public DesktopWallpaper {
 public:
  std::expected<std::vector<MonitorWallpaper>, std::string> monitors() override;
  std::optional<std::filesystem::path> kept_copy() override { return std::nullopt; }
};

// KDE Plasma's file "plasma-org.kde.plasma.desktop-appletsrc" in the
// configuration folder: one monitor per desktop containment of the current
// activity (from "kactivitymanagerdrc"), by screen number; screen 0, the
// primary, is at the origin. A wallpaper package (a folder) stands for its
// largest picture. Fails when the file is missing.
class KdeWallpaper final : public DesktopWallpaper {
 public:
  // `config_dir`: the configuration folder; none: the user's.
  explicit KdeWallpaper(std::optional<std::filesystem::path> config_dir = std::nullopt);
  std::expected<std::vector<MonitorWallpaper>, std::string> monitors() override;
  std::optional<std::filesystem::path> kept_copy() override { return std::nullopt; }

 private:
  std::optional<std::filesystem::path> config_dir_;
};

// The running desktop's own setting first (KDE Plasma when XDG_CURRENT_DESKTOP
// names KDE, else GNOME's), then the other.
class LinuxDesktopWallpaper final : public DesktopWallpaper {
 public:
  std::expected<std::vector<MonitorWallpaper>, std::string> monitors() override;
  std::optional<std::filesystem::path> kept_copy() override { return std::nullopt; }

 private:
  GSettingsWallpaper gnome_;
  KdeWallpaper kde_;
};

// The monitors of the X display ($DISPLAY) through XRandR, in its order;
// empty without a display.
std::vector<MonitorWallpaper> x11_monitors();

}  // namespace qm::platform
