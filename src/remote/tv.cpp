/*
 * Turns state into text for the wire: one function writes the whole state as a JSON object, one
 * picks the recent achievements, and one wraps a body in a complete HTTP response. They work on
 * their arguments alone and share no state.
 */
#include "remote/tv.hpp"

#include "core/json_text.hpp"

namespace qm::remote {

namespace tv {

std::string write_state_json(const TvState& s) {
  std::string out;
  out.reserve(512);
  out += "{\"host\":";
  protocol::write_host(out, s.host);
  out += ",\"nowPlaying\":";
  protocol::write_now_playing(out, s.now_playing);
  out += ",\"lighting\":";
  protocol::write_lighting(out, s.lighting);
  out += ",\"media\":";
  protocol::write_media(out, s.media);
  out += ",\"achievements\":[";
  for (std::size_t i = 0; i < s.achievements.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives a plain pair of
    // brackets.
    if (i) out.push_back(',');
    protocol::write_achievement(out, s.achievements[i]);
  }
  out += "]}";
  return out;
}

// Order is kept. An item exactly RECENT_MS old stays, and so does one dated after now, whose
// difference is negative.
std::vector<Achievement> recent_achievements(const std::vector<Achievement>& items, std::int64_t now_ms) {
  std::vector<Achievement> out;
  for (const auto& a : items)
    // Compared as a difference that cannot overflow for any two times.
    if (static_cast<__int128>(now_ms) - a.unlocked_at <= RECENT_MS) out.push_back(a);
  return out;
}

}  // namespace tv

namespace server {

std::string write_http_response(std::string_view status, std::string_view content_type, std::string_view body) {
  std::string out;
  out.reserve(128 + body.size());
  out += "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  json_text::append_int(out, body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace server

}  // namespace qm::remote
