// The remote protocol as pure functions: every record's wire form, floats
// that read back, the first message, the routing of session frames over a
// recording command handler, the request head, and the TV forms.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "core/json.hpp"
#include "remote/protocol.hpp"
#include "remote/tv.hpp"

using namespace qm;
using namespace qm::remote;
using namespace qm::remote::protocol;

namespace {

// Sets the members that bare_achievement leaves unset, with texts that test the writer: a quote
// and a newline must be escaped, while the two bytes of é go out as they are.
Achievement full_achievement() {
  Achievement a;
  a.id = "620:ACH_WIN";
  a.app_id = 620;
  a.game = "Portal 2";
  a.api_name = "ACH_WIN";
  a.name = "Win \"it\"";
  a.description = "Caf\xC3\xA9\n";
  a.icon_url = "https://cdn.example/i.jpg";
  a.unlocked_at = 1700000000123;
  // 12.5 is exact in binary, so its text does not depend on rounding.
  a.global_percent = 12.5f;
  a.points = 15;
  a.links = {"https://g/1", "https://sg/1", "https://all/1"};
  return a;
}

// Leaves the game, icon, percentage and points unset, which are written as null, and the links as
// empty texts, which are written as "". The negative time shows that times are signed. Other tests
// copy this value and change single members.
Achievement bare_achievement() {
  Achievement a;
  a.id = "1:X";
  a.app_id = 1;
  a.api_name = "X";
  a.name = "X";
  a.description = "";
  a.unlocked_at = -5;
  return a;
}

// Lighting with both optional parts present, the colours being shown and the theme of a game; a
// default snapshot has null for both.
remote::lighting::LightingSnapshot snapshot_showing() {
  remote::lighting::LightingSnapshot s;
  s.available = true;
  s.enabled = true;
  s.sync_all = false;
  s.showing = remote::lighting::LightingShowing{"game", qm::lighting::Effect::Breathing, {"#ff0000", "#00ff00"}, "#ff0000"};
  s.game = remote::lighting::LightingGameTheme{620, "auto", {"#112233"}};
  return s;
}

TEST(RemoteProtocol, EveryMessageHasItsGoldenText) {
  // A missing nowPlaying or media is written as null, but lighting is still a whole object, with
  // its flags false and its two parts null.
  State empty{HostInfo{"h-1", "Den"}, std::nullopt, {}, std::nullopt};
  // In UTF-8, E9 opens a three-byte sequence that "n" cannot continue. That one byte becomes
  // U+FFFD, written EF BF BD, and the "n" is kept.
  State full{HostInfo{"h-1", "D\xE9n"},  // ill-formed UTF-8 is repaired on the way in
             NowPlaying{"steam", "620", "Portal 2", std::nullopt, 1700000000000},
             snapshot_showing(),
             MediaInfo{"spotify", "Song", "Artist", "Album", "playing", true, false, true, 18446744073709551615ull}};
  // The texts are compared byte for byte, so the order of the members, the nulls and the form of
  // the numbers are all fixed here. The largest artVersion, 2^64 - 1, must come out digit by
  // digit: a double would round it to 2^64.
  const struct {
    ServerMsg msg;
    std::string text;
  } cases[] = {
      {Paired{"d-1", std::string(64, 'a')}, R"({"type":"paired","deviceId":"d-1","token":")" + std::string(64, 'a') + "\"}"},
      {empty,
       R"({"type":"state","host":{"id":"h-1","name":"Den"},"nowPlaying":null,)"
       R"("lighting":{"available":false,"enabled":false,"syncAll":false,"showing":null,"game":null},"media":null})"},
      {full,
       "{\"type\":\"state\",\"host\":{\"id\":\"h-1\",\"name\":\"D\xEF\xBF\xBDn\"},"
       R"("nowPlaying":{"source":"steam","id":"620","name":"Portal 2","artUrl":null,"startedAt":1700000000000},)"
       R"("lighting":{"available":true,"enabled":true,"syncAll":false,)"
       R"("showing":{"kind":"game","effect":"breathing","colors":["#ff0000","#00ff00"],"color":"#ff0000"},)"
       R"("game":{"appId":620,"theme":"auto","colors":["#112233"]}},)"
       R"("media":{"app":"spotify","title":"Song","artist":"Artist","album":"Album","status":"playing",)"
       R"("canPlayPause":true,"canNext":false,"canPrevious":true,"artVersion":18446744073709551615}})"},
      {MediaArt{3, "data:image/jpeg;base64,AAEC"}, R"({"type":"mediaArt","artVersion":3,"dataUrl":"data:image/jpeg;base64,AAEC"})"},
      {AchievementMsg{full_achievement()},
       R"({"type":"achievement","id":"620:ACH_WIN","appId":620,"game":"Portal 2","apiName":"ACH_WIN",)"
       R"("name":"Win \"it\"","description":"Café\n","iconUrl":"https://cdn.example/i.jpg",)"
       R"("unlockedAt":1700000000123,"globalPercent":12.5,"points":15,)"
       R"("links":{"guide":"https://g/1","steamGuides":"https://sg/1","all":"https://all/1"}})"},
      {AchievementsRecent{{bare_achievement()}},
       R"({"type":"achievementsRecent","items":[{"id":"1:X","appId":1,"game":null,"apiName":"X","name":"X",)"
       R"("description":"","iconUrl":null,"unlockedAt":-5,"globalPercent":null,"points":null,)"
       R"("links":{"guide":"","steamGuides":"","all":""}}]})"},
      {AchievementsRecent{}, R"({"type":"achievementsRecent","items":[]})"},
      {Pong{250}, R"({"type":"pong","t":250.0})"},
      {Pong{0}, R"({"type":"pong","t":0.0})"},
      {Pong{std::numeric_limits<double>::quiet_NaN()}, R"({"type":"pong","t":null})"},
      {Error{"pair_expired"}, R"({"type":"error","code":"pair_expired"})"},
  };
  for (const auto& c : cases) {
    const std::string text = write_message(c.msg);
    EXPECT_EQ(text, c.text);
    // Parsing also guards the table itself, since an expected text with a typing mistake could
    // otherwise pass together with a writer that makes the same mistake.
    EXPECT_TRUE(parse_json(text).has_value()) << text;
  }
  // A percentage of 50 is written 50.0, and one that is not finite is null.
  auto a = bare_achievement();
  a.global_percent = 50.0f;
  std::string out;
  write_achievement(out, a);
  EXPECT_NE(out.find("\"globalPercent\":50.0,"), std::string::npos) << out;
  a.global_percent = std::numeric_limits<float>::infinity();
  // Emptied so that the search below can match only the text of the second call.
  out.clear();
  write_achievement(out, a);
  EXPECT_NE(out.find("\"globalPercent\":null,"), std::string::npos) << out;
}

