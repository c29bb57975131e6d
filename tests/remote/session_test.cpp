// Phones and TVs against the real server, each test in network namespaces
// of its own (support/netns.hpp): pairing and hello over a TLS WebSocket
// with a Beast client pinned to the link's fingerprint, the feeds and the
// commands of a session, the close codes, the same flows once from
// python3-websockets, the TV routes through curl and openssl s_client, and
// the limits: a 1 MiB frame, a client that stops reading, a feed whose
// sender is gone, a stop.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "account/account.hpp"
#include "core/json.hpp"
#include "remote/commands.hpp"
#include "remote/identity.hpp"
#include "remote/server.hpp"
#include "remote/service.hpp"
#include "settings/settings.hpp"
#include "remote_app.hpp"
#include "support/eventually.hpp"
#include "support/netns.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::NetNsEnvironment);

constexpr unsigned PORT = 47630;

std::string query_value(const std::string& link, const std::string& key) {
  const auto at = link.find("&" + key + "=");
  if (at == std::string::npos) return "?";
  const auto from = at + key.size() + 2;
  return link.substr(from, link.find('&', from) - from);
}

// The senders of every feed and the media thread's inputs, kept by the test
// so that it publishes what it likes (or drops a sender).
struct Feeds {
  std::mutex m;
  std::optional<remote::NowPlayingFeed::Sender> now_playing;
  std::optional<remote::LightingFeed::Sender> lighting;
  std::optional<remote::AchievementsFeed::Sender> achievements;
  std::optional<remote::MediaThreadInputs> media;

  remote::Content content() {
    remote::Content c;
    c.media_reader = [this](remote::MediaThreadInputs in) {
      std::lock_guard l(m);
      media.emplace(std::move(in));
    };
    c.now_playing = [this](AppHandle&, remote::NowPlayingFeed::Sender tx,
                           remote::ShutdownReceiver) -> boost::asio::awaitable<void> {
      std::lock_guard l(m);
      now_playing.emplace(std::move(tx));
      co_return;
    };
    c.achievements = [this](AppHandle&, remote::AchievementsFeed::Sender tx, remote::NowPlayingFeed::Receiver,
                            remote::ShutdownReceiver) -> boost::asio::awaitable<void> {
      std::lock_guard l(m);
      achievements.emplace(std::move(tx));
      co_return;
    };
    c.lighting_bridge = [this](AppHandle&, remote::LightingFeed::Sender tx, remote::NowPlayingFeed::Receiver,
                               remote::ShutdownReceiver) -> boost::asio::awaitable<void> {
      std::lock_guard l(m);
      lighting.emplace(std::move(tx));
      co_return;
    };
    return c;
  }
  bool ready() {
    std::lock_guard l(m);
    return now_playing && lighting && achievements && media;
  }
};

// An application with a running server whose feeds the test holds, and
// clocks it sets.
struct SessionApp {
  Feeds feeds;
  std::atomic<std::int64_t> mono_offset_ms{0};
  std::atomic<std::int64_t> unix_ms{1'700'000'000'000};
  std::unique_ptr<test::RemoteApp> a;
  std::string link;
  std::string fingerprint;

  explicit SessionApp(remote::ConnectionLimits limits = {}) {
    a = std::make_unique<test::RemoteApp>(test::Mdns::Recording, feeds.content(), remote::EXIT_WAIT,
                                          [&](remote::Remote::Options& o) {
                                            o.limits = limits;
                                            o.clock = [this] {
                                              return remote::MonotonicClock::now() +
                                                     std::chrono::milliseconds(mono_offset_ms.load());
                                            };
                                            o.unix_ms = [this] { return unix_ms.load(); };
                                          });
    EXPECT_EQ(a->enable(), test::ok(nullptr));
    EXPECT_TRUE(test::eventually([&] { return feeds.ready(); }));
    new_pairing();
  }
  // A new pairing offer; its code.
  std::string new_pairing() {
    link = a->call("remote_pair_start").value["url"];
    fingerprint = query_value(link, "f");
    return query_value(link, "c");
  }
  std::string code() const { return query_value(link, "c"); }
};

