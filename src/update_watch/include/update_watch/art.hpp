#pragma once
// The picture of an update notification: the game's header art from the
// Steam client's library cache, else a store header image downloaded once
// into the "notification-art" folder and reused, else the built-in badge.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/handle.hpp"

namespace qm::update_watch {

// The optional picture of a notification.
struct ToastImage {
  enum class Kind {
    Hero,  // game art shown large
    Logo,  // the badge shown in place of the application's icon
  };
  Kind kind = Kind::Hero;
  std::filesystem::path path;

  static ToastImage hero(std::filesystem::path p) { return {Kind::Hero, std::move(p)}; }
  static ToastImage logo(std::filesystem::path p) { return {Kind::Logo, std::move(p)}; }
  bool operator==(const ToastImage&) const = default;
};

namespace art {

// The art folder's name inside the application data folder.
inline constexpr std::string_view FOLDER = "notification-art";
inline constexpr std::string_view BADGE_FILE = "update-badge.png";
// A downloaded header image larger than this is not kept.
inline constexpr std::size_t MAX_HEADER_BYTES = 8u << 20;
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{10000};

// The badge: a 256 x 256 RGBA PNG of a dark blue rounded tile with a light
// blue ring, open at its upper left, around a white arrow pointing down.
extern const std::array<std::uint8_t, 4536> BADGE_PNG;

// True when the bytes begin like a JPEG file (FF D8 FF).
bool is_jpeg(std::string_view bytes);

// The picture for a Steam game's notification, with `art_folder` as the
// folder of downloads and the badge:
// 1. "library_header.jpg" of the game in the Steam library cache;
// 2. "<art_folder>/<app id>.jpg" when it holds a JPEG;
// 3. GET "/steam/apps/<app id>/header.jpg" on the store's image server; a
//    2xx reply whose body is a JPEG is written to a temporary file in the
//    folder (created when missing) and renamed to "<app id>.jpg";
// 4. the badge "<art_folder>/update-badge.png" as the logo, written from
//    BADGE_PNG when missing.
// None only when even the badge cannot be written.
std::optional<ToastImage> header_image_in(const std::filesystem::path& art_folder, std::uint32_t app_id);

// The same with the art folder inside the application data folder; none
// when that folder cannot be resolved.
std::optional<ToastImage> header_image(AppHandle& app, std::uint32_t app_id);

// Writes `bytes` to `path` through a temporary file in the same folder and a
// rename, so the path never holds a partial file. False on any failure
// (nothing is left behind).
bool write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace art
}  // namespace qm::update_watch
