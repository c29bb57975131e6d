/*
 * Translates between the remote protocol's text and its types, in both directions. Server messages
 * are written by hand, appended to one string with their members in a fixed order. Client text has
 * two ways in: parse_client_msg reads pair and hello, while route takes a session frame, parses it
 * with parse_session_frame, calls the handler for a command and returns what to answer. A
 * request's rid is carried through so that the reply can repeat it. parse_head reads the HTTP
 * request that comes before a WebSocket.
 */
#include "remote/protocol.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"

namespace qm::remote::protocol {

namespace {

using json_text::append_bool;
using json_text::append_int;
using json_text::append_string;

// The bounds of a client's frame: the WebSocket layer's message limit, and
// nesting no message of the protocol comes near.
constexpr std::size_t MAX_CLIENT_BYTES = 64u << 10;
constexpr std::size_t MAX_CLIENT_DEPTH = 32;

// An absent value is written as null, so the member itself is still there for the client.
void append_opt_string(std::string& out, const std::optional<std::string>& v) {
  if (v)
    append_string(out, *v);
  else
    out += "null";
}

void append_strings(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    append_string(out, items[i]);
  }
  out.push_back(']');
}

// to_chars without a precision gives the fewest digits that read back as the same F. The number 1
// comes out as "1" and is written 1.0; 0.5 has its point already and stays. JSON has no form for
// infinity or NaN, which become null.
template <class F>
void write_shortest(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto exp = text.find('e');
  // With no exponent, exp is npos and the mantissa is the whole text.
  const std::string_view mantissa = text.substr(0, exp);
  out += mantissa;
  // An integral value keeps a fraction, so that it reads back as a float;
  // in the exponent form it goes before the exponent (1.0e+20).
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  if (exp != std::string_view::npos) out += text.substr(exp);
}

}  // namespace

// The value must stay a float down to to_chars: 0.1f is written 0.1, but widened to double it
// would come out as 0.10000000149011612.
void write_float(std::string& out, float v) { write_shortest(out, v); }
void write_double(std::string& out, double v) { write_shortest(out, v); }

void write_host(std::string& out, const HostInfo& host) {
  out += "{\"id\":";
  append_string(out, host.id);
  out += ",\"name\":";
  append_string(out, host.name);
  out.push_back('}');
}

// No game is the value null, so the caller can write the member name first in either case.
void write_now_playing(std::string& out, const std::optional<NowPlaying>& np) {
  if (!np) {
    out += "null";
    return;
  }
  out += "{\"source\":";
  append_string(out, np->source);
  out += ",\"id\":";
  append_string(out, np->id);
  out += ",\"name\":";
  append_opt_string(out, np->name);
  out += ",\"artUrl\":";
  append_opt_string(out, np->art_url);
  out += ",\"startedAt\":";
  append_int(out, np->started_at);
  out.push_back('}');
}

// The picture itself is not in here. artVersion is the number that the mediaArt message carries
// too, which lets a client match the two.
void write_media(std::string& out, const std::optional<MediaInfo>& m) {
  if (!m) {
    out += "null";
    return;
  }
  out += "{\"app\":";
  append_string(out, m->app);
  out += ",\"title\":";
  append_string(out, m->title);
  out += ",\"artist\":";
  append_string(out, m->artist);
  out += ",\"album\":";
  append_string(out, m->album);
  out += ",\"status\":";
  append_string(out, m->status);
  out += ",\"canPlayPause\":";
  append_bool(out, m->can_play_pause);
  out += ",\"canNext\":";
  append_bool(out, m->can_next);
  out += ",\"canPrevious\":";
  append_bool(out, m->can_previous);
  out += ",\"artVersion\":";
  append_int(out, m->art_version);
  out.push_back('}');
}

// showing and game are null independently of each other and of the three flags.
void write_lighting(std::string& out, const lighting::LightingSnapshot& s) {
  out += "{\"available\":";
  append_bool(out, s.available);
  out += ",\"enabled\":";
  append_bool(out, s.enabled);
  out += ",\"syncAll\":";
  append_bool(out, s.sync_all);
  out += ",\"showing\":";
  if (s.showing) {
    out += "{\"kind\":";
    append_string(out, s.showing->kind);
    out += ",\"effect\":";
    append_string(out, qm::lighting::effect_word(s.showing->effect));
    out += ",\"colors\":";
    append_strings(out, s.showing->colors);
    out += ",\"color\":";
    append_opt_string(out, s.showing->color);
    out.push_back('}');
  } else {
    out += "null";
  }
  out += ",\"game\":";
  if (s.game) {
    out += "{\"appId\":";
    append_int(out, s.game->app_id);
    out += ",\"theme\":";
    append_string(out, s.game->theme);
    out += ",\"colors\":";
    append_strings(out, s.game->colors);
    out.push_back('}');
  } else {
    out += "null";
  }
  out.push_back('}');
}

