// Phones and TVs against the real server, each test in network namespaces
// of its own (support/netns.hpp): pairing and hello over a TLS WebSocket
// with a Beast client pinned to the link's fingerprint, the feeds and the
// commands of a session, the close codes, the same flows once from
// python3-websockets, the TV routes through curl and openssl s_client, and
// the limits: a 1 MiB frame, a client that stops reading, a feed whose
// sender is gone, a stop; and one pass end to end with the application's
// producers on fixtures (a Steam folder, a process table, an MPRIS player).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "account/account.hpp"
#include "core/base64.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "image/decode.hpp"
#include "platform/media_session.hpp"
#include "remote/achievements.hpp"
#include "remote/commands.hpp"
#include "remote/identity.hpp"
#include "remote/lighting_bridge.hpp"
#include "remote/media_reader.hpp"
#include "remote/now_playing.hpp"
#include "remote/server.hpp"
#include "remote/service.hpp"
#include "settings/settings.hpp"
#include "remote_app.hpp"
#include "steam_local/fixture.hpp"
#include "support/eventually.hpp"
#include "support/fake_mpris.hpp"
#include "support/fake_proc.hpp"
#include "support/http_server.hpp"
#include "support/kv_writer.hpp"
#include "support/netns.hpp"
#include "support/pictures.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

// Registered while the program's globals are initialised, so the environment is known before gtest
// runs any test. The variable only gives that call a place to stand; gtest owns the object and
// deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::NetNsEnvironment);

// The same number is written out in the Python script, in the curl base URL and in the openssl
// commands below, so a change here has to be made there too.
constexpr unsigned PORT = 47630;

// Looks for "&key=", so a parameter right after the "?" is not found, and a missing one gives "?".
// In "x?v=1&c=ab&f=12" with key "c", the match is at 5, the value starts at 5 + 1 + 2 = 8 and ends
// before the "&" at 10: "ab". For the last parameter find() gives npos and substr() cuts the huge
// length at the end of the link. Nothing is percent-decoded.
std::string query_value(const std::string& link, const std::string& key) {
  const auto at = link.find("&" + key + "=");
  if (at == std::string::npos) return "?";
  const auto from = at + key.size() + 2;
  return link.substr(from, link.find('&', from) - from);
}

// The senders of every feed and the media thread's inputs, kept by the test
// so that it publishes what it likes (or drops a sender).
struct Feeds {
  // Guards the four optionals, which the callbacks of content() fill while the test polls ready(),
  // and which the tests later send through or reset.
  std::mutex m;
  std::optional<remote::NowPlayingFeed::Sender> now_playing;
  std::optional<remote::LightingFeed::Sender> lighting;
  std::optional<remote::AchievementsFeed::Sender> achievements;
  std::optional<remote::MediaThreadInputs> media;