std::string pair_msg(const std::string& code, const std::string& name = "Pixel", const std::string& platform = "android") {
  Json j = Json::object();
  j["type"] = "pair";
  j["code"] = code;
  j["deviceName"] = name;
  j["platform"] = platform;
  return dump_json(j);
}

std::string hello_msg(const std::string& token) { return R"({"type":"hello","token":")" + token + "\"}"; }

Json parsed(const std::optional<std::string>& text) {
  if (getenv("QM_DEBUG_WS")) fprintf(stderr, "got %.200s\n", text ? text->c_str() : "<nothing>");
  if (!text) return Json::object({{"type", "<nothing>"}});
  return Json::parse(*text);
}

// Pairs a new phone; its device id and token (empty on failure).
std::pair<std::string, std::string> pair_phone(test::WsClient& c, SessionApp& s, const std::string& name = "Pixel") {
  if (!c.connect(PORT, s.fingerprint)) return {};
  if (!c.send(pair_msg(s.code(), name))) return {};
  Json paired = parsed(c.read());
  if (paired["type"] != "paired") return {};
  return {paired["deviceId"], paired["token"]};
}

TEST(RemoteSession, PairHelloStateCommandsAndRemoval) {
  QM_NEED_NETNS();
  testing::internal::CaptureStderr();
  SessionApp s;
  test::WsClient phone;
  ASSERT_TRUE(phone.connect(PORT, s.fingerprint));
  EXPECT_EQ(phone.seen_fingerprint(), s.fingerprint);
  const std::string name(100, 'n');
  ASSERT_TRUE(phone.send(pair_msg(s.code(), "  " + name + "  ", "ios")));
  Json paired = parsed(phone.read());
  ASSERT_EQ(paired["type"], "paired") << paired;
  const std::string id = paired["deviceId"], token = paired["token"];
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  // Only the token's hash is stored; the name is cut to 64 characters.
  auto devices = s.a->call("remote_devices_list").value;
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["name"], std::string(64, 'n'));
  EXPECT_EQ(devices[0]["platform"], "ios");
  // Touched at session start, just after "paired" went out.
  EXPECT_TRUE(test::eventually([&] { return !s.a->call("remote_devices_list").value[0]["lastSeenAt"].is_null(); }));
  {
    auto c = s.a->db->lock();
    auto st = (*c)->prepare("SELECT token_hash FROM remote_devices");
    ASSERT_TRUE(st && st->step().value());
    EXPECT_EQ(st->col_text(0).value(), remote::sha256_hex(token));
  }
  // The state, with nothing playing and no media session.
  const auto state = phone.read();
  ASSERT_TRUE(state.has_value());
  const std::string name_json = dump_json(parsed(state)["host"]["name"]);
  EXPECT_EQ(*state, R"({"type":"state","host":{"id":")" + query_value(s.link, "id") + R"(","name":)" + name_json +
                        R"(},"nowPlaying":null,"lighting":{"available":false,"enabled":false,"syncAll":false,)"
                        R"("showing":null,"game":null},"media":null})");
  EXPECT_EQ(s.a->status()["connected"], 1);

  // Commands: the pong, the gate closed, the media thread's commands.
  ASSERT_TRUE(phone.send(R"({"type":"ping","t":250})"));
  EXPECT_EQ(phone.read(), R"({"type":"pong","t":250.0})");
  ASSERT_TRUE(phone.send(R"({"type":"lighting.setEnabled","enabled":true,"rid":"1"})"));
  EXPECT_EQ(phone.read(), R"({"code":"feature_off","rid":"1","type":"error"})");
  ASSERT_TRUE(phone.send("not json"));
  ASSERT_TRUE(phone.send_binary("\x01\x02"));
  ASSERT_TRUE(phone.send(R"({"type":"media.next"})"));
  EXPECT_EQ(phone.read(), R"({"rid":null,"type":"ok"})");
  ASSERT_TRUE(phone.send(R"({"type":"lights","rid":"x"})"));
  EXPECT_EQ(phone.read(), R"({"code":"unknown_command","rid":"x","type":"error"})");
  {
    std::lock_guard l(s.feeds.m);
    EXPECT_EQ(s.feeds.media->commands.try_recv(), std::optional(remote::MediaCommand::Next));
  }

  // A second session of the same device by hello; the code is used up.
  test::WsClient again;
  ASSERT_TRUE(again.connect(PORT, s.fingerprint));
  ASSERT_TRUE(again.send(hello_msg(token)));
  EXPECT_EQ(parsed(again.read())["type"], "state");
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 2; }));
  test::WsClient late;
  ASSERT_TRUE(late.connect(PORT, s.fingerprint));
  ASSERT_TRUE(late.send(pair_msg(s.code())));
  EXPECT_EQ(late.read(), R"({"type":"error","code":"pair_expired"})");
  EXPECT_EQ(late.read_until_closed(), 4403u);
  EXPECT_EQ(late.close_reason(), "pair_expired");

  // Removing the device closes both of its sessions with 4401.
  ASSERT_TRUE(s.a->call("remote_device_remove", {{"id", id}}).ok);
  EXPECT_EQ(phone.read_until_closed(), 4401u);
  EXPECT_EQ(phone.close_reason(), "unpaired");
  EXPECT_EQ(again.read_until_closed(), 4401u);
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 0; }));
  // And its token no longer says hello.
  test::WsClient gone;
  ASSERT_TRUE(gone.connect(PORT, s.fingerprint));
  ASSERT_TRUE(gone.send(hello_msg(token)));
  EXPECT_EQ(gone.read_until_closed(), 4401u);

  const std::string code = s.code();
  const std::string log_path = (s.a->dir.path() / "logs" / "error.log").string();
  s.a.reset();
  const std::string err = testing::internal::GetCapturedStderr();
  std::string log;
  if (std::ifstream in(log_path); in) log.assign(std::istreambuf_iterator<char>(in), {});
  for (const std::string& secret : {token, remote::sha256_hex(token), code}) {
    EXPECT_EQ(err.find(secret), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

TEST(RemoteSession, FirstMessagesThatEndTheConnection) {
  QM_NEED_NETNS();
  remote::ConnectionLimits limits;
  limits.step = 300ms;
  SessionApp s(limits);
  const struct {
    std::string send;  // empty: send nothing
    bool binary;
    unsigned code;
    const char* reason;
  } cases[] = {
      {"", false, 4400, "expected pair or hello"},
      {"{\"type\":\"hello\"}", false, 4400, "expected pair or hello"},
      {"hello", false, 4400, "expected pair or hello"},
      {"{\"type\":\"hello\",\"token\":\"a\"}", true, 4400, "expected pair or hello"},
      {R"({"type":"hello","token":"a","token":"b"})", false, 4400, "expected pair or hello"},
      {pair_msg("c", "   "), false, 4400, "bad pair request"},
      {pair_msg("c", "Phone", "Android"), false, 4400, "bad pair request"},
      {hello_msg(std::string(64, '0')), false, 4401, "unpaired"},
  };
  for (const auto& c : cases) {
    test::WsClient client;
    ASSERT_TRUE(client.connect(PORT, s.fingerprint));
    if (!c.send.empty()) ASSERT_TRUE(c.binary ? client.send_binary(c.send) : client.send(c.send));
    EXPECT_EQ(client.read_until_closed(2s), c.code) << c.send;
    EXPECT_EQ(client.close_reason(), c.reason) << c.send;
  }
  // The refusals above did not count as wrong codes: five wrong ones do.
  for (int i = 0; i < 5; ++i) {
    test::WsClient client;
    ASSERT_TRUE(client.connect(PORT, s.fingerprint));
    ASSERT_TRUE(client.send(pair_msg("0123")));
    EXPECT_EQ(client.read(), R"({"type":"error","code":"pair_invalid"})");
    EXPECT_EQ(client.read_until_closed(), 4403u);
    EXPECT_EQ(client.close_reason(), "pair_invalid");
  }
  test::WsClient right;
  ASSERT_TRUE(right.connect(PORT, s.fingerprint));
  ASSERT_TRUE(right.send(pair_msg(s.code())));
  EXPECT_EQ(right.read(), R"({"type":"error","code":"pair_expired"})");

  // A head that never ends is closed after its step limit, without an answer.
  const std::string out = test::NetNs::output_in_peer(
      "sh -c \"(printf 'GET /v1/tv/state HTTP/1.1\\r\\nHost: x\\r\\n'; sleep 2) | timeout 5 openssl s_client -quiet "
      "-connect 10.77.0.1:47630 2>/dev/null | wc -c\"");
  EXPECT_EQ(std::stoi(out), 0) << out;
}

TEST(RemoteSession, QuietSessionsGetPingsAndHaveNoIdleLimit) {
  QM_NEED_NETNS();
  remote::ConnectionLimits limits;
  limits.step = 200ms;
  limits.ping = 150ms;
  SessionApp s(limits);
  test::WsClient phone;
  ASSERT_FALSE(pair_phone(phone, s).second.empty());
  (void)phone.read();  // state
  std::atomic<int> pings{0};
  phone.stream().control_callback([&](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == boost::beast::websocket::frame_type::ping && payload.empty()) ++pings;
  });
  // Well past every step limit, with nothing sent by the client.
  EXPECT_FALSE(phone.read(1000ms).has_value());
  EXPECT_TRUE(phone.timed_out()) << phone.error().message() << " " << phone.close_code();
  EXPECT_GE(pings.load(), 4);
  EXPECT_LE(pings.load(), 8);
  EXPECT_EQ(s.a->status()["connected"], 1);
}

TEST(RemoteSession, FeedsReachSessionsInOrderAndOnlyOnce) {
  QM_NEED_NETNS();
  SessionApp s;
  remote::Achievement older, newer, newest;
  older.id = "a1";
  older.unlocked_at = 1;
  newer.id = "a2";
  newer.unlocked_at = 2;
  newest.id = "a3";
  newest.unlocked_at = 3;
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.media->media_art.send(remote::MediaArt{3, "data:image/jpeg;base64,AAEC"});
    s.feeds.achievements->send({newer, older});
    s.feeds.now_playing->send(remote::NowPlaying{"steam", "620", "Portal 2", std::nullopt, 5});
  }
  test::WsClient phone;
  auto [id, token] = pair_phone(phone, s);
  ASSERT_FALSE(token.empty());
  Json state = parsed(phone.read());
  EXPECT_EQ(state["nowPlaying"]["id"], "620");
  EXPECT_EQ(phone.read(), R"({"type":"mediaArt","artVersion":3,"dataUrl":"data:image/jpeg;base64,AAEC"})");
  Json recent = parsed(phone.read());
  EXPECT_EQ(recent["type"], "achievementsRecent");
  ASSERT_EQ(recent["items"].size(), 2u);
  EXPECT_EQ(recent["items"][0]["id"], "a2");

  // Only the achievements change: the state again, then the new ones oldest first.
  remote::Achievement between = newest;
  between.id = "a2b";
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.achievements->send({newest, between, newer, older});
  }
  EXPECT_EQ(parsed(phone.read())["type"], "state");
  EXPECT_EQ(parsed(phone.read())["id"], "a2b");
  EXPECT_EQ(parsed(phone.read())["id"], "a3");

  // No art, then art 3 again: no new "mediaArt"; art 4 is sent. A ping's
  // pong marks the end of a pass (one event at a time).
  const auto pass_done = [&] {
    EXPECT_TRUE(phone.send(R"({"type":"ping","t":9})"));
    EXPECT_EQ(phone.read(), R"({"type":"pong","t":9.0})");
  };
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.media->media_art.send(std::nullopt);
  }
  EXPECT_EQ(parsed(phone.read())["type"], "state");
  pass_done();
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.media->media_art.send(remote::MediaArt{3, "data:image/jpeg;base64,AAEC"});
  }
  EXPECT_EQ(parsed(phone.read())["type"], "state");
  pass_done();
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.media->media.send(remote::MediaInfo{"spotify", "T", "A", "B", "paused", true, true, true, 4});
    s.feeds.media->media_art.send(remote::MediaArt{4, "data:image/jpeg;base64,AAED"});
  }
  // One pass or two, depending on when the session woke: the art comes once.
  Json next = parsed(phone.read());
  EXPECT_EQ(next["type"], "state");
  EXPECT_EQ(next["media"]["artVersion"], 4);
  Json after = parsed(phone.read());
  if (after["type"] == "state") after = parsed(phone.read());
  EXPECT_EQ(after["type"], "mediaArt");
  EXPECT_EQ(after["artVersion"], 4);
  pass_done();

  // Every feed's sender goes: the session keeps the last values and goes on,
  // and the stop still closes it with 1001.
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.now_playing.reset();
    s.feeds.lighting.reset();
    s.feeds.achievements.reset();
    s.feeds.media.reset();
  }
  pass_done();
  ASSERT_TRUE(phone.send(R"({"type":"media.playPause","rid":"m"})"));
  EXPECT_EQ(phone.read(), R"({"code":"media_unavailable","rid":"m","type":"error"})");
  ASSERT_EQ(s.a->enable(false), test::ok(nullptr));
  EXPECT_EQ(phone.read_until_closed(), 1001u);
  EXPECT_EQ(phone.close_reason(), "remote turned off");
}

