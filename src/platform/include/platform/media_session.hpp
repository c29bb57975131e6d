#pragma once
// The desktop's media sessions: which players are open, what each plays,
// and the play/pause and skip controls.
//
// Here the players are MPRIS services on the D-Bus session bus (names
// "org.mpris.MediaPlayer2.<player>[.<instance>]", object
// /org/mpris/MediaPlayer2), reached through GIO's GDBus on a connection of
// the manager's own. Every call waits at most CALL_TIMEOUT, so a player
// that never answers costs that long and no more.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

enum class PlaybackStatus { Playing, Paused, Stopped, Other };

// Where a session's picture of the current item is.
struct MediaThumbnail {
  enum class Kind { File, Https };
  Kind kind = Kind::File;
  std::string location;  // an absolute path, or the https URL as the player gave it
  bool operator==(const MediaThumbnail&) const = default;
};

// What the current item is. Texts the player leaves out are empty.
struct MediaProperties {
  std::string title;
  std::string artist;  // several artists joined with ", "
  std::string album;
  // None without a picture, or with one at a place other than a local file
  // or an https URL.
  std::optional<MediaThumbnail> thumbnail;
  bool operator==(const MediaProperties&) const = default;
};

struct MediaPlayback {
  PlaybackStatus status = PlaybackStatus::Stopped;
  bool can_play_pause = false;
  bool can_next = false;
  bool can_previous = false;
  bool operator==(const MediaPlayback&) const = default;
};

enum class MediaControl { PlayPause, Next, Previous };

// One player's session.
class MediaSession {
 public:
  virtual ~MediaSession() = default;
  // The player's id on the desktop (its bus name).
  virtual const std::string& app_id() const = 0;
  virtual std::expected<MediaProperties, std::string> properties() = 0;
  virtual std::expected<MediaPlayback, std::string> playback() = 0;
  virtual std::expected<void, std::string> control(MediaControl control) = 0;
};

// The open sessions of one connection to the desktop. Used by one thread.
class MediaSessionManager {
 public:
  virtual ~MediaSessionManager() = default;
  // The open sessions in the desktop's order; the reason when the list
  // cannot be read (the connection was lost, the bus does not answer).
  virtual std::expected<std::vector<std::unique_ptr<MediaSession>>, std::string> sessions() = 0;
};

// The facility: a manager for a thread that follows the sessions.
class MediaSessions {
 public:
  virtual ~MediaSessions() = default;
  // A manager with its own connection; the reason when the desktop's
  // session service cannot be reached.
  virtual std::expected<std::unique_ptr<MediaSessionManager>, std::string> request_manager() = 0;
};

// MPRIS over the session bus.
class MprisMediaSessions final : public MediaSessions {
 public:
  // The longest any one bus call, or the connection to the bus, may take.
  static constexpr std::chrono::milliseconds CALL_TIMEOUT{2000};

  // `address`: the bus's D-Bus address; none: the session bus of this
  // login ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
  explicit MprisMediaSessions(std::optional<std::string> address = std::nullopt) : address_(std::move(address)) {}
  std::expected<std::unique_ptr<MediaSessionManager>, std::string> request_manager() override;

 private:
  std::optional<std::string> address_;
};

// MPRIS's "mpris:artUrl" as a thumbnail: a "file://" URI of a local
// absolute path (host empty or "localhost"), or an "https://" URL; none for
// every other text.
std::optional<MediaThumbnail> thumbnail_from_art_url(std::string_view url);

}  // namespace qm::platform