  // Builds producers that only park what they are handed and return, so a feed stays open for as
  // long as its optional holds the sender. The callbacks keep a plain `this`: the Feeds object has
  // to outlive the server that uses them. The three coroutines also reach `this` through their
  // closure, which must still exist when their bodies run.
  remote::Content content() {
    remote::Content c;
    c.media_reader = [this](remote::MediaThreadInputs in) {
      std::lock_guard l(m);
      media.emplace(std::move(in));
    };
    c.now_playing = [this](AppHandle&, remote::NowPlayingFeed::Sender tx,
                           remote::ShutdownReceiver) -> boost::asio::awaitable<void> {
      // The body has no co_await, so the lock is never held across a suspension.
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
  // True once all four callbacks have run. The tests dereference the optionals without checking
  // them, and rely on the constructor of SessionApp having waited for this.
  bool ready() {
    std::lock_guard l(m);
    return now_playing && lighting && achievements && media;
  }
};

// An application with a running server whose feeds the test holds (or
// that runs the producers given), and clocks it sets.
struct SessionApp {
  // Members are destroyed in reverse order, so `a` goes before the feeds and the clocks that its
  // callbacks refer to. Keep `a` below them.
  Feeds feeds;
  // An offset on the real monotonic clock: time runs on by itself and a test can jump ahead.
  // `unix_ms` in contrast stands still until a test changes it, which lets a test hit a time limit
  // to the millisecond.
  std::atomic<std::int64_t> mono_offset_ms{0};
  std::atomic<std::int64_t> unix_ms{1'700'000'000'000};
  std::unique_ptr<test::RemoteApp> a;
  std::string link;
  std::string fingerprint;

  // Without `producers` the server gets the parking callbacks of `feeds`, and the constructor
  // waits until they have run. With `producers` the feeds stay empty, so ready() would never turn
  // true and a test must not touch `feeds`. Either way the server is on and a pairing offer is
  // open when the constructor returns.
  explicit SessionApp(remote::ConnectionLimits limits = {}, std::optional<remote::Content> producers = std::nullopt) {
    const bool held = !producers;
    a = std::make_unique<test::RemoteApp>(test::Mdns::Recording, held ? feeds.content() : std::move(*producers),
                                          remote::EXIT_WAIT,
                                          [&](remote::Remote::Options& o) {
                                            o.limits = limits;
                                            o.clock = [this] {
                                              return remote::MonotonicClock::now() +
                                                     std::chrono::milliseconds(mono_offset_ms.load());
                                            };
                                            o.unix_ms = [this] { return unix_ms.load(); };
                                          });
    EXPECT_EQ(a->enable(), test::ok(nullptr));
    if (held) {
      EXPECT_TRUE(test::eventually([&] { return feeds.ready(); }));
    }
    new_pairing();
  }
  // A new pairing offer; its code.
  std::string new_pairing() {
    // Replaces the link, so code() and `fingerprint` follow the newest offer.
    link = a->call("remote_pair_start").value["url"];
    fingerprint = query_value(link, "f");
    return query_value(link, "c");
  }
  std::string code() const { return query_value(link, "c"); }
};

// Built as JSON and not by joining strings, so names with quotes or other special characters are
// escaped. hello_msg() below does join strings and suits only tokens that need no escaping.
std::string pair_msg(const std::string& code, const std::string& name = "Pixel", const std::string& platform = "android") {
  Json j = Json::object();
  j["type"] = "pair";
  j["code"] = code;
  j["deviceName"] = name;
  j["platform"] = platform;
  return dump_json(j);
}

std::string hello_msg(const std::string& token) { return R"({"type":"hello","token":")" + token + "\"}"; }

// A missing message becomes an object of type "<nothing>", so a comparison fails with a readable
// value and no empty optional is dereferenced. The end-to-end test also uses that type to stop
// reading. Text that is not JSON makes parse() throw.
Json parsed(const std::optional<std::string>& text) {
  if (getenv("QM_DEBUG_WS")) fprintf(stderr, "got %.200s\n", text ? text->c_str() : "<nothing>");
  if (!text) return Json::object({{"type", "<nothing>"}});
  return Json::parse(*text);
}

// Pairs a new phone; its device id and token (empty on failure).
std::pair<std::string, std::string> pair_phone(test::WsClient& c, SessionApp& s, const std::string& name = "Pixel") {
  // Only "paired" is read here: the connection stays open and the session's first "state" is still
  // waiting, so callers read it next. An empty token tells them that some step failed.
  if (!c.connect(PORT, s.fingerprint)) return {};
  if (!c.send(pair_msg(s.code(), name))) return {};
  Json paired = parsed(c.read());
  if (paired["type"] != "paired") return {};
  return {paired["deviceId"], paired["token"]};
}

TEST(RemoteSession, PairHelloStateCommandsAndRemoval) {
  QM_NEED_NETNS();
  // Capturing starts before the application does, so that its whole output can be searched for
  // secrets at the end.
  testing::internal::CaptureStderr();
  SessionApp s;
  test::WsClient phone;
  ASSERT_TRUE(phone.connect(PORT, s.fingerprint));
  EXPECT_EQ(phone.seen_fingerprint(), s.fingerprint);
  // Sent with two spaces on each side, which shows the order of the steps: trimmed first and then
  // cut, 64 letters remain. Cut first, the 64 characters would be two spaces and 62 letters, and
  // the stored name would have 62.
  const std::string name(100, 'n');
  ASSERT_TRUE(phone.send(pair_msg(s.code(), "  " + name + "  ", "ios")));
  Json paired = parsed(phone.read());
  ASSERT_EQ(paired["type"], "paired") << paired;
  const std::string id = paired["deviceId"], token = paired["token"];
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID. regex_match
  // compares the whole string, so extra characters or capital letters fail as well.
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
    // The block lets the connection and its statement go before the test calls into the
    // application again.
    auto c = s.a->db->lock();
    auto st = (*c)->prepare("SELECT token_hash FROM remote_devices");
    ASSERT_TRUE(st && st->step().value());
    EXPECT_EQ(st->col_text(0).value(), remote::sha256_hex(token));
  }
  // The state, with nothing playing and no media session.
  const auto state = phone.read();
  ASSERT_TRUE(state.has_value());
  // The host's name depends on the machine, so it is taken from the message itself and written
  // back as JSON. The rest of the state is compared byte for byte, key order included.
  const std::string name_json = dump_json(parsed(state)["host"]["name"]);
  EXPECT_EQ(*state, R"({"type":"state","host":{"id":")" + query_value(s.link, "id") + R"(","name":)" + name_json +
                        R"(},"nowPlaying":null,"lighting":{"available":false,"enabled":false,"syncAll":false,)"
                        R"("showing":null,"game":null},"media":null})");
  EXPECT_EQ(s.a->status()["connected"], 1);

