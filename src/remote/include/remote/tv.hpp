#pragma once
// The TV routes' forms: the body of "/v1/tv/state" (the records of the
// protocol, one writer each, shared with the WebSocket session), the
// ten-minute filter of its achievements, and the one response layout every
// route answers with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/protocol.hpp"

namespace qm::remote {

namespace tv {

// Achievements unlocked at most this long before now are in the TV state.
inline constexpr std::int64_t RECENT_MS = 600000;

struct TvState {
  HostInfo host;
  std::optional<NowPlaying> now_playing;
  lighting::LightingSnapshot lighting;
  std::optional<MediaInfo> media;
  std::vector<Achievement> achievements;
};

// {"host":…,"nowPlaying":…,"lighting":…,"media":…,"achievements":[…]}
std::string write_state_json(const TvState& state);

// The items unlocked at most 600000 ms before `now_ms`, order kept.
std::vector<Achievement> recent_achievements(const std::vector<Achievement>& items, std::int64_t now_ms);

}  // namespace tv

namespace server {

// "HTTP/1.1 <status>", Content-Type, Content-Length, "Cache-Control:
// no-store", "Connection: close", a blank line, the body; lines end in CR LF.
std::string write_http_response(std::string_view status, std::string_view content_type, std::string_view body);

}  // namespace server

}  // namespace qm::remote