TEST(RemoteProtocol, FloatsAreShortestValidJsonAndReadBackExactly) {
  // Each text has a fraction, even for whole numbers: 1 becomes 1.0, and 1e20 gets its ".0" in
  // front of the exponent. Negative zero keeps its sign.
  const struct {
    double v;
    const char* text;
  } doubles[] = {{0.0, "0.0"}, {-0.0, "-0.0"}, {1.0, "1.0"}, {0.1, "0.1"}, {1e20, "1.0e+20"}, {1.5e-7, "1.5e-07"},
                 {123456789.0, "123456789.0"}};
  for (const auto& c : doubles) {
    std::string out;
    write_double(out, c.v);
    EXPECT_EQ(out, c.text);
  }
  std::string f;
  write_float(f, 0.1f);
  EXPECT_EQ(f, "0.1");  // shortest at its own width, not 0.10000000149011612

  // Random bit patterns of both widths: finite ones read back to the same
  // value through a JSON reader, the others are null.
  std::mt19937_64 rng(44);
  // The generator has a fixed seed, so a failure comes back on the next run. Each draw tests both
  // widths: all 64 bits as a double and the low 32 bits as a float. Random bits also reach
  // subnormal numbers, extreme exponents, infinities and NaNs.
  for (int i = 0; i < 20000; ++i) {
    const auto bits = rng();
    const double d = std::bit_cast<double>(bits);
    const float fl = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    std::string dt, ft;
    write_double(dt, d);
    write_float(ft, fl);
    auto dj = parse_json(dt);
    auto fj = parse_json(ft);
    // Fatal, because both results are dereferenced below.
    ASSERT_TRUE(dj && fj) << dt << " " << ft;
    // JSON has no spelling for infinity or NaN, so these become null.
    if (!std::isfinite(d)) {
      EXPECT_TRUE(dj->is_null());
    } else {
      // A number written without fraction or exponent would be read as an integer, and the type
      // would then depend on the value.
      ASSERT_TRUE(dj->is_number_float()) << dt;
      // Bits are compared because 0.0 == -0.0 is true and would hide a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(dj->get<double>()), bits) << dt;
    }
    if (!std::isfinite(fl)) {
      EXPECT_TRUE(fj->is_null());
    } else {
      ASSERT_TRUE(fj->is_number_float()) << ft;
      float back = 0;
      // Reads the text straight into a float, without a double in between, and so tests the digits
      // at the width they were written for.
      std::from_chars(ft.data(), ft.data() + ft.size(), back);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(fl)) << ft;
      // A JSON reader turns the text into a double first. Narrowing that double rounds a second
      // time and must still end at the same float.
      EXPECT_EQ(static_cast<float>(fj->get<double>()), fl) << ft;
    }
  }
}