  // Commands: the pong, the gate closed, the media thread's commands.
  ASSERT_TRUE(phone.send(R"({"type":"ping","t":250})"));
  // The number comes back as a floating-point value: 250 is answered with 250.0, and a ping
  // without "t" gets 0.0 (see the stalled client test).
  EXPECT_EQ(phone.read(), R"({"type":"pong","t":250.0})");
  ASSERT_TRUE(phone.send(R"({"type":"lighting.setEnabled","enabled":true,"rid":"1"})"));
  // Replies to commands have their keys in alphabetical order, while "pong" and the pairing errors
  // begin with "type". The tests compare the text, so this order is part of what they hold fixed.
  EXPECT_EQ(phone.read(), R"({"code":"feature_off","rid":"1","type":"error"})");
  // Neither this text nor the binary frame gets an answer or ends the session: the next message
  // read is already the "ok" for media.next. That command carries no rid, so the reply says null.
  ASSERT_TRUE(phone.send("not json"));
  ASSERT_TRUE(phone.send_binary("\x01\x02"));
  ASSERT_TRUE(phone.send(R"({"type":"media.next"})"));
  EXPECT_EQ(phone.read(), R"({"rid":null,"type":"ok"})");
  ASSERT_TRUE(phone.send(R"({"type":"lights","rid":"x"})"));
  EXPECT_EQ(phone.read(), R"({"code":"unknown_command","rid":"x","type":"error"})");
  {
    std::lock_guard l(s.feeds.m);
    // The "ok" above means that the command was queued, not that a player obeyed. No media thread
    // runs here, so the command is still waiting in the channel.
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
  // The code is the right one but the first phone has used it, hence "pair_expired" and not
  // "pair_invalid". The client gets the error as a message first and then the close code with the
  // same word as its reason.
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
  // The path is taken while the application still exists. It is then ended before the capture is
  // read, so that what it prints while stopping is searched too.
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
  // Short, so that the case which sends nothing is closed soon; the 2 s given to
  // read_until_closed() leave ample room for it.
  limits.step = 300ms;
  SessionApp s(limits);
  // Three kinds of refusal. 4400 "expected pair or hello" is for silence, for text that is no
  // proper first message (a repeated key counts as such) and for a binary frame whatever it holds.
  // "bad pair request" is for a pair message with a blank name or a platform in the wrong case.
  // 4401 is for a well-formed hello whose token belongs to no device.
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
    // Each of the five is still answered with "pair_invalid". Had the two bad pair requests above
    // counted, the limit would be reached after three of these (2 + 3 = 5) and the fourth would
    // read "pair_expired".
    test::WsClient client;
    ASSERT_TRUE(client.connect(PORT, s.fingerprint));
    ASSERT_TRUE(client.send(pair_msg("0123")));
    EXPECT_EQ(client.read(), R"({"type":"error","code":"pair_invalid"})");
    EXPECT_EQ(client.read_until_closed(), 4403u);
    EXPECT_EQ(client.close_reason(), "pair_invalid");
  }
  // Five wrong codes use up the offer: now even the right code is refused, and with the same
  // answer as a code that was already used.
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
  // Shorter than the step limit, and the silent second below is five times that limit: a session
  // that was still under it would be closed during the read.
  limits.ping = 150ms;
  SessionApp s(limits);
  test::WsClient phone;
  ASSERT_FALSE(pair_phone(phone, s).second.empty());
  (void)phone.read();  // state
  std::atomic<int> pings{0};
  // Beast calls this only while a read is running, so the pings are counted during the one-second
  // read below, which also sends the pongs.
  phone.stream().control_callback([&](boost::beast::websocket::frame_type kind, boost::beast::string_view payload) {
    if (kind == boost::beast::websocket::frame_type::ping && payload.empty()) ++pings;
  });
  // Well past every step limit, with nothing sent by the client.
  EXPECT_FALSE(phone.read(1000ms).has_value());
  // A read can come back empty because time ran out or because the connection closed; this tells
  // the two apart.
  EXPECT_TRUE(phone.timed_out()) << phone.error().message() << " " << phone.close_code();
  // 1000 ms at one ping every 150 ms makes about six. The range from 4 to 8 allows for a slow or
  // uneven machine.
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
    // Sent before the phone pairs, so these values belong to the session's first pass, which goes
    // out in a fixed order: the state, the art, then the recent achievements as one list.
    s.feeds.media->media_art.send(remote::MediaArt{3, "data:image/jpeg;base64,AAEC"});
    // The list runs from newest to oldest, and "achievementsRecent" keeps that order: a2 comes
    // first.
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
  // A copy of `newest`, so both have the unlock time 3. The list sent has a3 before a2b and the
  // phone gets a2b first: new entries go out in reverse list order, also where the times are
  // equal.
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
    // A "mediaArt" sent against expectation would be read here in place of the pong and fail the
    // comparison.
    EXPECT_TRUE(phone.send(R"({"type":"ping","t":9})"));
    EXPECT_EQ(phone.read(), R"({"type":"pong","t":9.0})");
  };
  {
    std::lock_guard l(s.feeds.m);
    // The session remembers the version it sent last, also while there is no art. That is why art
    // 3 is not sent again when it returns below, although each change of the art feed still brings
    // a new state.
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
    // The media goes before the art on purpose: if the session wakes between the two sends, its
    // first state already names version 4. The other way round that state could still have no
    // media.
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
    // Drops the receiving end of the media commands too, so the command below is answered with
    // "media_unavailable" where it was accepted before.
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
    // "Use auto" is stored as a row whose theme is NULL, not as a missing row: step() has to find
    // a row and the expression has to give 1.
    auto st = (*c)->prepare("SELECT theme_json IS NULL FROM game_lighting WHERE app_id = 620");
    ASSERT_TRUE(st && st->step().value());
    EXPECT_EQ(st->col_i64(0).value(), 1);
  }
  std::vector<std::string> payloads;
  for (const auto& e : s.a->shell.events())
    if (e.name == "remote://changed") payloads.push_back(dump_json(e.payload));
  // One event for each command, in order: appId is null for the general switch and 620 for the
  // change to a single game.
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"appId":null})", R"({"appId":620})"}));
  // The override is not part of the SessionApp and outlives it. The first test expects
  // "feature_off", so it is taken back here.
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
  // The result of the send above is ignored because the server may close while the frame is still
  // being written. What counts is that the read ends without a message and not by its 3 s timeout:
  // the server closed the connection.
  EXPECT_FALSE(big.read(3s).has_value());
  EXPECT_FALSE(big.timed_out());
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 1; }));

  // A client that says hello and then never reads: large feed values fill
  // its socket, its send fails after the limit and only it is dropped.
  test::WsClient stalled;
  ASSERT_TRUE(stalled.connect(PORT, s.fingerprint));
  ASSERT_TRUE(stalled.send(hello_msg(token)));
  // The client reads nothing, not even its first state, so the server's count is the only sign
  // that its session has begun.
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 2; }));
  // Twelve rounds of 2 MiB are about 24 MiB for each session, far more than an unread connection
  // is expected to buffer, so a send to the stalled client has to wait and run into the 300 ms
  // limit.
  const std::string art(2 << 20, 'A');
  for (std::uint64_t v = 1; v <= 12; ++v) {
    {
      std::lock_guard l(s.feeds.m);
      s.feeds.media->media_art.send(remote::MediaArt{v, "data:image/jpeg;base64," + art});
    }
    // The steady phone reads what it is sent.
    for (int k = 0; k < 2; ++k) {
      // A round brings a state and then the art, so at most two reads are needed. Reading in every
      // round matters: the same send limit applies to this session.
      auto m = steady.read();
      ASSERT_TRUE(m.has_value());
      if (parsed(m)["type"] == "mediaArt") break;
    }
  }
  EXPECT_TRUE(test::eventually([&] { return s.a->status()["connected"] == 1; }, 5s)) << s.a->status();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(steady.send(R"({"type":"ping"})"));
  EXPECT_EQ(steady.read(), R"({"type":"pong","t":0.0})");
  // The answer has to come promptly, which shows that a client that is stuck does not hold up the
  // others.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST(RemoteSession, TheSameFlowsFromPythonWebsockets) {
  QM_NEED_NETNS();
  // Run in the peer's namespace with the interpreter used below, so the check covers the very
  // setup that the script needs; without the module the test is skipped.
  if (test::NetNs::run_in_peer("/usr/bin/python3 -c 'import websockets'") != 0) GTEST_SKIP() << "no python3-websockets";
  SessionApp s;
  test::TempDir tmp;
  const auto script = tmp.path() / "phone.py";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // Python opens the script.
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
  // The script prints one JSON array. The two replies are strings inside it, so their text is
  // compared exactly, while the spacing of the array does not matter. The last entry shows that
  // "[]", valid JSON but no object, is refused like any other wrong first message.
  EXPECT_EQ(Json::parse(out), Json::parse(R"([true,"paired","state","{\"type\":\"pong\",\"t\":2.5}",)"
                                          R"("{\"rid\":\"p\",\"type\":\"ok\"}","ping answered",)"
                                          R"([4400,"expected pair or hello"]])"))
      << out;
}