TEST(RemoteSession, LightingCommandsWithTheGateOpen) {
  QM_NEED_NETNS();
  account::set_test_features(std::vector<std::string>{"lighting"});
  SessionApp s;
  test::WsClient phone;
  ASSERT_FALSE(pair_phone(phone, s).second.empty());
  (void)phone.read();  // state
  ASSERT_TRUE(phone.send(R"({"type":"lighting.setEnabled","enabled":true,"rid":"1"})"));
  EXPECT_EQ(phone.read(), R"({"rid":"1","type":"ok"})");
  ASSERT_TRUE(phone.send(R"({"type":"lighting.useAuto","appId":620})"));
  EXPECT_EQ(phone.read(), R"({"rid":null,"type":"ok"})");
  EXPECT_EQ(settings::read(*s.a->db, "lighting_enabled")->value(), "1");
  {
    auto c = s.a->db->lock();
    auto st = (*c)->prepare("SELECT theme_json IS NULL FROM game_lighting WHERE app_id = 620");
    ASSERT_TRUE(st && st->step().value());
    EXPECT_EQ(st->col_i64(0).value(), 1);
  }
  std::vector<std::string> payloads;
  for (const auto& e : s.a->shell.events())
    if (e.name == "remote://changed") payloads.push_back(dump_json(e.payload));
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"appId":null})", R"({"appId":620})"}));
  account::set_test_features(std::nullopt);
}