// Replies put their keys in alphabetical order, unlike write_message, which puts "type" first. A
// command without a rid gets "rid":null; the member is not left out.
TEST(RemoteProtocol, RepliesHaveSortedKeys) {
  EXPECT_EQ(ok_reply(std::nullopt), R"({"rid":null,"type":"ok"})");
  EXPECT_EQ(ok_reply("7"), R"({"rid":"7","type":"ok"})");
  EXPECT_EQ(error_reply("bad_command", "x\"y"), R"({"code":"bad_command","rid":"x\"y","type":"error"})");
}

TEST(RemoteProtocol, CloseFramesAreUnmaskedWithCodeAndReason) {
  const std::string f = close_frame(UNPAIRED);
  // Two header bytes, two for the code and eight for "unpaired": 12 in all.
  ASSERT_EQ(f.size(), 2u + 2 + 8);
  // 0x80 marks the final fragment and 8 is the close opcode. The cast matters where char is
  // signed, since the byte would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>(f[0]), 0x88);
  // The payload length, 2 + 8. The top bit of this byte is the mask flag, so a plain 10 also shows
  // that the frame is unmasked, as WebSocket requires of a server.
  EXPECT_EQ(static_cast<unsigned char>(f[1]), 10);
  // The code is sent high byte first: 4401 is 0x1131, so the bytes are 11 and 31.
  EXPECT_EQ((static_cast<unsigned char>(f[2]) << 8) | static_cast<unsigned char>(f[3]), 4401);
  EXPECT_EQ(f.substr(4), "unpaired");
}