// Writes the members without braces, so that write_message can put a type in front of them within
// the same object, while write_achievement wraps them as a plain list item.
void write_achievement_members(std::string& out, const Achievement& a) {
  out += "\"id\":";
  append_string(out, a.id);
  out += ",\"appId\":";
  append_int(out, a.app_id);
  out += ",\"game\":";
  append_opt_string(out, a.game);
  out += ",\"apiName\":";
  append_string(out, a.api_name);
  out += ",\"name\":";
  append_string(out, a.name);
  out += ",\"description\":";
  append_string(out, a.description);
  out += ",\"iconUrl\":";
  append_opt_string(out, a.icon_url);
  out += ",\"unlockedAt\":";
  append_int(out, a.unlocked_at);
  out += ",\"globalPercent\":";
  if (a.global_percent)
    write_float(out, *a.global_percent);
  else
    out += "null";
  out += ",\"points\":";
  if (a.points)
    append_int(out, *a.points);
  else
    out += "null";
  out += ",\"links\":{\"guide\":";
  append_string(out, a.links.guide);
  out += ",\"steamGuides\":";
  append_string(out, a.links.steam_guides);
  out += ",\"all\":";
  append_string(out, a.links.all);
  out += "}";
}

void write_achievement(std::string& out, const Achievement& a) {
  out.push_back('{');
  write_achievement_members(out, a);
  out.push_back('}');
}

// V needs an overload for each kind of message, or std::visit does not compile; a new kind is
// added there. The text is built in out, which V holds by reference.
std::string write_message(const ServerMsg& msg) {
  std::string out;
  out.reserve(128);
  struct V {
    std::string& out;
    void operator()(const Paired& p) const {
      out += "{\"type\":\"paired\",\"deviceId\":";
      append_string(out, p.device_id);
      out += ",\"token\":";
      append_string(out, p.token);
      out.push_back('}');
    }
    void operator()(const State& s) const {
      out += "{\"type\":\"state\",\"host\":";
      write_host(out, s.host);
      out += ",\"nowPlaying\":";
      write_now_playing(out, s.now_playing);
      out += ",\"lighting\":";
      write_lighting(out, s.lighting);
      out += ",\"media\":";
      write_media(out, s.media);
      out.push_back('}');
    }
    void operator()(const MediaArt& a) const {
      // The fixed text takes 46 characters, quotes included, so 64 leaves 18 for the version. A
      // picture address that needs no escaping is then appended without the string growing again.
      out.reserve(a.data_url.size() + 64);
      out += "{\"type\":\"mediaArt\",\"artVersion\":";
      append_int(out, a.art_version);
      out += ",\"dataUrl\":";
      append_string(out, a.data_url);
      out.push_back('}');
    }
    void operator()(const AchievementMsg& a) const {
      out += "{\"type\":\"achievement\",";
      write_achievement_members(out, a.item);
      out.push_back('}');
    }
    void operator()(const AchievementsRecent& r) const {
      out += "{\"type\":\"achievementsRecent\",\"items\":[";
      for (std::size_t i = 0; i < r.items.size(); ++i) {
        if (i) out.push_back(',');
        write_achievement(out, r.items[i]);
      }
      out += "]}";
    }
    void operator()(const Pong& p) const {
      out += "{\"type\":\"pong\",\"t\":";
      // t goes back as a double, so a ping with 5 is answered with 5.0.
      write_double(out, p.t);
      out.push_back('}');
    }
    void operator()(const Error& e) const {
      out += "{\"type\":\"error\",\"code\":";
      append_string(out, e.code);
      out.push_back('}');
    }
  };
  std::visit(V{out}, msg);
  return out;
}