TEST(RemoteSession, TvRoutesAnswerByteForByte) {
  QM_NEED_NETNS();
  SessionApp s;
  test::WsClient phone;
  auto [id, token] = pair_phone(phone, s);
  ASSERT_FALSE(token.empty());
  const std::string base = "https://10.77.0.1:47630";
  // The full expected answer: the header order is fixed and the length is counted from the body,
  // so an added, missing or moved header fails the test.
  const auto response = [](std::string status, std::string type, std::string body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string unpaired = response("401 Unauthorized", "text/plain", "unpaired");
  const std::string not_found = response("404 Not Found", "text/plain", "not found");
  const std::string bearer = " -H 'Authorization: Bearer " + token + "'";
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/state"), unpaired);
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/state -H 'Authorization: Basic " + token + "'"), unpaired);
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/state -H 'Authorization: Bearer'"), unpaired);
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/state -H 'Authorization: Bearer 00'"), unpaired);
  // Without a token a POST is "not found" and not "unpaired": the method is judged before the
  // token.
  EXPECT_EQ(test::curl_from_peer("-X POST " + base + "/v1/tv/state"), not_found);
  EXPECT_EQ(test::curl_from_peer(base + "/other" + bearer), not_found);
  // Below /v1/tv/ the token is judged before the rest of the path: an unknown route says
  // "unpaired" without one and "not found" with one.
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/other"), unpaired);
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/other" + bearer), not_found);
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/state/" + bearer), not_found);
  // The header's name and the word "bearer" may be in any case. This request passes the token
  // check, and gets 404 only because no art was sent so far.
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/art -H 'authorization: bearer " + token + "'"),
            response("404 Not Found", "text/plain", "no art"));

  // The state: the recent achievements only, by the server's clock.
  remote::Achievement edge, old;
  edge.id = "edge";
  // The limit is ten minutes, inclusive: an unlock exactly 600000 ms old is listed and one of
  // 600001 ms is not. This can be tested to the millisecond because `unix_ms` stands still.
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
  // The query changes neither the route nor the answer. The quotes keep the shell from treating
  // the "?" as a pattern.
  EXPECT_EQ(test::curl_from_peer("'" + base + "/v1/tv/state?since=1'" + bearer),
            response("200 OK", "application/json", body));
  // The art, decoded; the same bytes through openssl s_client.
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/art" + bearer),
            response("200 OK", "image/jpeg", std::string("\xFF\xD8\xFF\x00", 4)));
  // With -quiet, s_client does not quit when its input ends, so it waits for the answer; the
  // server's close then ends it. The request has no Host header and is answered all the same.
  const std::string raw = test::NetNs::output_in_peer(
      "sh -c \"printf 'GET /v1/tv/state HTTP/1.1\\r\\nAuthorization: Bearer " + token +
      "\\r\\n\\r\\n' | timeout 5 openssl s_client -quiet -connect 10.77.0.1:47630 2>/dev/null\"");
  EXPECT_EQ(raw, response("200 OK", "application/json", body));
  {
    std::lock_guard l(s.feeds.m);
    // Five characters are no whole number of base64 groups, so the art cannot be decoded and the
    // route answers as if there were none.
    s.feeds.media->media_art.send(remote::MediaArt{2, "data:image/jpeg;base64,/9j/A"});
  }
  EXPECT_EQ(test::curl_from_peer(base + "/v1/tv/art" + bearer), response("404 Not Found", "text/plain", "no art"));

  // Seen at most once a minute, by the server's monotonic clock.
  const auto last_seen = [&] {
    return s.a->call("remote_devices_list").value[0]["lastSeenAt"];
  };
  // Set to 1 directly in the database, so that any update by the server shows as a different
  // value.
  s.a->exec("UPDATE remote_devices SET last_seen_at = 1");
  s.mono_offset_ms += 61'000;  // a minute after the requests above
  (void)test::curl_from_peer(base + "/v1/tv/state" + bearer);
  EXPECT_NE(last_seen(), 1);
  s.a->exec("UPDATE remote_devices SET last_seen_at = 1");
  s.mono_offset_ms += 30'000;
  (void)test::curl_from_peer(base + "/v1/tv/state" + bearer);
  EXPECT_EQ(last_seen(), 1);
  // 30 s + 31 s = 61 s since the last update, so this request is recorded. It also shows that the
  // request at 30 s did not restart the minute, or only 31 s would have passed.
  s.mono_offset_ms += 31'000;
  (void)test::curl_from_peer(base + "/v1/tv/state" + bearer);
  EXPECT_NE(last_seen(), 1);
}