TEST(RemoteSession, LimitsHoldForFloodsAndStalledClients) {
  QM_NEED_NETNS();
  remote::ConnectionLimits limits;
  limits.send = 300ms;
  SessionApp s(limits);
  test::WsClient steady;
  auto [id, token] = pair_phone(steady, s);
  ASSERT_FALSE(token.empty());
  (void)steady.read();

  // A 1 MiB frame ends its own connection; the other session goes on.
  test::WsClient big;
  ASSERT_TRUE(big.connect(PORT, s.fingerprint));
  ASSERT_TRUE(big.send(hello_msg(token)));
  EXPECT_EQ(parsed(big.read())["type"], "state");
  (void)big.send(std::string(1 << 20, 'x'));
  EXPECT_FALSE(big.read(3s).has_value());
  EXPECT_FALSE(big.timed_out());
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 1; }));

  // A client that says hello and then never reads: large feed values fill
  // its socket, its send fails after the limit and only it is dropped.
  test::WsClient stalled;
  ASSERT_TRUE(stalled.connect(PORT, s.fingerprint));
  ASSERT_TRUE(stalled.send(hello_msg(token)));
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 2; }));
  const std::string art(2 << 20, 'A');
  for (std::uint64_t v = 1; v <= 12; ++v) {
    {
      std::lock_guard l(s.feeds.m);
      s.feeds.media->media_art.send(remote::MediaArt{v, "data:image/jpeg;base64," + art});
    }
    // The steady phone reads what it is sent.
    for (int k = 0; k < 2; ++k) {
      auto m = steady.read();
      ASSERT_TRUE(m.has_value());
      if (parsed(m)["type"] == "mediaArt") break;
    }
  }
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 1; }, 5s)) << s.a->status();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(steady.send(R"({"type":"ping"})"));
  EXPECT_EQ(steady.read(), R"({"type":"pong","t":0.0})");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST(RemoteSession, TheSameFlowsFromPythonWebsockets) {
  QM_NEED_NETNS();
  if (test::NetNs::run_in_peer("/usr/bin/python3 -c 'import websockets'") != 0) GTEST_SKIP() << "no python3-websockets";
  SessionApp s;
  test::TempDir tmp;
  const auto script = tmp.path() / "phone.py";
  std::ofstream(script) << R"PY(
import asyncio, hashlib, json, ssl, sys
import websockets

async def main(code, fingerprint):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    out = []
    async with websockets.connect("wss://10.77.0.1:47630/", ssl=ctx, max_size=None) as ws:
        der = ws.transport.get_extra_info("ssl_object").getpeercert(binary_form=True)
        out.append(hashlib.sha256(der).hexdigest() == fingerprint)
        await ws.send(json.dumps({"type": "pair", "code": code, "deviceName": "Py", "platform": "desktop"}))
        out.append(json.loads(await ws.recv())["type"])
        out.append(json.loads(await ws.recv())["type"])
        await ws.send('{"type":"ping","t":2.5}')
        out.append(await ws.recv())
        await ws.send('{"type":"media.previous","rid":"p"}')
        out.append(await ws.recv())
        pong = await ws.ping(b"")
        await asyncio.wait_for(pong, 5)
        out.append("ping answered")
    async with websockets.connect("wss://10.77.0.1:47630/", ssl=ctx) as ws:
        await ws.send("[]")
        try:
            await asyncio.wait_for(ws.recv(), 5)
        except websockets.ConnectionClosed as e:
            out.append([e.rcvd.code, e.rcvd.reason])
    print(json.dumps(out))

asyncio.run(main(sys.argv[1], sys.argv[2]))
)PY";
  const std::string out =
      test::NetNs::output_in_peer("/usr/bin/python3 " + script.string() + " " + s.code() + " " + s.fingerprint);
  EXPECT_EQ(Json::parse(out), Json::parse(R"([true,"paired","state","{\"type\":\"pong\",\"t\":2.5}",)"
                                          R"("{\"rid\":\"p\",\"type\":\"ok\"}","ping answered",)"
                                          R"([4400,"expected pair or hello"]])"))
      << out;
}