// Replies go through a generic map, whose keys come out sorted.
std::string ok_reply(const std::optional<std::string>& rid) {
  nlohmann::json j = nlohmann::json::object();
  // A request without a rid gets null here; the member is not left out.
  j["rid"] = rid ? nlohmann::json(*rid) : nlohmann::json(nullptr);
  j["type"] = "ok";
  // Bytes that are not valid UTF-8 are replaced in the output; with the default handler dump would
  // throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The order of the assignments does not matter: the result reads
// {"code":"bad_command","rid":null,"type":"error"}.
std::string error_reply(std::string_view code, const std::optional<std::string>& rid) {
  nlohmann::json j = nlohmann::json::object();
  j["type"] = "error";
  j["rid"] = rid ? nlohmann::json(*rid) : nlohmann::json(nullptr);
  j["code"] = std::string(code);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A control frame may carry 125 bytes. The code takes two of them, so the reason is cut at 123,
// and the length always fits the single length byte. Code 1000 with the reason "bye" gives 88 05
// 03 E8 and then the three letters.
std::string close_frame(Close close) {
  // FIN and the close opcode, an unmasked length, the code in network order.
  const std::size_t reason = std::min<std::size_t>(close.reason.size(), 123);
  std::string f;
  f.push_back(static_cast<char>(0x88));
  f.push_back(static_cast<char>(2 + reason));
  f.push_back(static_cast<char>(close.code >> 8));
  f.push_back(static_cast<char>(close.code & 0xFF));
  f.append(close.reason.substr(0, reason));
  return f;
}

// ---- client messages ----

namespace {

const Json* member(const Json& obj, std::string_view name) { return strict_json::find(obj, name); }

// A member of another type is treated like a missing one: the number 5 is not turned into "5".
std::optional<std::string> text_member(const Json& obj, std::string_view name) {
  const Json* v = member(obj, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

// Reads only pair and hello. Broken JSON, a missing member, a wrong type and an unknown message
// all give the same empty result, so the caller cannot tell them apart. Members not asked for are
// ignored.
std::optional<ClientMsg> parse_client_msg(std::string_view text) {
  auto parsed = strict_json::parse(text, {MAX_CLIENT_BYTES, static_cast<int>(MAX_CLIENT_DEPTH)});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& obj = *parsed;
  auto type = text_member(obj, "type");
  if (!type) return std::nullopt;
  if (*type == "pair") {
    auto code = text_member(obj, "code");
    auto name = text_member(obj, "deviceName");
    auto platform = text_member(obj, "platform");
    if (!code || !name || !platform) return std::nullopt;
    return Pair{std::move(*code), std::move(*name), std::move(*platform)};
  }
  if (*type == "hello") {
    auto token = text_member(obj, "token");
    if (!token) return std::nullopt;
    return Hello{std::move(*token)};
  }
  return std::nullopt;
}

std::string pair_device_name(std::string_view device_name) {
  std::string_view s = utf8::trim(device_name);
  std::size_t at = 0;
  // Counts characters, not bytes, and steps by each one's decoded length, so a valid character is
  // not split: 70 times a two-byte letter is cut to 64 letters, 128 bytes.
  for (int n = 0; n < 64 && at < s.size(); ++n) at += utf8::decode(s.substr(at)).len;
  return std::string(s.substr(0, at));
}

bool known_platform(std::string_view platform) {
  return platform == "ios" || platform == "android" || platform == "desktop";
}

namespace {

// The whole object read as a lighting command; none when malformed.
std::optional<LightingCommand> lighting_command(const Json& obj) {
  // Relies on the caller having found type to be a string; the member is not checked again here.
  const std::string type = obj["type"].get<std::string>();
  if (type == "lighting.setEnabled" || type == "lighting.setSyncAll") {
    const Json* enabled = member(obj, "enabled");
    if (!enabled || !enabled->is_boolean()) return std::nullopt;
    // Only a real boolean gets this far; 1 or "true" makes the command malformed.
    const bool on = enabled->get<bool>();
    if (type == "lighting.setEnabled") return LightingCommand{LightingCommand::SetEnabled{on}};
    return LightingCommand{LightingCommand::SetSyncAll{on}};
  }
  if (type == "lighting.useAuto") {
    const Json* app = member(obj, "appId");
    if (!app) return std::nullopt;
    // An appId that cannot be read as an unsigned number of 32 bits makes the whole command
    // malformed.
    auto id = strict_json::integer<std::uint32_t>(*app, "appId");
    if (!id) return std::nullopt;
    return LightingCommand{LightingCommand::UseAuto{*id}};
  }
  return std::nullopt;
}

std::optional<MediaCommand> media_command(std::string_view type) {
  if (type == "media.playPause") return MediaCommand::PlayPause;
  if (type == "media.next") return MediaCommand::Next;
  if (type == "media.previous") return MediaCommand::Previous;
  return std::nullopt;
}

}  // namespace

// Reads a frame in two steps. The tolerant parse finds rid and type, so that even a malformed
// command can be answered under its rid; the strict parse then decides whether the command counts.
// A media.next frame with rid "7" and a repeated member gets bad_command with rid "7", while a
// ping with a repeated member is still answered.
Parsed parse_session_frame(std::string_view text) {
  Parsed p;
  // A member that occurs twice counts by its last occurrence here; a
  // command with one is malformed (below).
  auto j = parse_json(text, JsonBounds{MAX_CLIENT_DEPTH, MAX_CLIENT_BYTES});
  if (!j) return p;
  const Json& obj = *j;
  // Stays empty when the frame is not an object or has no text as its type. The JSON value 42 is
  // thus answered with unknown_command and a null rid.
  std::string type;
  if (obj.is_object()) {
    if (const Json* rid = member(obj, "rid"); rid && rid->is_string()) p.rid = rid->get<std::string>();
    if (const Json* t = member(obj, "type"); t && t->is_string()) type = t->get<std::string>();
  }
  if (type == "ping") {
    p.kind = Parsed::Kind::Ping;
    // A ping without a numeric t is still a ping; p.t then keeps its initial value.
    if (const Json* t = member(obj, "t"); t && t->is_number()) p.t = t->get<double>();
    return p;
  }
  const bool lighting = type.starts_with("lighting.");
  const bool media = type.starts_with("media.");
  // The prefix alone decides which error a client sees: "volume.up" is an unknown_command, while
  // "media.stop" passes here and ends as a bad_command below.
  if (!lighting && !media) {
    p.kind = Parsed::Kind::Reply;
    p.reply = error_reply("unknown_command", p.rid);
    return p;
  }
  // The command is read from the strict form: a repeated member makes it malformed.
  const bool unique = strict_json::parse(text, {MAX_CLIENT_BYTES, static_cast<int>(MAX_CLIENT_DEPTH)}).has_value();
  if (lighting) {
    auto cmd = unique ? lighting_command(obj) : std::nullopt;
    if (cmd) {
      p.kind = Parsed::Kind::Lighting;
      p.lighting = *cmd;
      return p;
    }
  } else {
    auto cmd = unique ? media_command(type) : std::nullopt;
    if (cmd) {
      p.kind = Parsed::Kind::Media;
      p.media = *cmd;
      return p;
    }
  }
  // Reached by a command with a repeated member, a missing or mistyped one, or an unknown name
  // after a known prefix.
  p.kind = Parsed::Kind::Reply;
  p.reply = error_reply("bad_command", p.rid);
  return p;
}

// Turns one frame into one result. The handler is called only for a command that parsed in full,
// and its call is over before this returns.
Routed route(std::string_view text, CommandHandler& handler) {
  Parsed p = parse_session_frame(text);
  Routed r;
  switch (p.kind) {
    case Parsed::Kind::Ignore:
      return r;
    case Parsed::Kind::Ping:
      r.kind = Routed::Kind::Pong;
      r.t = p.t;
      return r;
    case Parsed::Kind::Reply:
      r.kind = Routed::Kind::Reply;
      r.reply = std::move(p.reply);
      return r;
    case Parsed::Kind::Lighting:
    case Parsed::Kind::Media: {
      // Both handler calls give the same type of result, so one reply path serves them. On failure
      // the handler's own error becomes the code the client sees.
      auto done = p.kind == Parsed::Kind::Lighting ? handler.lighting(p.lighting) : handler.media(p.media);
      r.kind = Routed::Kind::Reply;
      r.reply = done ? ok_reply(p.rid) : error_reply(done.error(), p.rid);
      return r;
    }
  }
  return r;
}

// ---- the request head ----

namespace {

// Changes only A to Z, whatever the locale, so the bytes of a longer UTF-8 character stay as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Expects the request line first, then one header to a line. Text that is not valid UTF-8, or a
// first line without a space, gives nothing. A later line without a colon, such as the blank one
// at the end, is passed over. Where a header occurs twice, the last one counts.
std::optional<RequestHead> parse_head(std::string_view head) {
  if (!utf8::is_valid(head)) return std::nullopt;
  RequestHead h;
  bool first = true;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (first) {
      const auto space = line.find(' ');
      if (space == std::string_view::npos) return std::nullopt;
      h.method = std::string(line.substr(0, space));
      const std::string_view rest = line.substr(space + 1);
      // From "GET /remote HTTP/1.1" the path is "/remote". With no second space, find gives npos
      // and the rest of the line is the path.
      h.path = std::string(rest.substr(0, rest.find(' ')));
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string name = ascii_lower(utf8::trim(line.substr(0, colon)));
      const std::string_view value = utf8::trim(line.substr(colon + 1));
      if (name == "authorization") {
        // value is already trimmed, so "Bearer" with nothing after it is six characters long and
        // gives no token. An Authorization header of another scheme also clears a token that an
        // earlier line gave.
        if (value.size() >= 7 && (value.starts_with("Bearer ") || value.starts_with("bearer ")))
          h.token = std::string(utf8::trim(value.substr(7)));
        else
          h.token.reset();
      } else if (name == "upgrade") {
        // The whole value is compared in lower case: "WebSocket" counts, a list such as "h2c,
        // websocket" does not.
        h.upgrade = ascii_lower(value) == "websocket";
      }
    }
    if (end == std::string_view::npos) break;
    // Two past a line end that was found is at most the size of head, so the next substr cannot
    // throw. A head that ends in a line break gives one last empty line.
    at = end + 2;
  }
  return h;
}

}  // namespace qm::remote::protocol