// The producers of the application on fixtures, end to end: a Steam game
// started (a fixture Steam folder and process table), Spotify playing (a
// player on a private bus, read through the MPRIS facility) and the game's
// stats file gaining an unlock reach a paired phone.
TEST(RemoteSession, AGameMusicAndAnUnlockReachAPairedPhone) {
  QM_NEED_NETNS();
  test::PrivateBus bus;
  if (!bus.running()) GTEST_SKIP() << bus.why_not();
  constexpr const char* STEAM_ID = "76561198000000001";
  // The 64-bit ID minus 76561197960265728, the base of individual accounts: 76561198000000001 -
  // 76561197960265728 = 39734273. The path of the stats file is built from it, so the two
  // constants have to change together.
  constexpr std::uint64_t ACCOUNT = 39734273;  // STEAM_ID's account number
  constexpr std::uint32_t APP = 440;
  constexpr std::int64_t PLAY_START = 1'700'000'000;  // seconds
  test::SteamTree steam;
  test::FakeProc proc;
  // The registry written below names the same process number, 4242; keep the two equal.
  proc.process(4242, "/opt/steam/ubuntu12_32/steam", "/opt/steam/ubuntu12_32/steam");
  const auto stats_path = remote::achievements::stats_file_path(steam.root, ACCOUNT, APP);
  test::write_kv(remote::achievements::schema_file_path(steam.root, APP),
                 test::schema_file(APP, "Schema Name",
                                   {{"1", "0", "ACH_ONE", "Kill 10 bosses!", "Ten of them", "abc.jpg"}}));
  test::write_kv(stats_path, test::stats_file({}));
  // Set by hand here and raised to 2000 with the unlock, so that the change of the file shows
  // however fast the test runs and however coarse the file system's times are.
  test::set_mtime(stats_path, 1000);
  test::HttpServer api, site;
  api.route("GET", "/ISteamUserStats/GetGlobalAchievementPercentagesForApp/v2/",
            test::Reply::json(R"({"achievementpercentages":{"achievements":[{"name":"ACH_ONE","percent":"12.5"}]}})"));
  site.route("GET", "/api/apps/440/achievements",
             test::Reply::json(R"([{"achievementId":77,"apiName":"ACH_ONE","points":25}])"));
  struct EndpointsBack {
    // A destructor, so that the endpoints are put back also when an ASSERT returns early. The
    // SessionApp is declared later and is therefore gone before this runs.
    ~EndpointsBack() { endpoints::reset(); }
  } endpoints_back;
  endpoints::Endpoints e;
  e.steam_api = api.base_url();
  e.achievement_stats = site.base_url();
  endpoints::set(e);
  test::TempDir dir;
  test::write_bytes((dir / "cover.png").string(), test::png_rgb(640, 480, test::solid_rgb(640, 480, 10, 200, 10)));
  test::FakePlayer spotify(bus.address(), "org.mpris.MediaPlayer2.spotify",
                           {"First", {"Ann", "Bo"}, "Album", "file://" + (dir / "cover.png").string()});
  ASSERT_TRUE(spotify.owned());
  // The media reader below holds a reference to this, so it has to be declared before the
  // SessionApp, which is then destroyed first.
  platform::MprisMediaSessions sessions(bus.address());

  // The application's producers with short pauses and the test's wall clock.
  auto wall_ms = std::make_shared<std::atomic<std::int64_t>>(PLAY_START * 1000);
  remote::Content producers;
  producers.media_reader = [&sessions](remote::MediaThreadInputs in) {
    remote::now_playing::read_media_session(sessions, std::move(in), {50ms, 10ms});
  };
  // A plain function that returns the coroutine of run_with() and is none itself: nothing reads
  // its captures after it returns, and the environment takes its own copy of the clock's pointer.
  producers.now_playing = [wall_ms](AppHandle& app, remote::NowPlayingFeed::Sender tx, remote::ShutdownReceiver stop) {
    auto env = remote::now_playing::system_environment(app);
    env.wall_ms = [wall_ms] { return wall_ms->load(); };
    return remote::now_playing::run_with(std::move(env), std::move(tx), std::move(stop), 50ms);
  };
  producers.achievements = [wall_ms](AppHandle& app, remote::AchievementsFeed::Sender tx,
                                     remote::NowPlayingFeed::Receiver np, remote::ShutdownReceiver stop) {
    auto env = remote::achievements::system_environment();
    env.now_ms = [wall_ms] { return wall_ms->load(); };
    env.interval = 50ms;
    return remote::achievements::run_with(app, std::move(tx), std::move(np), std::move(stop), std::move(env));
  };
  producers.lighting_bridge = remote::lighting::run_bridge;
  SessionApp s({}, std::move(producers));

  test::WsClient phone;
  ASSERT_FALSE(pair_phone(phone, s).second.empty());
  // Reads until a message that `done` accepts, keeping the media art seen on the way.
  std::vector<Json> art;
  // Gives up after 100 messages, or as soon as a read brings nothing, so a message that never
  // comes fails the test and does not hang it.
  const auto read_until = [&](const std::function<bool(const Json&)>& done) -> std::optional<Json> {
    for (int i = 0; i < 100; ++i) {
      const Json m = parsed(phone.read());
      if (m["type"] == "<nothing>") return std::nullopt;
      // Done before `done` is asked, because the first condition below looks at `art` as well as
      // at the message.
      if (m["type"] == "mediaArt") art.push_back(m);
      if (done(m)) return m;
    }
    return std::nullopt;
  };

  // The game starts, by a user whose library names it.
  s.a->exec(std::string("INSERT INTO user (steam_id, persona_name, avatar_url, created_at) VALUES ('") + STEAM_ID +
            "', 'Ann', 'a', 1)");
  // In the database before the registry shows the game as running, so the name is there when it is
  // looked up. "Tea Party" is expected later and not the "Schema Name" of the schema file, so the
  // test tells which source was used.
  s.a->exec(std::string("INSERT INTO game_cache (steam_id, app_id, name, fetched_at) VALUES ('") + STEAM_ID +
            "', 440, 'Tea Party', 1)");
  steam.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"440\"\n", "4242");
  // A pass sends the state, then the art it announces.
  std::optional<Json> state;
  ASSERT_TRUE(read_until([&](const Json& m) {
    // The game and the player are found independently, so earlier states may have only one of them
    // and are passed over. The last state with both is kept until the art has come too.
    if (m["type"] == "state" && !m["nowPlaying"].is_null() && !m["media"].is_null()) state = m;
    return state && !art.empty();
  }));
  EXPECT_EQ((*state)["nowPlaying"],
            Json::parse(R"({"source":"steam","id":"440","name":"Tea Party","artUrl":")" + e.steam_assets +
                        R"(/steam/apps/440/header.jpg","startedAt":)" + std::to_string(PLAY_START * 1000) + "}"));
  // The two artists of the fake player arrive joined by a comma and a space, and the first art
  // gets version 1.
  EXPECT_EQ((*state)["media"], Json::parse(R"({"app":"spotify","title":"First","artist":"Ann, Bo","album":"Album",
                                              "status":"playing","canPlayPause":true,"canNext":true,
                                              "canPrevious":true,"artVersion":1})"));
  EXPECT_EQ((*state)["lighting"], Json::parse(R"({"available":false,"enabled":false,"syncAll":false,"showing":null,
                                                 "game":null})"));
  // The track's art, once.
  ASSERT_EQ(art.size(), 1u);
  EXPECT_EQ(art[0]["artVersion"], 1);
  const std::string url = art[0]["dataUrl"];
  ASSERT_TRUE(url.starts_with(remote::now_playing::ART_URL_PREFIX)) << url.substr(0, 40);
  const auto jpeg = base64::decode(std::string_view(url).substr(remote::now_playing::ART_URL_PREFIX.size()));
  ASSERT_TRUE(jpeg);
  const auto picture =
      image::decode_rgb(std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()));
  ASSERT_TRUE(picture);
  // The 640 x 480 cover was scaled to a width of 300 with its shape kept: 480 * 300 / 640 = 225.
  EXPECT_EQ(picture->width, 300u);
  EXPECT_EQ(picture->height, 225u);

  // A minute into the play the stats file gains an unlock.
  wall_ms->store((PLAY_START + 60) * 1000);
  // "1" and "0" are the pair that the schema file above gives to ACH_ONE; it ties this unlock to
  // that achievement.
  test::write_kv(stats_path, test::stats_file({{{"1", "0"}, PLAY_START + 30}}));
  test::set_mtime(stats_path, 2000);
  const auto unlocked = read_until([](const Json& m) { return m["type"] == "achievement"; });
  ASSERT_TRUE(unlocked);
  remote::Achievement want;
  // Application, API name and unlock time in seconds, "440:ACH_ONE:1700000030", while
  // `unlocked_at` below is in milliseconds.
  want.id = "440:ACH_ONE:" + std::to_string(PLAY_START + 30);
  want.app_id = APP;
  want.game = "Tea Party";
  want.api_name = "ACH_ONE";
  want.name = "Kill 10 bosses!";
  want.description = "Ten of them";
  want.icon_url = e.steam_media + "/steamcommunity/public/images/apps/440/abc.jpg";
  want.unlocked_at = (PLAY_START + 30) * 1000;
  // The service sends the percentage as the string "12.5". The value is exact in binary, so it
  // needs no tolerance.
  want.global_percent = 12.5f;
  want.points = 25;
  // The 77 and the points come from the fake site's answer, and the guide search holds the
  // achievement's name percent-encoded: a space as %20 and the exclamation mark as %21.
  want.links = {site.base_url() + "/apps/440/achievements/77",
                e.steam_community + "/app/440/guides/?searchText=Kill%2010%20bosses%21",
                e.steam_community + "/profiles/" + STEAM_ID + "/stats/440/achievements"};
  std::string want_json;
  remote::protocol::write_achievement(want_json, want);
  // The achievement's fields sit beside "type" and not in an object of their own: substr(1) drops
  // the opening brace so that "type" can go in front. Both sides are parsed and dumped again, so
  // differences in spacing do not count.
  EXPECT_EQ(dump_json(*unlocked), dump_json(Json::parse(R"({"type":"achievement",)" + want_json.substr(1))));
  EXPECT_EQ(art.size(), 1u);  // the same track: no art again
  EXPECT_TRUE(s.a->records().empty());
}

}  // namespace