// curl's whole answer (head and body) from the peer namespace.
std::string curl(const std::string& args) {
  return test::NetNs::output_in_peer("curl -sk -i --max-time 5 " + args);
}

TEST(RemoteSession, TvRoutesAnswerByteForByte) {
  QM_NEED_NETNS();
  SessionApp s;
  test::WsClient phone;
  auto [id, token] = pair_phone(phone, s);
  ASSERT_FALSE(token.empty());
  const std::string base = "https://10.77.0.1:47630";
  const auto response = [](std::string status, std::string type, std::string body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string unpaired = response("401 Unauthorized", "text/plain", "unpaired");
  const std::string not_found = response("404 Not Found", "text/plain", "not found");
  const std::string bearer = " -H 'Authorization: Bearer " + token + "'";
  EXPECT_EQ(curl(base + "/v1/tv/state"), unpaired);
  EXPECT_EQ(curl(base + "/v1/tv/state -H 'Authorization: Basic " + token + "'"), unpaired);
  EXPECT_EQ(curl(base + "/v1/tv/state -H 'Authorization: Bearer'"), unpaired);
  EXPECT_EQ(curl(base + "/v1/tv/state -H 'Authorization: Bearer 00'"), unpaired);
  EXPECT_EQ(curl("-X POST " + base + "/v1/tv/state"), not_found);
  EXPECT_EQ(curl(base + "/other" + bearer), not_found);
  EXPECT_EQ(curl(base + "/v1/tv/other"), unpaired);
  EXPECT_EQ(curl(base + "/v1/tv/other" + bearer), not_found);
  EXPECT_EQ(curl(base + "/v1/tv/state/" + bearer), not_found);
  EXPECT_EQ(curl(base + "/v1/tv/art -H 'authorization: bearer " + token + "'"),
            response("404 Not Found", "text/plain", "no art"));

  // The state: the recent achievements only, by the server's clock.
  remote::Achievement edge, old;
  edge.id = "edge";
  edge.unlocked_at = s.unix_ms - 600000;
  old.id = "old";
  old.unlocked_at = s.unix_ms - 600001;
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.achievements->send({edge, old});
    s.feeds.media->media_art.send(remote::MediaArt{1, "data:image/jpeg;base64,/9j/AA=="});
  }
  const std::string host = query_value(s.link, "id");
  const std::string name = parsed(phone.read())["host"]["name"];
  std::string edge_json;
  remote::protocol::write_achievement(edge_json, edge);
  const std::string body = R"({"host":{"id":")" + host + R"(","name":")" + name +
                           R"("},"nowPlaying":null,"lighting":{"available":false,"enabled":false,"syncAll":false,)"
                           R"("showing":null,"game":null},"media":null,"achievements":[)" + edge_json + "]}";
  EXPECT_EQ(curl("'" + base + "/v1/tv/state?since=1'" + bearer), response("200 OK", "application/json", body));
  // The art, decoded; the same bytes through openssl s_client.
  EXPECT_EQ(curl(base + "/v1/tv/art" + bearer), response("200 OK", "image/jpeg", std::string("\xFF\xD8\xFF\x00", 4)));
  const std::string raw = test::NetNs::output_in_peer(
      "sh -c \"printf 'GET /v1/tv/state HTTP/1.1\\r\\nAuthorization: Bearer " + token +
      "\\r\\n\\r\\n' | timeout 5 openssl s_client -quiet -connect 10.77.0.1:47630 2>/dev/null\"");
  EXPECT_EQ(raw, response("200 OK", "application/json", body));
  {
    std::lock_guard l(s.feeds.m);
    s.feeds.media->media_art.send(remote::MediaArt{2, "data:image/jpeg;base64,/9j/A"});
  }
  EXPECT_EQ(curl(base + "/v1/tv/art" + bearer), response("404 Not Found", "text/plain", "no art"));

  // Seen at most once a minute, by the server's monotonic clock.
  const auto last_seen = [&] {
    return s.a->call("remote_devices_list").value[0]["lastSeenAt"];
  };
  s.a->exec("UPDATE remote_devices SET last_seen_at = 1");
  s.mono_offset_ms += 61'000;  // a minute after the requests above
  (void)curl(base + "/v1/tv/state" + bearer);
  EXPECT_NE(last_seen(), 1);
  s.a->exec("UPDATE remote_devices SET last_seen_at = 1");
  s.mono_offset_ms += 30'000;
  (void)curl(base + "/v1/tv/state" + bearer);
  EXPECT_EQ(last_seen(), 1);
  s.mono_offset_ms += 31'000;
  (void)curl(base + "/v1/tv/state" + bearer);
  EXPECT_NE(last_seen(), 1);
}

}  // namespace