TEST(RemoteProtocol, FirstMessageTable) {
  // Only "pair" and "hello" open a connection, spelled exactly so. Members the message does not
  // know are ignored, but a required one that is missing, has the wrong type or appears twice
  // makes the whole message invalid. The platform is passed on as sent: "iOS" is accepted at this
  // stage.
  const struct {
    const char* text;
    std::optional<ClientMsg> want;
  } cases[] = {
      {R"({"type":"pair","code":"c","deviceName":"Phone","platform":"ios"})", Pair{"c", "Phone", "ios"}},
      {R"({"type":"pair","code":"c","deviceName":"Phone","platform":"iOS","deviceId":"x"})", Pair{"c", "Phone", "iOS"}},
      {R"({"type":"hello","token":"t","extra":[1,2]})", Hello{"t"}},
      {R"({"type":"hello"})", std::nullopt},
      {R"({"type":"hello","token":5})", std::nullopt},
      {R"({"type":"pair","code":"c","deviceName":"Phone"})", std::nullopt},
      {R"({"type":"pair","code":1,"deviceName":"Phone","platform":"ios"})", std::nullopt},
      {R"({"type":"hello","token":"a","token":"b"})", std::nullopt},
      {R"({"type":"hello","type":"hello","token":"a"})", std::nullopt},
      {R"({"type":"ping"})", std::nullopt},
      {R"({"type":"Hello","token":"t"})", std::nullopt},
      {R"(["hello"])", std::nullopt},
      {"hello", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_client_msg(c.text), c.want) << c.text;
  // Names: trimmed, cut to 64 characters (not bytes), empty stays empty.
  EXPECT_EQ(pair_device_name("  Pixel 8 \t"), "Pixel 8");
  // 100 letters of two bytes each, 200 bytes. Cut to 64 characters they take 128 bytes; a cut at
  // 64 bytes would keep only 32 letters.
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";
  EXPECT_EQ(pair_device_name(long_name).size(), 128u);
  EXPECT_EQ(pair_device_name("   "), "");
  // Parsing accepts the platform as free text; whether it is a known one is decided here, and
  // upper and lower case count.
  EXPECT_TRUE(known_platform("android"));
  EXPECT_FALSE(known_platform("Android"));
}

// Records what it was asked and answers what it is told.
struct FakeHandler : CommandHandler {
  std::vector<LightingCommand> lights;
  std::vector<MediaCommand> medias;
  // While this is set, both methods refuse with it, and route puts it into the reply as the code.
  std::optional<std::string> fail;
  std::expected<void, std::string> lighting(const LightingCommand& c) override {
    // Recorded before the refusal is considered, so a refused command also shows that it arrived.
    lights.push_back(c);
    if (fail) return std::unexpected(*fail);
    return {};
  }
  std::expected<void, std::string> media(MediaCommand c) override {
    medias.push_back(c);
    if (fail) return std::unexpected(*fail);
    return {};
  }
};

TEST(RemoteProtocol, SessionFramesAreRoutedAsTheTableSays) {
  using K = Routed::Kind;
  // Text that is not JSON gets no reply at all, while valid JSON that is not an object gets
  // unknown_command. A type starting with "media." or "lighting." whose name or arguments are
  // wrong gives bad_command; other types give unknown_command. A rid that is not a string counts
  // as absent, and so does a ping's t that is not a number, which then is 0. An appId must fit 32
  // unsigned bits: -1 and 4294967296, which is 2^32, fall just outside.
  const struct {
    const char* text;
    K kind;
    std::string reply;
    // Compared for pongs only; the other rows leave it at 0.
    double t = 0;
  } cases[] = {
      {R"({"type":"ping","t":250})", K::Pong, "", 250},
      {R"({"type":"ping","t":-3})", K::Pong, "", -3},
      {R"({"type":"ping","t":1.25})", K::Pong, "", 1.25},
      {R"({"type":"ping"})", K::Pong, "", 0},
      {R"({"type":"ping","t":"5"})", K::Pong, "", 0},
      {R"({"type":"media.next"})", K::Reply, R"({"rid":null,"type":"ok"})"},
      {R"({"type":"media.playPause","rid":"a"})", K::Reply, R"({"rid":"a","type":"ok"})"},
      {R"({"type":"media.previous","rid":3})", K::Reply, R"({"rid":null,"type":"ok"})"},
      {R"({"type":"media.stop","rid":"m"})", K::Reply, R"({"code":"bad_command","rid":"m","type":"error"})"},
      {R"({"type":"lighting.setEnabled","rid":"7"})", K::Reply, R"({"code":"bad_command","rid":"7","type":"error"})"},
      {R"({"type":"lighting.setEnabled","enabled":1})", K::Reply, R"({"code":"bad_command","rid":null,"type":"error"})"},
      {R"({"type":"lighting.setEnabled","enabled":true})", K::Reply, R"({"rid":null,"type":"ok"})"},
      {R"({"type":"lighting.setSyncAll","enabled":false,"rid":"s"})", K::Reply, R"({"rid":"s","type":"ok"})"},
      {R"({"type":"lighting.useAuto","appId":-1,"rid":"8"})", K::Reply, R"({"code":"bad_command","rid":"8","type":"error"})"},
      {R"({"type":"lighting.useAuto","appId":4294967296})", K::Reply, R"({"code":"bad_command","rid":null,"type":"error"})"},
      {R"({"type":"lighting.useAuto","appId":620})", K::Reply, R"({"rid":null,"type":"ok"})"},
      {R"({"type":"lighting.dance"})", K::Reply, R"({"code":"bad_command","rid":null,"type":"error"})"},
      // A repeated member: the command is malformed, the last "rid" and "type" count.
      {R"({"type":"lighting.setEnabled","enabled":true,"enabled":false,"rid":"1","rid":"2"})", K::Reply,
       R"({"code":"bad_command","rid":"2","type":"error"})"},
      {R"({"type":"media.next","type":"lights","rid":"r"})", K::Reply, R"({"code":"unknown_command","rid":"r","type":"error"})"},
      {R"({"type":"lights"})", K::Reply, R"({"code":"unknown_command","rid":null,"type":"error"})"},
      {R"({"type":"pong"})", K::Reply, R"({"code":"unknown_command","rid":null,"type":"error"})"},
      {R"({"rid":"z"})", K::Reply, R"({"code":"unknown_command","rid":"z","type":"error"})"},
      {"[1,2]", K::Reply, R"({"code":"unknown_command","rid":null,"type":"error"})"},
      {R"("ping")", K::Reply, R"({"code":"unknown_command","rid":null,"type":"error"})"},
      {"ping", K::None, ""},
      {"{\"type\":", K::None, ""},
  };
  for (const auto& c : cases) {
    // A new handler for each row accepts everything, so each error in the table comes from route
    // itself.
    FakeHandler h;
    const Routed r = route(c.text, h);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.reply, c.reply) << c.text;
    if (c.kind == K::Pong) {
      EXPECT_EQ(r.t, c.t) << c.text;
      // route returns only the number of a ping; the answer's text is made by write_message, which
      // turns the 250 that was sent into 250.0.
      std::string pong = write_message(Pong{r.t});
      if (c.t == 250) EXPECT_EQ(pong, R"({"type":"pong","t":250.0})");
    }
  }
  // What the handler receives, and its code in the reply.
  FakeHandler h;
  // The replies are ignored here; what matters is what the handler recorded, lighting and media
  // commands in separate lists.
  route(R"({"type":"lighting.useAuto","appId":620})", h);
  route(R"({"type":"lighting.setSyncAll","enabled":true})", h);
  route(R"({"type":"media.previous"})", h);
  // Fatal, because the next two checks index the list.
  ASSERT_EQ(h.lights.size(), 2u);
  EXPECT_EQ(h.lights[0], (LightingCommand{LightingCommand::UseAuto{620}}));
  EXPECT_EQ(h.lights[1], (LightingCommand{LightingCommand::SetSyncAll{true}}));
  EXPECT_EQ(h.medias, std::vector<MediaCommand>{MediaCommand::Previous});
  // From here on well-formed commands still reach the handler, and its text becomes the code of
  // the reply unchanged, next to the rid of the request.
  h.fail = "feature_off";
  EXPECT_EQ(route(R"({"type":"lighting.setEnabled","enabled":true,"rid":"q"})", h).reply,
            R"({"code":"feature_off","rid":"q","type":"error"})");
  h.fail = "media_unavailable";
  EXPECT_EQ(route(R"({"type":"media.next"})", h).reply, R"({"code":"media_unavailable","rid":null,"type":"error"})");
  // A malformed command never reaches the handler.
  FakeHandler untouched;
  // The appId is a string of digits. It is not converted to a number; the command is refused
  // before the handler is called.
  route(R"({"type":"lighting.useAuto","appId":"620"})", untouched);
  EXPECT_TRUE(untouched.lights.empty());
}

