#pragma once
// What travels between the remote server and the phone and TV apps: the
// wire form of every record (one writer each, shared by the WebSocket
// session and the TV state route), the server's messages, the replies to
// commands, the close frames, the client's messages and how a session
// frame is routed, and the HTTP request head a connection starts with.
//
// Server messages are compact JSON with their keys in a fixed order; every
// key is present, an absent value is null. Text that enters a writer is
// made valid UTF-8 first. Floats are written in the shortest form that
// reads back to the same value at their width, with ".0" after an integral
// value (0 is 0.0, 1e+20 is 1.0e+20); a value that is not finite is null.
// Replies are generic JSON objects with sorted keys.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "remote/lighting_snapshot.hpp"
#include "remote/records.hpp"

namespace qm::remote {

// The host object of "state" and of the TV state.
struct HostInfo {
  std::string id;
  std::string name;
};

// What a paired device may command of the lighting.
struct LightingCommand {
  struct SetEnabled {
    bool enabled;
    bool operator==(const SetEnabled&) const = default;
  };
  struct SetSyncAll {
    bool enabled;
    bool operator==(const SetSyncAll&) const = default;
  };
  struct UseAuto {
    std::uint32_t app_id;
    bool operator==(const UseAuto&) const = default;
  };
  std::variant<SetEnabled, SetSyncAll, UseAuto> value;
  bool operator==(const LightingCommand&) const = default;
};

// Executes what paired devices command. Callable from any thread; both
// calls may block on the database, so the server runs them on the
// blocking pool. The error is the code the device gets in its reply.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  virtual std::expected<void, std::string> lighting(const LightingCommand& command) = 0;
  virtual std::expected<void, std::string> media(MediaCommand command) = 0;
};

namespace protocol {

// ---- server messages ----

struct Paired {
  std::string device_id;
  std::string token;
};
struct State {
  HostInfo host;
  std::optional<NowPlaying> now_playing;
  lighting::LightingSnapshot lighting;
  std::optional<MediaInfo> media;
};
struct AchievementMsg {
  Achievement item;
};
struct AchievementsRecent {
  std::vector<Achievement> items;
};
struct Pong {
  double t = 0;
};
struct Error {
  std::string code;
};
using ServerMsg = std::variant<Paired, State, MediaArt, AchievementMsg, AchievementsRecent, Pong, Error>;

// The compact JSON text of a message.
std::string write_message(const ServerMsg& msg);

// The record writers, appending to `out`.
void write_host(std::string& out, const HostInfo& host);
void write_now_playing(std::string& out, const std::optional<NowPlaying>& now_playing);
void write_media(std::string& out, const std::optional<MediaInfo>& media);
void write_lighting(std::string& out, const lighting::LightingSnapshot& snapshot);
void write_achievement(std::string& out, const Achievement& item);
// The members of an achievement from "id" to "links", without the braces.
void write_achievement_members(std::string& out, const Achievement& item);
void write_float(std::string& out, float v);
void write_double(std::string& out, double v);

// Replies: {"rid":…,"type":"ok"} and {"code":…,"rid":…,"type":"error"}.
std::string ok_reply(const std::optional<std::string>& rid);
std::string error_reply(std::string_view code, const std::optional<std::string>& rid);

// ---- close frames ----

struct Close {
  std::uint16_t code;
  std::string_view reason;
};
inline constexpr Close EXPECTED_PAIR_OR_HELLO{4400, "expected pair or hello"};
inline constexpr Close BAD_PAIR_REQUEST{4400, "bad pair request"};
inline constexpr Close UNPAIRED{4401, "unpaired"};
inline constexpr Close PAIR_EXPIRED{4403, "pair_expired"};
inline constexpr Close PAIR_INVALID{4403, "pair_invalid"};
inline constexpr Close PAIR_STORE_FAILED{4403, "pair_store_failed"};
inline constexpr Close TURNED_OFF{1001, "remote turned off"};

// The bytes of an unmasked WebSocket close frame (a server's) with this
// code and reason.
std::string close_frame(Close close);

// ---- client messages ----

struct Pair {
  std::string code;
  std::string device_name;
  std::string platform;  // any text: the connection checks it
  bool operator==(const Pair&) const = default;
};
struct Hello {
  std::string token;
  bool operator==(const Hello&) const = default;
};
using ClientMsg = std::variant<Pair, Hello>;

// A connection's first message: none when the text is not JSON, not an
// object, repeats a member, or is not a "pair" or "hello" with every
// member of its JSON type. Other members are ignored.
std::optional<ClientMsg> parse_client_msg(std::string_view text);

// The name a "pair" message stores: its first 64 characters after trimming.
std::string pair_device_name(std::string_view device_name);
bool known_platform(std::string_view platform);

// What a session frame asks for: a pong, a reply text, or nothing (a frame
// that is not JSON).
struct Routed {
  enum class Kind { None, Pong, Reply } kind = Kind::None;
  double t = 0;       // Pong
  std::string reply;  // Reply
};

// What a session frame is: not JSON (nothing to answer), a ping, a lighting
// or media command, or a reply already decided (unknown or malformed).
struct Parsed {
  enum class Kind { Ignore, Ping, Lighting, Media, Reply } kind = Kind::Ignore;
  double t = 0;
  std::optional<std::string> rid;
  LightingCommand lighting{};
  MediaCommand media = MediaCommand::PlayPause;
  std::string reply;
};

// Steps 1 to 7 of routing, without calling the handler.
Parsed parse_session_frame(std::string_view text);

// Routes a session frame whole, calling the handler for a command.
Routed route(std::string_view text, CommandHandler& handler);

// ---- the request head ----

struct RequestHead {
  std::string method;
  std::string path;
  std::optional<std::string> token;  // "Bearer …" or "bearer …", trimmed
  bool upgrade = false;              // "Upgrade: websocket", ASCII case ignored
  bool operator==(const RequestHead&) const = default;
};

// The head (the text before the blank line): none when it is not UTF-8 or
// its request line has no space.
std::optional<RequestHead> parse_head(std::string_view head);

}  // namespace protocol

}  // namespace qm::remote
