#pragma once
// The values the remote server's feeds carry from their producers to the
// connections (now playing, media, media art, achievements), and the media
// commands a phone sends to the media reader. Plain data: their wire forms
// are written where the protocol is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remote/lighting_snapshot.hpp"

namespace qm::remote {

// The game being played on this computer.
struct NowPlaying {
  std::string source;  // "steam" or "battlenet"
  std::string id;      // the game's id within its source
  std::optional<std::string> name;
  std::optional<std::string> art_url;
  std::int64_t started_at = 0;  // ms since 1970
  bool operator==(const NowPlaying&) const = default;
};

// What the media session plays.
struct MediaInfo {
  std::string app;
  std::string title;
  std::string artist;
  std::string album;
  std::string status;  // "stopped", "playing" or "paused"
  bool can_play_pause = false;
  bool can_next = false;
  bool can_previous = false;
  std::uint64_t art_version = 0;
  bool operator==(const MediaInfo&) const = default;
};

// The artwork of the current track.
struct MediaArt {
  std::uint64_t art_version = 0;
  std::string data_url;  // "data:image/jpeg;base64,…"
  bool operator==(const MediaArt&) const = default;
};

struct AchievementLinks {
  std::string guide;
  std::string steam_guides;
  std::string all;
  bool operator==(const AchievementLinks&) const = default;
};

// One unlocked Steam achievement.
struct Achievement {
  std::string id;
  std::uint32_t app_id = 0;
  std::optional<std::string> game;
  std::string api_name;
  std::string name;
  std::string description;
  std::optional<std::string> icon_url;
  std::int64_t unlocked_at = 0;  // ms since 1970
  std::optional<float> global_percent;
  std::optional<std::uint32_t> points;
  AchievementLinks links;
  bool operator==(const Achievement&) const = default;
};

enum class MediaCommand { PlayPause, Next, Previous };

}  // namespace qm::remote