TEST(RemoteProtocol, RequestHeadTable) {
  // The expected values are the method, the target with its query, the bearer token and whether a
  // WebSocket upgrade is asked for. Header names match in any case, but the scheme only as
  // "Bearer" or "bearer". When a header is repeated the last one counts, so a Basic line after a
  // Bearer line leaves no token, and h2c after websocket no upgrade. A line without a colon is
  // skipped, and a missing HTTP version is accepted; a missing target or the byte FF, which UTF-8
  // never contains, rejects the head.
  const struct {
    const char* head;
    std::optional<RequestHead> want;
  } cases[] = {
      {"GET /v1/tv/state?x=1 HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer  tok \r\n",
       RequestHead{"GET", "/v1/tv/state?x=1", "tok", false}},
      {"GET /v1/tv/state HTTP/1.1\r\nauthorization: bearer tok", RequestHead{"GET", "/v1/tv/state", "tok", false}},
      {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcg==", RequestHead{"GET", "/", std::nullopt, false}},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer", RequestHead{"GET", "/", std::nullopt, false}},
      {"GET / HTTP/1.1\r\nAuthorization: BEARER tok", RequestHead{"GET", "/", std::nullopt, false}},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nAuthorization: Basic b", RequestHead{"GET", "/", std::nullopt, false}},
      {"POST /anything HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade", RequestHead{"POST", "/anything", std::nullopt, true}},
      {"GET / HTTP/1.1\r\nUPGRADE :  websocket \r\nUpgrade: h2c", RequestHead{"GET", "/", std::nullopt, false}},
      {"GET / HTTP/1.1\r\nno colon here\r\nUpgrade:websocket", RequestHead{"GET", "/", std::nullopt, true}},
      {"GET /path", RequestHead{"GET", "/path", std::nullopt, false}},
      {"GET", std::nullopt},
      {"GET / HTTP/1.1\r\nX: \xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_head(c.head), c.want) << c.head;
}

TEST(RemoteProtocol, TvStateAndResponses) {
  auto a = bare_achievement();
  // The window is 600000 ms, ten minutes, with its limit included: at a present time of 1000000,
  // an unlock at 400000 is kept and one at 399999 is dropped.
  auto in_window = a, edge = a, outside = a;
  in_window.id = "in";
  in_window.unlocked_at = 1'000'000;
  edge.id = "edge";
  edge.unlocked_at = 1'000'000 - 600000;
  outside.id = "out";
  outside.unlocked_at = 1'000'000 - 600001;
  // The one to be dropped stands in the middle, so the checks below also show that the remaining
  // two keep their order.
  auto recent = tv::recent_achievements({in_window, outside, edge}, 1'000'000);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].id, "in");
  EXPECT_EQ(recent[1].id, "edge");
  // Far-apart times do not overflow: the oldest is out, one from the future is in.
  auto oldest = a, future = a;
  oldest.unlocked_at = std::numeric_limits<std::int64_t>::min();
  future.unlocked_at = std::numeric_limits<std::int64_t>::max();
  // The distance between these two times is 2^64 - 1, more than a signed 64-bit number holds, so a
  // plain subtraction would be undefined behaviour.
  EXPECT_TRUE(tv::recent_achievements({oldest}, std::numeric_limits<std::int64_t>::max()).empty());
  EXPECT_EQ(tv::recent_achievements({future}, std::numeric_limits<std::int64_t>::min()).size(), 1u);

  tv::TvState s{HostInfo{"h", "n"}, std::nullopt, {}, std::nullopt, {}};
  // The same members as the state message, without its "type" and with the list of achievements
  // added, which is written as [] when empty.
  EXPECT_EQ(tv::write_state_json(s),
            R"({"host":{"id":"h","name":"n"},"nowPlaying":null,)"
            R"("lighting":{"available":false,"enabled":false,"syncAll":false,"showing":null,"game":null},)"
            R"("media":null,"achievements":[]})");
  // Content-Length counts the bytes of the body, 8 for "unpaired". A blank line separates the
  // headers from the body, and nothing follows the body.
  EXPECT_EQ(server::write_http_response("401 Unauthorized", "text/plain", "unpaired"),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\nunpaired");
}

}  // namespace
