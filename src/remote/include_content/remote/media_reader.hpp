#pragma once
// The media session reader, the body of the "remote-media" thread: it
// follows Spotify's session among the desktop's media sessions, publishes
// what it plays once a second (the record only when it changed), makes the
// album art into a small JPEG data URL whenever the track changes
// (publishing it before the record that announces its version), and carries
// out the media commands phones send, one per pass.
//
// Nothing is logged: a failure of the session interfaces leaves a field
// empty, false or "stopped", or the whole record absent.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "image/decode.hpp"
#include "platform/media_session.hpp"
#include "remote/records.hpp"
#include "remote/service.hpp"

namespace qm::remote::now_playing {

inline constexpr std::string_view SPOTIFY_APP = "spotify";
// Spotify's MPRIS name; an instance adds "." and a suffix of its own.
inline constexpr std::string_view SPOTIFY_BUS_NAME = "org.mpris.MediaPlayer2.spotify";

// The wait between polls, and the pause after a command.
inline constexpr std::chrono::seconds POLL_WAIT{1};
inline constexpr std::chrono::milliseconds COMMAND_PAUSE{250};

// The album art as sent: at most 300 × 300, JPEG quality 75, as a data URL.
inline constexpr image::Size ART_BOX{300, 300};
inline constexpr int ART_QUALITY = 75;
inline constexpr std::string_view ART_URL_PREFIX = "data:image/jpeg;base64,";
// An https picture must arrive within this long.
inline constexpr std::chrono::seconds ART_REQUEST_LIMIT{2};

// `name` is Spotify's session: exactly SPOTIFY_BUS_NAME, or it followed by
// "." and a non-empty instance suffix.
bool is_spotify_session(std::string_view name);

struct FoundSession {
  std::unique_ptr<platform::MediaSession> session;
  std::string app;  // always "spotify"
};
// The first of the manager's sessions that is Spotify's; none when there is
// none or the list cannot be read.
std::optional<FoundSession> find_spotify_session(platform::MediaSessionManager& manager);

// The record replaced; receivers are woken only when it differs.
void publish_media(MediaFeed::Sender& feed, std::optional<MediaInfo> info);
// The art replaced; receivers are always woken.
void publish_media_art(MediaArtFeed::Sender& feed, std::optional<MediaArt> art);

// The picture's bytes: a regular local file, or an https URL through the
// shared client (2xx only, within ART_REQUEST_LIMIT, redirects only to
// https), at most image::MAX_FILE_BYTES; none on any failure.
std::optional<std::vector<std::uint8_t>> read_thumbnail(const platform::MediaThumbnail& thumbnail);

// Decoded (with the decoder's guards), shrunk by area averaging to fit
// ART_BOX when a side is beyond it, encoded as JPEG at ART_QUALITY and
// written as a data URL; none when any step fails.
std::optional<std::string> art_data_url(std::span<const std::uint8_t> picture);

// The reader's state between passes, on one manager.
class MediaReader {
 public:
  MediaReader(platform::MediaSessionManager& manager, MediaFeed::Sender& media, MediaArtFeed::Sender& art)
      : manager_(manager), media_(media), art_(art) {}

  // One poll: the record (and, for a new track, the art) published.
  void poll();
  // One command to Spotify's session (dropped without one).
  void command(MediaCommand command);

  std::uint64_t art_version() const { return art_version_; }

 private:
  using TrackKey = std::tuple<std::string, std::string, std::string>;
  void nothing_playing();

  platform::MediaSessionManager& manager_;
  MediaFeed::Sender& media_;
  MediaArtFeed::Sender& art_;
  std::optional<TrackKey> track_;
  std::uint64_t art_version_ = 0;
};

struct MediaTiming {
  std::chrono::steady_clock::duration poll_wait = POLL_WAIT;
  std::chrono::steady_clock::duration command_pause = COMMAND_PAUSE;
};

// The thread body: a manager from `sessions` (without one the thread ends
// at once, dropping its inputs), then a poll at once and one after every
// wait of `poll_wait` or every command and its pause, until the shutdown
// channel reads true at a pass or the command channel closes.
void read_media_session(platform::MediaSessions& sessions, MediaThreadInputs inputs, MediaTiming timing = {});

}  // namespace qm::remote::now_playing
