/*
 * Runs whole sign-in attempts over real loopback sockets: a test starts an attempt, plays the
 * browser on the port named in the login URL, and checks the page, the shell event, the requests
 * Steam got and the user table. The fixture prepares a Steam that agrees to everything, so a test
 * changes just the reply or the callback pair it is about. An attempt runs beside the test, which
 * therefore waits for the expected number of events before it looks at payloads or rows. The end
 * of the file checks the id parser, the callback parser and the page bytes directly.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "auth/api_key.hpp"
#include "auth/local_server.hpp"
#include "auth/openid.hpp"
#include "auth/user.hpp"
#include "auth/user.hpp"
#include "core/query.hpp"
#include "fixture.hpp"

namespace {

using namespace std::chrono_literals;
using qm::Json;
using qm::test::RecordedRequest;
using qm::test::Reply;
namespace local_server = qm::auth::local_server;
namespace openid = qm::auth::openid;

constexpr const char* SUMMARIES = "/ISteamUser/GetPlayerSummaries/v2/";
constexpr const char* OWNED = "/IPlayerService/GetOwnedGames/v1/";
constexpr const char* STEAM_ID = "76561197960287930";

// The newline goes between lines and not after the last one: {"a", "b"} gives "a\nb". A trailing
// newline would break the byte counts checked at the end.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Builds the expected page from its parts instead of taking it from local_server, so a changed
// byte in the served page shows up as a difference. The escaped bytes in the title are one dash in
// UTF-8.
std::string page(const std::string& title, const std::string& heading, const std::string& line) {
  return join_lines({
      "<!doctype html>",
      "<html lang=\"en\">",
      "<head>",
      "<meta charset=\"utf-8\">",
      "<title>" + title + " \xE2\x80\x94 Quillmarsh</title>",
      "<style>",
      "  html,body{height:100%;margin:0}",
      "  body{font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif;background:linear-gradient(#0ea5e9,#0c4a6e);"
      "color:#fff;display:flex;align-items:center;justify-content:center;text-align:center;padding:2rem}",
      "  h1{font-size:2rem;margin:0 0 0.5rem}",
      "  p{opacity:0.85}",
      "</style>",
      "</head>",
      "<body>",
      "<div>",
      "  <h1>" + heading + "</h1>",
      "  <p>" + line + "</p>",
      "</div>",
      "</body>",
      "</html>",
  });
}

// The whole reply is compared as text, so the order and spelling of the headers count too.
// Content-Length is in bytes: the dash in the title adds three, not one.
std::string answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string SUCCESS = page("Signed in", "You&rsquo;re signed in.", "You can close this tab and return to Quillmarsh.");
const std::string FAILURE =
    page("Sign-in failed", "Sign-in didn&rsquo;t complete.", "You can close this tab and try again in Quillmarsh.");

// A TCP connection to 127.0.0.1:port; -1 when refused.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Limits each recv to ten seconds, so a server that never closes the connection makes a test
  // fail instead of hang.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means that the peer closed; a negative value covers a reset or the receive timeout. All
    // of them end the loop, so a broken answer shows up as a short string.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Plays the browser: sends `request` as it is and reads the answer to the end.
std::string browse(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  // No page equals this text, so a refused connection fails the caller's comparison with a
  // readable message.
  if (fd < 0) return "<refused>";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = read_to_end(fd);
  ::close(fd);
  return got;
}

// The target goes out unchanged, so the caller has to encode it. The empty line at the end closes
// the header; without it the server would keep waiting for more.
std::string get(std::uint16_t port, const std::string& target) {
  return browse(port, "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                          "\r\nUser-Agent: test\r\n\r\n");
}

class SignIn : public qm::test::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    ASSERT_TRUE(qm::auth::store_api_key("KEY"));
    steam.route("POST", "/openid/login", Reply::text(200, "ns:http://specs.openid.net/auth/2.0\nis_valid:true\n"));
    steam.route("GET", SUMMARIES,
                Reply::json(std::string(R"({"response":{"players":[{"steamid":")") + STEAM_ID +
                            R"(","personaname":"Gabe","avatarfull":"https://av/full.jpg","communityvisibilitystate":3}]}})"));
    steam.route("GET", OWNED, Reply::json(R"({"response":{"game_count":3}})"));
  }

  // Starts an attempt; its port.
  std::uint16_t start(local_server::Timing timing = {}) {
    auto url = qm::auth::start_sign_in(app, timing);
    EXPECT_TRUE(url);
    // The port follows the percent-encoded colon of the return address. stoi stops at the first
    // character that is no digit, so "40123%2Fauth" gives 40123.
    const std::string marker = "localhost%3A";
    const auto at = url->find(marker);
    EXPECT_NE(at, std::string::npos);
    return static_cast<std::uint16_t>(std::stoi(url->substr(at + marker.size())));
  }

  // The assertion Steam would send back for this attempt (each with a nonce of its own).
  static openid::Params assertion(std::uint16_t port) {
    // Shared by all tests of the process, so no two assertions carry the same nonce. A used nonce
    // is refused, as AReplayedAssertionSignsInOnce shows, and a repeat would make unrelated
    // attempts fail.
    static std::atomic<int> made{0};
    const std::string claimed = std::string("https://steamcommunity.com/openid/id/") + STEAM_ID;
    // return_to holds the port, so an assertion fits only the attempt it was made for. The names
    // in openid.signed stand without their "openid." prefix.
    return {
        {"openid.ns", openid::NAMESPACE},
        {"openid.mode", "id_res"},
        {"openid.op_endpoint", openid::endpoint()},
        {"openid.claimed_id", claimed},
        {"openid.identity", claimed},
        {"openid.return_to", openid::return_to(port)},
        {"openid.response_nonce", "2024-01-01T00:00:00Z" + std::to_string(made++) + "abcD"},
        {"openid.assoc_handle", "1234567890"},
        {"openid.signed", "signed,op_endpoint,claimed_id,identity,return_to,response_nonce,assoc_handle"},
        {"openid.sig", "c2lnbmF0dXJl+/="},
    };
  }

  // The values have to be encoded: the signature contains a plus sign, which would be read as a
  // space if it were sent raw.
  static std::string callback_target(const openid::Params& p) {
    return "/auth/callback?" + qm::query::encode_pairs(qm::query::Pairs(p.begin(), p.end()));
  }

  std::size_t steam_requests(const char* path) {
    std::size_t n = 0;
    for (const auto& r : steam.requests()) n += r.path == path;
    return n;
  }

  std::size_t user_rows() {
    auto conn = database->lock();
    auto st = (*conn)->prepare("SELECT COUNT(*) FROM user");
    (void)st->step();
    // A missing count becomes -1 and then the largest size_t, which matches no expected number of
    // rows.
    return static_cast<std::size_t>(st->col_i64(0).value_or(-1));
  }
};

TEST_F(SignIn, LoginUrlIsExact) {
  auto url = qm::auth::start_sign_in(app, {});
  ASSERT_TRUE(url) << url.error();
  const std::uint16_t port = start();  // a second attempt gets a port of its own
  (void)port;
  // 12 is the length of "localhost%3A". The digits up to the next "%2F" are the port, the one part
  // of the URL that changes from run to run; it must be the same in return_to and realm.
  const auto at = url->find("localhost%3A") + 12;
  const std::string p = url->substr(at, url->find("%2F", at) - at);
  EXPECT_EQ(*url, steam.base_url() +
                      "/openid/login?openid.ns=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0&openid.mode=checkid_setup"
                      "&openid.return_to=http%3A%2F%2Flocalhost%3A" + p + "%2Fauth%2Fcallback"
                      "&openid.realm=http%3A%2F%2Flocalhost%3A" + p + "%2F"
                      "&openid.identity=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select"
                      "&openid.claimed_id=http%3A%2F%2Fspecs.openid.net%2Fauth%2F2.0%2Fidentifier_select");
  // The first attempt is still waiting for its browser when the second one starts, so the two
  // cannot share a port.
  EXPECT_NE(std::stoi(p), port);
}

TEST_F(SignIn, SuccessWritesTheUserAndAnswersWithTheSuccessPage) {
  // An older user is replaced.
  ASSERT_TRUE(qm::db::replace_user(*database, qm::db::User{"76561190000000000", "Old", "o", false, 1}));
  const std::uint16_t port = start();
  const openid::Params sent_assertion = assertion(port);
  EXPECT_EQ(get(port, callback_target(sent_assertion)), answer(SUCCESS));

  const auto events = wait_events(1);
  // wait_events also returns when its time is up, with fewer events, so the size is asserted
  // before an element is used.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "auth://signed-in");
  auto user = qm::db::load_current_user(*database);
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->steam_id, STEAM_ID);
  EXPECT_EQ((*user)->persona_name, "Gabe");
  EXPECT_EQ((*user)->avatar_url, "https://av/full.jpg");
  EXPECT_FALSE((*user)->game_details_private);
  // The exact time is unknown, so a floor is enough; it rules out the value 1 of the older row.
  EXPECT_GT((*user)->created_at, 1'600'000'000);
  EXPECT_EQ(qm::dump_json(events[0].payload),
            std::string(R"({"steam_id":")") + STEAM_ID +
                R"(","persona_name":"Gabe","avatar_url":"https://av/full.jpg","game_details_private":false,"created_at":)" +
                std::to_string((*user)->created_at) + "}");
  EXPECT_EQ(user_rows(), 1u);

  // The verification went to Steam's endpoint with every pair and the mode changed.
  const auto requests = steam.requests();
  const auto post = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.method == "POST"; });
  ASSERT_NE(post, requests.end());
  EXPECT_EQ(post->header("content-type"), "application/x-www-form-urlencoded");
  // Both sides are compared as Params, so the order of the pairs in the body does not matter. A
  // dropped, added or altered pair does, apart from the mode.
  auto sent = qm::query::decode_pairs(post->body);
  openid::Params expected = sent_assertion;
  expected["openid.mode"] = "check_authentication";
  EXPECT_EQ(openid::Params(sent.begin(), sent.end()), expected);
  // The games probe comes last, after verification and profile. Its query says steamid, whereas
  // the summaries request says steamids.
  EXPECT_EQ(requests.back().raw_query, std::string("key=KEY&steamid=") + STEAM_ID);

  // The port is free once the attempt has ended.
  EXPECT_EQ(connect_to(port), -1);
}

TEST_F(SignIn, GameDetailsPrivateOnlyWhenTheProbeSaysSo) {
  struct Case {
    Reply probe;
    bool details_private;
  };
  // Only a readable answer without game_count means private. A count of 0 is a visible but empty
  // library, and a failed or unreadable probe falls back to false without stopping the sign-in.
  const Case cases[] = {
      {Reply::json(R"({"response":{}})"), true},
      {Reply::json(R"({"response":{"game_count":0}})"), false},
      {Reply::json("{}", 500), false},
      {Reply::json("not json"), false},
  };
  // The shell keeps the events of all rounds, so each round waits for one more than the last. The
  // equality check then also catches a round that sends two.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    steam.route("GET", OWNED, c.probe);
    const std::uint16_t port = start();
    EXPECT_EQ(get(port, callback_target(assertion(port))), answer(SUCCESS));
    const auto events = wait_events(++seen);
    ASSERT_EQ(events.size(), seen);
    EXPECT_EQ(events.back().name, "auth://signed-in");
    EXPECT_EQ(events.back().payload["game_details_private"], c.details_private) << c.probe.body;
    auto user = qm::db::load_current_user(*database);
    EXPECT_EQ((*user)->game_details_private, c.details_private);
    EXPECT_EQ(user_rows(), 1u);
  }
}

TEST_F(SignIn, VerificationReplyIsReadLineByLine) {
  struct Case {
    const char* reply;
    const char* event;
  };
  // Blanks around key and value, CRLF and a missing final newline are accepted. The value must be
  // "true" in lower case and on the same line as its key; a reply without such a line counts as a
  // refusal.
  const Case cases[] = {
      {"ns:http://specs.openid.net/auth/2.0\r\n  is_valid : true \r\n", "auth://signed-in"},
      {"is_valid:true", "auth://signed-in"},
      {"ns:x\nis_valid:false\n", "bad_signature"},
      {"is_valid:TRUE\n", "bad_signature"},
      {"is_valid\ntrue\n", "bad_signature"},
      {"", "bad_signature"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    steam.route("POST", "/openid/login", Reply::text(200, c.reply));
    const std::uint16_t port = start();
    // The event column serves two purposes: it is the event name for a success and the expected
    // error payload otherwise.
    const bool ok = std::string(c.event) == "auth://signed-in";
    EXPECT_EQ(get(port, callback_target(assertion(port))), answer(ok ? SUCCESS : FAILURE)) << c.reply;
    const auto events = wait_events(++seen);
    ASSERT_EQ(events.size(), seen);
    if (ok) {
      EXPECT_EQ(events.back().name, "auth://signed-in") << c.reply;
    } else {
      EXPECT_EQ(events.back().name, "auth://error");
      EXPECT_EQ(events.back().payload, Json(c.event)) << c.reply;
    }
  }
}

TEST_F(SignIn, RefusedCallbacksNeverReachSteam) {
  // Works on its own copy and returns it, so calls can be nested to change several pairs. nullopt
  // removes the pair, which is a different case from an empty value.
  auto with = [](openid::Params p, const std::string& name, std::optional<std::string> value) {
    if (value)
      p[name] = *value;
    else
      p.erase(name);
    return p;
  };
  // The request is a function of the port because return_to must name the attempt's own port,
  // which is known only after start().
  struct Case {
    const char* what;
    std::function<std::string(std::uint16_t)> request;
    const char* code;
  };
  // make is copied into the returned lambda, which runs in the loop below, long after this call
  // has ended.
  auto target = [](std::function<openid::Params(std::uint16_t)> make) {
    return [make](std::uint16_t port) {
      return "GET " + callback_target(make(port)) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    };
  };
  // Unless a case is about something else, it starts from a valid assertion, so the named change
  // is the reason for the refusal. A request with only a method is read as "/" and so lacks a
  // mode, which gives unexpected_mode; "x:y" cannot be read as an address at all and gives
  // invalid_callback.
  const Case cases[] = {
      {"favicon first", [](std::uint16_t) { return std::string("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"); },
       "unexpected_mode"},
      {"method only", [](std::uint16_t) { return std::string("GET\r\n\r\n"); }, "unexpected_mode"},
      {"user declined", target([&](std::uint16_t p) { return with(assertion(p), "openid.mode", "cancel"); }),
       "unexpected_mode"},
      {"no claimed id", target([&](std::uint16_t p) { return with(assertion(p), "openid.claimed_id", std::nullopt); }),
       "malformed_steam_id"},
      {"9-digit id", target([&](std::uint16_t p) {
         // Both ids are set alike, so the length of nine digits is the one thing wrong.
         auto a = with(assertion(p), "openid.claimed_id", "https://steamcommunity.com/openid/id/765611979");
         return with(a, "openid.identity", a["openid.claimed_id"]);
       }),
       "malformed_steam_id"},
      {"id ends in slash", target([&](std::uint16_t p) {
         // The identity keeps its valid form and thus differs as well, yet the expected code is
         // malformed_steam_id: the form of the claimed id is judged before the two are compared.
         return with(assertion(p), "openid.claimed_id", std::string("https://steamcommunity.com/openid/id/") + STEAM_ID + "/");
       }),
       "malformed_steam_id"},
      {"not a URL", [](std::uint16_t) { return std::string("GET x:y HTTP/1.1\r\n\r\n"); }, "invalid_callback"},
      {"return_to of another attempt", target([&](std::uint16_t p) {
         // The address is well formed and one port off, so this passes only if the port is
         // compared with the attempt's own.
         return with(assertion(p), "openid.return_to", openid::return_to(static_cast<std::uint16_t>(p + 1)));
       }),
       "invalid_callback"},
      {"return_to elsewhere", target([&](std::uint16_t p) {
         // An added query is enough for a refusal: the whole address must match, not just its
         // beginning.
         return with(assertion(p), "openid.return_to", openid::return_to(p) + "?x=1");
       }),
       "invalid_callback"},
      {"no return_to", target([&](std::uint16_t p) { return with(assertion(p), "openid.return_to", std::nullopt); }),
       "invalid_callback"},
      {"foreign provider", target([&](std::uint16_t p) {
         return with(assertion(p), "openid.op_endpoint", "https://evil.example/openid/login");
       }),
       "invalid_callback"},
      {"no provider", target([&](std::uint16_t p) { return with(assertion(p), "openid.op_endpoint", std::nullopt); }),
       "invalid_callback"},
      {"identity differs", target([&](std::uint16_t p) {
         return with(assertion(p), "openid.identity", "https://steamcommunity.com/openid/id/76561197960287931");
       }),
       "invalid_callback"},
      {"return_to unsigned", target([&](std::uint16_t p) {
         return with(assertion(p), "openid.signed", "signed,op_endpoint,claimed_id,identity,response_nonce");
       }),
       "invalid_callback"},
      {"claimed_id unsigned", target([&](std::uint16_t p) {
         // "xclaimed_id" contains the wanted name, so a plain substring search would accept it.
         // The list has to be split at the commas and whole names compared.
         return with(assertion(p), "openid.signed", "op_endpoint,identity,return_to,xclaimed_id");
       }),
       "invalid_callback"},
      {"nothing signed", target([&](std::uint16_t p) { return with(assertion(p), "openid.signed", std::nullopt); }),
       "invalid_callback"},
      {"nonce unsigned", target([&](std::uint16_t p) {
         // This list and the next are each complete but for one name, here response_nonce and
         // there assoc_handle.
         return with(assertion(p), "openid.signed", "signed,op_endpoint,claimed_id,identity,return_to,assoc_handle");
       }),
       "invalid_callback"},
      {"association unsigned", target([&](std::uint16_t p) {
         return with(assertion(p), "openid.signed", "signed,op_endpoint,claimed_id,identity,return_to,response_nonce");
       }),
       "invalid_callback"},
      {"no nonce", target([&](std::uint16_t p) { return with(assertion(p), "openid.response_nonce", std::nullopt); }),
       "invalid_callback"},
      {"no association", target([&](std::uint16_t p) { return with(assertion(p), "openid.assoc_handle", std::nullopt); }),
       "invalid_callback"},
  };
  // Claimed ids that are not Steam's address and a SteamID64 (identity set alike).
  const std::pair<std::string, const char*> claims[] = {
      {std::string("https://evil.example/openid/id/") + STEAM_ID, "invalid_callback"},
      {std::string("https://steamcommunity.com.evil.example/openid/id/") + STEAM_ID, "invalid_callback"},
      {std::string("http://steamcommunity.com/openid/id/") + STEAM_ID, "invalid_callback"},
      {std::string("https://steamcommunity.com/openid/") + STEAM_ID, "invalid_callback"},
      {STEAM_ID, "invalid_callback"},
      {"https://steamcommunity.com/openid/id/1234567890", "malformed_steam_id"},
      {"https://steamcommunity.com/openid/id/7656119796028793", "malformed_steam_id"},
      {"https://steamcommunity.com/openid/id/765611979602879301234567890123", "malformed_steam_id"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // A callback is held to more than steam_id_from_claimed_id asks for. That parser takes a bare id
  // or one of ten digits; here the address must be Steam's with https, and ids of 10, 16 and 30
  // digits are refused while one of 17 passes. The what field points into claims, which has to
  // outlive the loop below.
  for (const auto& [claimed, code] : claims)
    all.push_back({claimed.c_str(), target([&, claimed](std::uint16_t p) {
                     return with(with(assertion(p), "openid.claimed_id", claimed), "openid.identity", claimed);
                   }),
                   code});
  std::size_t seen = 0;
  for (const auto& c : all) {
    const std::uint16_t port = start();
    // The browser gets the same page whatever the reason; only the event carries the code.
    EXPECT_EQ(browse(port, c.request(port)), answer(FAILURE)) << c.what;
    const auto events = wait_events(++seen);
    ASSERT_EQ(events.size(), seen) << c.what;
    EXPECT_EQ(events.back().name, "auth://error") << c.what;
    EXPECT_EQ(events.back().payload, Json(c.code)) << c.what;
    EXPECT_EQ(connect_to(port), -1) << c.what;  // one request ends the attempt
  }
  // Counted over all cases together: a refusal comes before the verification request, so the
  // profile and games requests are not sent either.
  EXPECT_EQ(steam.request_count(), 0u);
  EXPECT_EQ(user_rows(), 0u);
}

TEST_F(SignIn, AReplayedAssertionSignsInOnce) {
  const std::uint16_t port = start();
  const openid::Params first = assertion(port);
  EXPECT_EQ(get(port, callback_target(first)), answer(SUCCESS));
  ASSERT_EQ(wait_events(1).back().name, "auth://signed-in");
  {
    // Removing the row makes a second sign-in visible, since it would write one again. The braces
    // end the life of conn before the next attempt uses the same database.
    auto conn = database->lock();
    ASSERT_TRUE((*conn)->execute("DELETE FROM user"));
  }
  // The same assertion for a later attempt (its own return address).
  const std::uint16_t again = start();
  // The new return address removes the other reason for a refusal, which leaves the used nonce as
  // the cause.
  openid::Params replay = first;
  replay["openid.return_to"] = openid::return_to(again);
  EXPECT_EQ(get(again, callback_target(replay)), answer(FAILURE));
  const auto events = wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload, Json("invalid_callback"));
  // Steam would confirm the assertion again on this route, so the single request shows that the
  // replay was refused without asking it.
  EXPECT_EQ(steam_requests("/openid/login"), 1u);
  EXPECT_EQ(user_rows(), 0u);
}

TEST_F(SignIn, ARequestInSeveralSegmentsIsReadToTheEndOfItsHeader) {
  const std::uint16_t port = start();
  const std::string request = "GET " + callback_target(assertion(port)) + " HTTP/1.1\r\nHost: localhost:" +
                              std::to_string(port) + "\r\nUser-Agent: test\r\n\r\n";
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // Without TCP_NODELAY the system may hold back small writes and join them. Together with the
  // pause after each part, this lets the server see the parts one by one.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::size_t cut = request.find("openid.claimed_id");
  // The first 20 bytes are "GET /auth/callback?" (19) and one letter of the first name, so the cut
  // falls inside the request line. The second part stops before openid.claimed_id, and only the
  // third brings the empty line that ends the header.
  for (std::string_view part : {std::string_view(request).substr(0, 20), std::string_view(request).substr(20, cut - 20),
                                std::string_view(request).substr(cut)}) {
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(read_to_end(fd), answer(SUCCESS));
  ::close(fd);
  EXPECT_EQ(wait_events(1).back().name, "auth://signed-in");
}

TEST_F(SignIn, ProfileFailuresLeaveTheUserTableAlone) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* code;
  };
  // The order matters, because what a case arranges stays in force. "no key" runs while Steam
  // still answers 503, so its code shows that the key is needed before the profile request; the
  // failing store comes last since nothing lifts it.
  const Case cases[] = {
      {"no player", [&] { steam.route("GET", SUMMARIES, Reply::json(R"({"response":{"players":[]}})")); }, "no_player"},
      {"key refused", [&] { steam.route("GET", SUMMARIES, Reply::json("{}", 401)); }, "invalid_api_key"},
      {"steam error", [&] { steam.route("GET", SUMMARIES, Reply::json("{}", 503)); }, "steam_error"},
      {"no key", [&] { ASSERT_TRUE(qm::auth::forget_api_key()); }, "no_api_key"},
      {"store fails", [&] {
         // After the reset the key has to be read from the store again and meets the failure set
         // next. A remembered state would answer without a lookup.
         qm::key_store::reset_cache_for_tests();
         secrets->set_failure(qm::platform::SecretStoreError{qm::platform::SecretStoreError::Kind::NoAccess, "x", {}});
       },
       "key_store_error"},
  };
  ASSERT_TRUE(qm::db::replace_user(*database, qm::db::User{"76561190000000000", "Old", "o", true, 1}));
  std::size_t seen = 0;
  for (const auto& c : cases) {
    c.arrange();
    const std::uint16_t port = start();
    EXPECT_EQ(get(port, callback_target(assertion(port))), answer(FAILURE)) << c.what;
    const auto events = wait_events(++seen);
    ASSERT_EQ(events.size(), seen);
    EXPECT_EQ(events.back().payload, Json(c.code)) << c.what;
    auto user = qm::db::load_current_user(*database);
    // The older row must survive every case: it may be replaced only after the profile has
    // arrived.
    EXPECT_EQ((*user)->steam_id, "76561190000000000") << c.what;
  }
}

TEST_F(SignIn, VerificationNetworkFailure) {
  qm::endpoints::Endpoints e = qm::endpoints::current();
  {
    // Lives just long enough to give an address; once the block ends, nobody answers there.
    qm::test::HttpServer gone;
    e.steam_community = gone.base_url();
  }
  qm::endpoints::set(e);
  const std::uint16_t port = start();
  EXPECT_EQ(get(port, callback_target(assertion(port))), answer(FAILURE));
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, Json("network_error"));
}

TEST_F(SignIn, NoBrowserWithinTheDeadline) {
  // Only the accept deadline can run out here, because nobody connects and the read timeout never
  // starts.
  const std::uint16_t port = start({.accept_deadline = 150ms, .read_timeout = 5s});
  const auto events = wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "auth://error");
  EXPECT_EQ(events[0].payload, Json("auth_timeout"));
  EXPECT_EQ(connect_to(port), -1);
}

TEST_F(SignIn, SilentConnectionIsDroppedWithoutAnEvent) {
  // The limits are reversed: the long accept deadline leaves the short read timeout as the only
  // thing that can end the attempt.
  const std::uint16_t port = start({.accept_deadline = 10s, .read_timeout = 150ms});
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_to_end(fd), "");  // closed without a page
  // The client's own ten-second receive timeout would also yield an empty string. Staying under 5
  // s proves that the server closed the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ::close(fd);
  EXPECT_EQ(connect_to(port), -1);
  // An absent event cannot be waited for, so a late one gets a short time to show up before the
  // list is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(shell.events().empty());
}

TEST(OpenId, SteamIdFromClaimedId) {
  // The id is what follows the last slash, or the whole text if there is none. It needs at least
  // ten digits (123456789 fails, 1234567890 passes) and has no upper limit here. A leading plus is
  // refused, although number parsers often accept it. nullptr marks an expected refusal.
  const std::pair<const char*, const char*> cases[] = {
      {"https://steamcommunity.com/openid/id/76561197960287930", "76561197960287930"},
      {"76561197960287930", "76561197960287930"},
      {"https://x/1234567890", "1234567890"},
      {"https://x/123456789012345678901234", "123456789012345678901234"},
      {"https://x/123456789", nullptr},
      {"https://x/76561197960287930/", nullptr},
      {"https://x/7656119796028793a", nullptr},
      {"https://x/+765611979602879", nullptr},
      {"", nullptr},
  };
  for (const auto& [claimed, want] : cases) {
    auto got = openid::steam_id_from_claimed_id(claimed);
    if (want) {
      EXPECT_EQ(got.value_or("<err>"), want) << claimed;
    } else {
      ASSERT_FALSE(got) << claimed;
      EXPECT_EQ(qm::auth::code(got.error()), "malformed_steam_id");
    }
  }
}

TEST(OpenId, CallbackParsing) {
  EXPECT_EQ(openid::request_target("GET /a?b=1 HTTP/1.1\r\nHost: x\r\n"), "/a?b=1");
  // A request without a target is read as "/", which is why the "method only" callback above ends
  // in unexpected_mode and not in a parse error.
  EXPECT_EQ(openid::request_target("GET\r\n"), "/");
  EXPECT_EQ(openid::request_target(""), "/");
  // For a repeated name the last value wins, so a is 2. A plus becomes a space and %2C a comma,
  // while the invalid escape %zz, the raw UTF-8 bytes and the bar stay as they are.
  auto p = openid::callback_params("/auth/callback?a=1&b=x+y&a=2&c=%2C%zz&d=\xEF\xBF\xBD|", 4000);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (openid::Params{{"a", "2"}, {"b", "x y"}, {"c", ",%zz"}, {"d", "\xEF\xBF\xBD|"}}));
  // A target without a leading slash is an error, not an empty set of pairs.
  EXPECT_FALSE(openid::callback_params("abc", 4000));
}

TEST(Pages, AreByteExact) {
  EXPECT_EQ(local_server::SUCCESS_PAGE, SUCCESS);
  EXPECT_EQ(local_server::FAILURE_PAGE, FAILURE);
  // The sizes also guard the expected pages built above. The 15 bytes between them come from the
  // longer failure texts: 5 in the title, 7 in the heading and 3 in the line below it.
  EXPECT_EQ(local_server::SUCCESS_PAGE.size(), 554u);
  EXPECT_EQ(local_server::FAILURE_PAGE.size(), 569u);
}

}  // namespace
