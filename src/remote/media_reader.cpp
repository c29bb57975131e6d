/*
 * Follows the Spotify player among the desktop's media sessions, publishes its track and cover art
 * on two feeds, and hands play, next and previous commands back to it. read_media_session is the
 * loop: it waits for a command or a timeout and then polls, on one thread, so the reader's state
 * needs no lock. The session is looked up afresh for each poll and each command, and none is held
 * in between. When the track changes, a poll sends the art before the media info that carries its
 * version.
 */
#include "remote/media_reader.hpp"

#include <thread>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "http/http.hpp"
#include "image/encode.hpp"
#include "image/file.hpp"
#include "image/scale.hpp"
#include "steam_api/http_client.hpp"

namespace qm::remote::now_playing {

// Takes the bare bus name, or that name followed by a dot and at least one more character. A rest
// of ".instance42" passes, while "." alone or "x" does not, so a longer name that merely begins
// alike is refused.
bool is_spotify_session(std::string_view name) {
  if (!name.starts_with(SPOTIFY_BUS_NAME)) return false;
  name.remove_prefix(SPOTIFY_BUS_NAME.size());
  return name.empty() || (name.size() > 1 && name.front() == '.');
}

// The first match wins. A failure to list the sessions looks the same to the caller as no player
// at all.
std::optional<FoundSession> find_spotify_session(platform::MediaSessionManager& manager) {
  auto sessions = manager.sessions();
  if (!sessions) return std::nullopt;
  for (auto& s : *sessions) {
    if (is_spotify_session(s->app_id())) return FoundSession{std::move(s), std::string(SPOTIFY_APP)};
  }
  return std::nullopt;
}

void publish_media(MediaFeed::Sender& feed, std::optional<MediaInfo> info) { feed.send_if_changed(std::move(info)); }

void publish_media_art(MediaArtFeed::Sender& feed, std::optional<MediaArt> art) { feed.send(std::move(art)); }

std::optional<std::vector<std::uint8_t>> read_thumbnail(const platform::MediaThumbnail& thumbnail) {
  if (thumbnail.kind == platform::MediaThumbnail::Kind::File) {
    auto bytes = image::read_file(thumbnail.location);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }
  // A location that is not a file is fetched only over https; with another scheme the track has no
  // cover.
  if (!ascii::starts_with(thumbnail.location, "https://")) return std::nullopt;
  http::Request req;
  req.url = thumbnail.location;
  req.timeout = ART_REQUEST_LIMIT;
  req.max_body_bytes = image::MAX_FILE_BYTES;
  req.want_body = [](long status) { return status >= 200 && status <= 299; };
  auto resp = steam_api::http_client().send(req);
  if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
  return std::vector<std::uint8_t>(resp->body.begin(), resp->body.end());
}

std::optional<std::string> art_data_url(std::span<const std::uint8_t> picture) {
  auto decoded = image::decode_rgb(picture);
  if (!decoded) return std::nullopt;
  const image::Size size{decoded->width, decoded->height};
  const image::Size fitted = image::fit_within(size, ART_BOX);
  // A picture that already fits is not resampled.
  if (fitted != size) *decoded = image::scale_area(*decoded, fitted);
  auto jpeg = image::encode_jpeg(*decoded, ART_QUALITY);
  if (!jpeg) return std::nullopt;
  std::string url;
  // Base64 writes four characters for each group of three bytes, the last group padded: 100 bytes
  // give 102 / 3 = 34 groups, 136 characters.
  url.reserve(ART_URL_PREFIX.size() + (jpeg->size() + 2) / 3 * 4);
  url += ART_URL_PREFIX;
  base64::encode_to(*jpeg, url);
  return url;
}

// ---- the reader ----

void MediaReader::nothing_playing() {
  // Forgetting the key makes the same track count as new when it comes back, so its art is sent
  // again. art_version_ is kept, so that art gets a fresh number.
  track_.reset();
  publish_media(media_, std::nullopt);
}

void MediaReader::poll() {
  auto found = find_spotify_session(manager_);
  if (!found) return nothing_playing();
  platform::MediaSession& session = *found->session;
  auto props = session.properties();
  if (!props || props->title.empty()) return nothing_playing();

  MediaInfo info;
  info.app = std::move(found->app);
  info.title = props->title;
  info.artist = props->artist;
  info.album = props->album;
  // Stands when the playback state cannot be read, or is neither playing nor paused.
  info.status = "stopped";
  if (auto playback = session.playback()) {
    if (playback->status == platform::PlaybackStatus::Playing) info.status = "playing";
    if (playback->status == platform::PlaybackStatus::Paused) info.status = "paused";
    info.can_play_pause = playback->can_play_pause;
    info.can_next = playback->can_next;
    info.can_previous = playback->can_previous;
  }

  TrackKey key{props->title, props->artist, props->album};
  // The version goes up even when no picture can be had. An empty art is then sent, so the feed
  // does not keep the cover of the track before. A failed picture is not tried again while the key
  // stays the same.
  if (track_ != key) {
    ++art_version_;
    track_ = std::move(key);
    std::optional<MediaArt> art;
    if (props->thumbnail) {
      if (auto bytes = read_thumbnail(*props->thumbnail)) {
        if (auto url = art_data_url(*bytes)) art = MediaArt{art_version_, std::move(*url)};
      }
    }
    publish_media_art(art_, std::move(art));
  }
  info.art_version = art_version_;
  publish_media(media_, std::move(info));
}

void MediaReader::command(MediaCommand command) {
  auto found = find_spotify_session(manager_);
  if (!found) return;
  const auto control = command == MediaCommand::PlayPause ? platform::MediaControl::PlayPause
                       : command == MediaCommand::Next    ? platform::MediaControl::Next
                                                          : platform::MediaControl::Previous;
  (void)found->session->control(control);
}

void read_media_session(platform::MediaSessions& sessions, MediaThreadInputs inputs, MediaTiming timing) {
  auto manager = sessions.request_manager();
  if (!manager) return;
  MediaReader reader(**manager, inputs.media, inputs.media_art);
  // The first wait is zero, so the first poll does not sit out a whole interval.
  std::chrono::steady_clock::duration wait{0};
  for (;;) {
    auto [command, why] = inputs.commands.recv_for(wait);
    if (command) {
      reader.command(*command);
      // The poll comes after this pause, so the player has that long to act before its state is
      // read.
      std::this_thread::sleep_for(timing.command_pause);
    } else if (why == channel::RecvError::Closed) {
      return;
    }
    // Looked at after each wake, so with no command coming in a shutdown may go unnoticed for up
    // to poll_wait.
    if (inputs.shutdown.borrow()) return;
    reader.poll();
    wait = timing.poll_wait;
  }
}

}  // namespace qm::remote::now_playing
