/*
 * Runs the HTTP client against servers on this machine and checks both ends of the exchange. Apart
 * from two tests of how the shared client is set up, a test starts an HttpServer, registers
 * replies by method and path or a fallback, sends a Request through a Client, then compares the
 * Response or HttpError with what the server recorded. Server counters for connections, handshakes
 * and requests show what a result alone can't, such as reuse or a refusal made before connecting.
 * Replies that are delayed or dripped byte by byte give the time-out and early-stop checks
 * something to measure. Routes have to be in place before the request that needs them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http.hpp"
#include "steam_api/http_client.hpp"
#include "support/http_server.hpp"

namespace {

using namespace std::chrono_literals;
using qm::http::Client;
using qm::http::HttpError;
using qm::http::Request;
using qm::http::Response;
using qm::test::HttpServer;
using qm::test::RecordedRequest;
using qm::test::Reply;
using Kind = HttpError::Kind;

// Builds a separate client for each caller, so connections kept open by one test can't serve
// another. With false the test CA is left out, and a handshake with an Https server then fails as
// Kind::Tls.
Client make_client(bool trust_test_ca = true) {
  Client::Options o;
  o.user_agent = "test-agent/1";
  // This is the total for a whole exchange unless Request::timeout overrides it. It is longer than
  // the 3 s that the dripped 403 below would take, so a client that wrongly read that body would
  // still succeed, and the elapsed time has to be checked.
  o.timeout = 5000ms;
  if (trust_test_ca) o.extra_ca_pem = HttpServer::ca_pem();
  return Client(std::move(o));
}

// Leaves the other fields at their defaults. The default method has to be GET, because these
// requests are answered by routes registered under "GET".
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers 200 "arrived".
void serve_redirect_chain(HttpServer& server) {
  // The fallback answers what no route matches, so a test can add its own routes, such as "/late",
  // beside the chain.
  server.set_fallback([](const RecordedRequest& r) {
    if (r.path == "/hop/0") return Reply::text(200, "arrived");
    if (r.path.starts_with("/hop/")) {
      // Skips the five characters of "/hop/": "/hop/3" gives 3 and redirects to "/hop/2". The rest
      // must be a number, since std::stoi throws otherwise. The new location has no query, even if
      // the request had one.
      int n = std::stoi(r.path.substr(5));
      return Reply::redirect("/hop/" + std::to_string(n - 1));
    }
    return Reply::text(404, "not found");
  });
}

std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// ---------------------------------------------------------------------------
// The process-wide client

class SharedClient : public ::testing::Test {
 protected:
  // Runs before each test of this fixture, so the CA is in place whichever test is the first to
  // call http_client() and thereby builds the client.
  void SetUp() override { qm::steam_api::set_http_client_extra_ca_for_tests(HttpServer::ca_pem()); }
};

TEST_F(SharedClient, SendsUserAgentAndDefaultAcceptOverHttps) {
  HttpServer server(HttpServer::Scheme::Https);
  server.route("GET", "/v1/thing", Reply::json(R"({"ok":true})"));
  auto res = qm::steam_api::http_client().send(get(server.url("/v1/thing?key=K&x=a+b")));
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
  // The name is looked up without regard to case: the loop below requires the stored names to have
  // no capitals, yet "Content-Type" finds its value.
  EXPECT_EQ(res->header("Content-Type"), "application/json");
  for (const auto& [name, value] : res->headers)
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](unsigned char c) { return std::isupper(c); })) << name;

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("user-agent"), "quillmarsh/0.6.0");
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_EQ(reqs[0].path, "/v1/thing");
  // The query goes out as written. Only the server's decoded list turns "+" into a space, so
  // "x=a+b" is recorded raw and also as x = "a b".
  EXPECT_EQ(reqs[0].raw_query, "key=K&x=a+b");
  EXPECT_EQ(reqs[0].query, (qm::test::HeaderList{{"key", "K"}, {"x", "a b"}}));
}

TEST_F(SharedClient, IsBuiltOnceWithTheProgramSettings) {
  // Sized before the threads start, so each thread writes its own element and no lock is needed.
  // The joins make those writes visible to the comparison. If no earlier test has called
  // http_client(), the eight calls race to build the client.
  std::vector<const Client*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &qm::steam_api::http_client(); });
  for (auto& t : threads) t.join();
  for (const Client* c : seen) EXPECT_EQ(c, seen[0]);

  const auto& o = seen[0]->options();
  EXPECT_EQ(o.user_agent, "quillmarsh/0.6.0");
  EXPECT_EQ(o.timeout, 10000ms);  // the default total time-out
  EXPECT_EQ(o.max_redirects, 10);
  // Checks the builder as well as the shared instance, since build_http_client() is also called
  // directly.
  EXPECT_EQ(qm::steam_api::build_http_client().options().timeout, 10000ms);
}

TEST_F(SharedClient, UnusableExtraCaEndsTheProcess) {
  // The threadsafe style starts the test program afresh for the child instead of going on from a
  // bare fork, which matters in a process whose other tests start threads. The child runs SetUp
  // again before it reaches the statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the unusable CA never replaces the good one in
  // this process. The text is matched against what the child writes to standard error.
  EXPECT_DEATH(
      {
        qm::steam_api::set_http_client_extra_ca_for_tests("not a certificate");
        (void)qm::steam_api::build_http_client();
      },
      "building the HTTP client failed");
}

// ---------------------------------------------------------------------------
// Requests and responses

TEST(HttpClient, CallerHeadersMethodAndBodyAreSent) {
  HttpServer server;
  // Two headers share a name that differs only in case, to show what the client does with
  // duplicates.
  server.route("POST", "/submit", Reply{201, {{"X-Thing", "one"}, {"x-thing", "two"}}, "made", 0ms, false, 100ms});
  Client client = make_client();
  Request r = get(server.url("/submit"));
  r.method = "POST";
  r.body = R"({"a":1})";
  r.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}, {"x-client-id", "abc"}};
  auto res = client.send(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, "made");
  // A lookup returns the first match, "one". The second value is still in the header list, which
  // is where the check for "two" finds it. A missing header compares equal to an empty string.
  EXPECT_EQ(res->header("X-THING"), "one");
  EXPECT_EQ(res->header("absent"), "");
  EXPECT_THAT(res->headers, ::testing::Contains(std::pair<std::string, std::string>{"x-thing", "two"}));

  auto rec = server.requests().at(0);
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.body, R"({"a":1})");
  EXPECT_EQ(rec.header("accept"), "application/json");  // the caller's, not "*/*"
  // Exactly one Accept line must arrive: the caller's value replaces the default and is not sent
  // beside it.
  EXPECT_EQ(std::count_if(rec.headers.begin(), rec.headers.end(), [](auto& h) { return h.first == "accept"; }), 1);
  EXPECT_EQ(rec.header("x-client-id"), "abc");
  // An Expect header would ask the server to approve the head before the body is sent, adding a
  // round trip.
  EXPECT_FALSE(rec.header("expect").has_value());
  EXPECT_EQ(rec.header("user-agent"), "test-agent/1");

  // Other methods keep their name and body.
  Request del = get(server.url("/submit"));
  del.method = "DELETE";
  // "/submit" is routed for POST alone, so DELETE gets the server's answer for an unmatched
  // request. Whatever its status, that is a response and not an error; the recorded method is what
  // counts here.
  ASSERT_TRUE(client.send(del).has_value());
  EXPECT_EQ(server.requests().at(1).method, "DELETE");
}

// Without a body there is no content type and nothing is sent after the
// head; POST and PUT say their body is empty, DELETE says nothing.
TEST(HttpClient, RequestsWithoutABodyCarryNoContentType) {
  HttpServer server;
  server.set_fallback([](const RecordedRequest&) { return Reply::text(200, "ok"); });
  Client client = make_client();
  // The second member is the expected Content-Length: "0" means the header is present with that
  // value, nullopt that it must be missing altogether.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"POST", "0"}, {"PUT", "0"}, {"DELETE", std::nullopt}, {"GET", std::nullopt}};
  for (const auto& [method, length] : cases) {
    Request r = get(server.url("/x"));
    r.method = method;
    auto res = client.send(r);
    ASSERT_TRUE(res.has_value()) << method << ": " << res.error().message;
    const auto rec = server.requests().back();
    EXPECT_EQ(rec.method, method);
    EXPECT_EQ(rec.header("content-type"), std::nullopt) << method;
    EXPECT_EQ(rec.header("content-length"), length) << method;
    EXPECT_EQ(rec.header("transfer-encoding"), std::nullopt) << method;
    EXPECT_EQ(rec.body, "") << method;
  }
  // Each went on the one connection: nothing was left unread between them.
  EXPECT_EQ(server.connections(), 1u);
}

TEST(HttpClient, NonSuccessStatusIsAResponse) {
  HttpServer server;
  server.route("GET", "/gone", Reply::text(500, "boom"));
  // The client is a temporary that is gone after this statement, so the result has to own its
  // status and body.
  auto res = make_client().send(get(server.url("/gone")));
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "boom");
}

TEST(HttpClient, ABodyOverItsCapEndsTheRequestAsTooLong) {
  HttpServer server;
  const std::string body(1 << 20, 'x');
  server.route("GET", "/body", Reply::text(200, body));
  Client client = make_client();
  // The cap is inclusive: a body of 1048576 bytes passes with a cap of 1048576 and fails with
  // 1048575. A cap of 0 is not "nothing allowed" but no cap at all.
  for (const auto& [cap, fits] : std::vector<std::pair<std::size_t, bool>>{
           {body.size(), true}, {body.size() + 1, true}, {body.size() - 1, false}, {0, true}}) {
    auto req = get(server.url("/body"));
    req.max_body_bytes = cap;
    auto res = client.send(req);
    if (fits) {
      ASSERT_TRUE(res.has_value()) << cap << ": " << res.error().message;
      EXPECT_EQ(res->body.size(), body.size());
    } else {
      ASSERT_FALSE(res.has_value()) << cap;
      EXPECT_EQ(res.error().kind, qm::http::HttpError::Kind::TooLong);
    }
  }
}

// Every collected body is capped: 16 MiB unless the request names its own
// cap (0 for none). A reply that announces more is not read at all.
TEST(HttpClient, CollectedBodiesAreCappedAt16MiBByDefault) {
  HttpServer server;
  // 16777216 bytes. "/exact" sits on the default cap and "/over" is one byte past it, so an
  // off-by-one in the comparison fails one of the two.
  const std::size_t cap = 16u << 20;
  server.route("GET", "/exact", Reply::text(200, std::string(cap, 'x')));
  server.route("GET", "/over", Reply::text(200, std::string(cap + 1, 'x')));
  Reply announced = Reply::text(200, std::string(cap + 1, 'x'));
  announced.drip = true;  // one byte per 100 ms: only a refusal up front is quick
  // At that pace the body would take about 19 days, so a client that began to read it would run
  // into its 5 s time-out and report Timeout instead of TooLong.
  server.route("GET", "/announced", announced);
  Client client = make_client();
  struct Case {
    const char* path;
    std::optional<std::size_t> cap;  // none: the default
    bool fits;
  } cases[] = {
      {"/exact", std::nullopt, true},   {"/over", std::nullopt, false}, {"/over", 0, true},
      {"/over", 32u << 20, true},       {"/exact", 1u << 20, false},   {"/announced", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto req = get(server.url(c.path));
    // Tests whether a cap is present, not whether it is non-zero. The {"/over", 0} case therefore
    // does set 0, while nullopt leaves the request's default alone.
    if (c.cap) req.max_body_bytes = *c.cap;
    const auto start = std::chrono::steady_clock::now();
    auto res = client.send(req);
    if (c.fits) {
      ASSERT_TRUE(res.has_value()) << c.path << ": " << res.error().message;
      // At least, not exactly, because "/over" delivers cap + 1 bytes.
      EXPECT_GE(res->body.size(), cap) << c.path;
    } else {
      ASSERT_FALSE(res.has_value()) << c.path;
      EXPECT_EQ(res.error().kind, Kind::TooLong) << c.path << ": " << res.error().message;
      EXPECT_LT(elapsed_since(start), 2s) << c.path;
    }
  }
}

TEST(HttpClient, StreamsBodyInChunksAndCanAbort) {
  HttpServer server;
  std::string big(3 << 20, 'x');
  // Marks the start of every 4096-byte block with a letter that runs from 'a' to 'z' and repeats
  // after 26 blocks. Without the marks the body would be all 'x', and neighbouring blocks
  // delivered in the wrong order would still compare equal.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  server.route("GET", "/big", Reply::text(200, big));
  Client client = make_client();

  std::string got;
  int chunks = 0;
  Request r = get(server.url("/big"));
  // The bytes are copied during the call, so the test doesn't rely on the view staying valid
  // afterwards. Returning true asks for more.
  r.on_chunk = [&](std::string_view c) {
    got.append(c);
    ++chunks;
    return true;
  };
  auto res = client.send(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  // A body handed to on_chunk is not collected as well, so memory use need not grow with the
  // download.
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(got, big);
  EXPECT_GT(chunks, 1);

  std::size_t before_abort = 0;
  // Returning false stops the transfer and makes the result an Aborted error, not a short
  // response. The chunk that reaches 100000 is already counted, so the total may overshoot that
  // figure; the check below therefore compares with the full size.
  r.on_chunk = [&](std::string_view c) {
    before_abort += c.size();
    return before_abort < 100000;
  };
  auto aborted = client.send(r);
  ASSERT_FALSE(aborted.has_value());
  EXPECT_EQ(aborted.error().kind, Kind::Aborted);
  EXPECT_LT(before_abort, big.size());
}

TEST(HttpClient, DeclinedBodyIsLeftUnreadAndTheConnectionDropped) {
  HttpServer server;
  Reply forbidden = Reply::text(403, std::string(30, 'f'));
  forbidden.drip = true;  // reading it would take 3 s
  server.route("GET", "/forbidden", forbidden);
  server.route("GET", "/ok", Reply::text(200, "fine"));
  Client client = make_client();

  bool chunk_seen = false;
  long asked = 0;
  Request r = get(server.url("/forbidden"));
  // Asked with the status before any of the body is delivered. Declining is no error: the caller
  // still gets status and headers, with an empty body and no call of on_chunk.
  r.want_body = [&](long status) {
    asked = status;
    return status != 401 && status != 403;
  };
  r.on_chunk = [&](std::string_view) {
    chunk_seen = true;
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  auto res = client.send(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  // Half of the 3 s that the full body needs, so passing shows the body was not waited for.
  EXPECT_LT(elapsed_since(start), 1500ms);
  EXPECT_EQ(asked, 403);
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->header("content-type"), "text/plain");
  EXPECT_EQ(res->body, "");
  EXPECT_FALSE(chunk_seen);

  // The half-read connection is not reused.
  Request ok = get(server.url("/ok"));
  // The same predicate accepts a 200, so this body is read in full.
  ok.want_body = r.want_body;
  auto res2 = client.send(ok);
  ASSERT_TRUE(res2.has_value());
  EXPECT_EQ(res2->body, "fine");
  EXPECT_EQ(server.connections(), 2u);
}

TEST(HttpClient, RefusesBadRequestsWithoutSendingThem) {
  HttpServer server;
  Client client = make_client();
  struct Case {
    const char* name;
    Request request;
  };
  Request injected = get(server.url("/x"));
  // Written out unchecked, the line break would end the header and turn the rest into a second
  // one, "x-evil: 2".
  injected.headers = {{"x-a", "1\r\nx-evil: 2"}};
  Request bad_name = get(server.url("/x"));
  bad_name.headers = {{"x a", "1"}};
  Request bad_method = get(server.url("/x"));
  // Unchecked, the space would split the request line and put "/y" where the target belongs.
  bad_method.method = "GET /y";
  // Plain http is accepted for loopback, as the other tests show, but not for a remote host. The
  // first three cases aim at the running server, so for them the zero request count below is proof
  // that nothing was sent; the others are judged by the error kind.
  std::vector<Case> cases = {
      {"header value with line break", injected},
      {"header name with space", bad_name},
      {"method with space", bad_method},
      {"plain http to a remote host", get("http://example.invalid/x?key=SECRET")},
      {"other scheme", get("ftp://127.0.0.1/x")},
      {"not a URL", get("no scheme at all")},
  };
  for (const auto& c : cases) {
    auto res = client.send(c.request);
    ASSERT_FALSE(res.has_value()) << c.name;
    EXPECT_EQ(res.error().kind, Kind::Other) << c.name;
    EXPECT_EQ(qm::http::code(res.error()), "network_error");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// ---------------------------------------------------------------------------
// Redirects

TEST(HttpClient, FollowsAtMostTenRedirects) {
  HttpServer server;
  serve_redirect_chain(server);
  Client client = make_client();
  // None, one and exactly the limit. make_client() doesn't set max_redirects, so this tests the
  // default.
  for (int hops : {0, 1, 10}) {
    auto res = client.send(get(server.url("/hop/" + std::to_string(hops))));
    ASSERT_TRUE(res.has_value()) << hops << ": " << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "arrived");
  }
  // Ten redirects lead from "/hop/11" to "/hop/1", whose answer is an eleventh redirect. That one
  // is an error, and the caller does not get the 3xx reply as a response.
  auto res = client.send(get(server.url("/hop/11")));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, Kind::TooManyRedirects);
}

TEST(HttpClient, NeverRedirectsFromHttpsToPlainHttp) {
  HttpServer secure(HttpServer::Scheme::Https);
  HttpServer plain;
  plain.route("GET", "/landing", Reply::text(200, "plain"));
  secure.route("GET", "/absolute", Reply::redirect(plain.url("/landing?key=SECRET")));
  secure.route("GET", "/scheme-relative", Reply::redirect("//127.0.0.1:" + std::to_string(plain.port()) + "/landing"));
  Client client = make_client();
  auto res = client.send(get(secure.url("/absolute")));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, Kind::RedirectRefused);
  EXPECT_EQ(plain.connections(), 0u);  // refused before connecting

  // A scheme-relative location stays on https (and fails the TLS handshake here).
  res = client.send(get(secure.url("/scheme-relative")));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, Kind::Tls);
  // Counts requests, not connections: the client does connect to the plain port to try a
  // handshake, but sends no HTTP request over it.
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(HttpClient, PlainHttpRedirectMayOnlyReachLoopback) {
  HttpServer plain;
  // The loopback rule for first URLs holds for each redirect target too. Here the error is
  // RedirectRefused, whereas the same kind of address given directly ends as Other.
  plain.route("GET", "/out", Reply::redirect("http://example.invalid/x"));
  auto res = make_client().send(get(plain.url("/out")));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, Kind::RedirectRefused);
}

TEST(HttpClient, AuthorizationStaysWithItsOrigin) {
  for (auto scheme : {HttpServer::Scheme::Http, HttpServer::Scheme::Https}) {
    SCOPED_TRACE(scheme == HttpServer::Scheme::Https ? "https" : "http");
    HttpServer origin(scheme);
    // An origin is scheme, host and port together. A second server differs from the first by its
    // port alone.
    HttpServer other(scheme);
    const std::string s = scheme == HttpServer::Scheme::Https ? "https" : "http";
    origin.route("GET", "/same", Reply::redirect("/final"));
    origin.route("GET", "/other-port", Reply::redirect(other.url("/final")));
    // Reaches the same server by another name. The client compares host names and not where they
    // lead, so this counts as another origin.
    origin.route("GET", "/other-host",
                 Reply::redirect(s + "://localhost:" + std::to_string(origin.port()) + "/final"));
    origin.route("GET", "/final", Reply::text(200, "here"));
    other.route("GET", "/final", Reply::text(200, "there"));
    Client client = make_client();

    // headers_stay_on_origin is left at its default here, so a redirect to another origin is
    // followed and just loses its Authorization header.
    auto send = [&](const char* path) {
      Request r = get(origin.url(path));
      r.headers = {{"Authorization", "Bearer SECRET"}};
      auto res = client.send(r);
      EXPECT_TRUE(res.has_value() && res->status == 200) << path;
    };

    send("/same");  // same origin: kept
    auto reqs = origin.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].path, "/final");
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer SECRET");

    send("/other-port");
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_FALSE(other.requests()[0].header("authorization").has_value());

    send("/other-host");
    // requests() was copied into reqs earlier, so it must be fetched again to see the newer
    // entries.
    reqs = origin.requests();
    ASSERT_EQ(reqs.size(), 5u);  // /same, /final, /other-port, /other-host, /final
    EXPECT_EQ(reqs[3].header("authorization"), "Bearer SECRET");
    // Shows that the last request really went out under the other name and not under 127.0.0.1.
    EXPECT_EQ(reqs[4].header("host"), "localhost:" + std::to_string(origin.port()));
    EXPECT_FALSE(reqs[4].header("authorization").has_value());
  }
}

TEST(HttpClient, SecretHeadersAreNeverRedirectedToAnotherOrigin) {
  HttpServer origin;
  HttpServer other;
  origin.route("GET", "/same", Reply::redirect("/final"));
  origin.route("GET", "/other-port", Reply::redirect(other.url("/final")));
  origin.route("GET", "/other-host", Reply::redirect("http://localhost:" + std::to_string(origin.port()) + "/final"));
  origin.route("GET", "/final", Reply::text(200, "here"));
  other.route("GET", "/final", Reply::text(200, "there"));
  Client client = make_client();
  auto send = [&](const char* path) {
    Request r = get(origin.url(path));
    r.headers = {{"X-Api-Key", "SECRET"}};
    // With this set, a redirect to another origin ends the request as RedirectRefused instead of
    // being followed without the header. It covers names such as X-Api-Key as well as
    // Authorization.
    r.headers_stay_on_origin = true;
    return client.send(r);
  };

  auto res = send("/same");
  ASSERT_TRUE(res.has_value() && res->status == 200);
  ASSERT_EQ(origin.request_count(), 2u);
  EXPECT_EQ(origin.requests()[1].header("x-api-key"), "SECRET");

  for (const char* path : {"/other-port", "/other-host"}) {
    res = send(path);
    ASSERT_FALSE(res.has_value()) << path;
    EXPECT_EQ(res.error().kind, Kind::RedirectRefused) << path;
  }
  EXPECT_EQ(other.connections(), 0u);
  // The four are "/same", "/final", "/other-port" and "/other-host". A followed "/other-host"
  // would have added a fifth here, as it leads back to this server.
  EXPECT_EQ(origin.request_count(), 4u);  // the two refused redirects were not followed
}

// ---------------------------------------------------------------------------
// Time-outs

TEST(HttpClient, TotalTimeOutCountsWhileDataStillArrives) {
  HttpServer server;
  Reply slow = Reply::text(200, std::string(40, 'd'));  // a byte every 100 ms: 4 s
  slow.drip = true;
  server.route("GET", "/drip", slow);
  Reply late = Reply::text(200, "late");
  late.delay = 3000ms;
  server.route("GET", "/late", late);
  Client client = make_client();

  // "/drip" keeps bytes moving, so a limit on idle time would not end it; "/late" sends nothing
  // for 3 s. The same total limit must end both.
  for (const char* path : {"/drip", "/late"}) {
    Request r = get(server.url(path));
    r.timeout = 400ms;
    auto start = std::chrono::steady_clock::now();
    auto res = client.send(r);
    auto took = elapsed_since(start);
    ASSERT_FALSE(res.has_value()) << path;
    EXPECT_EQ(res.error().kind, Kind::Timeout) << path;
    // The lower bound leaves 50 ms of slack for timers under the 400 ms limit. The upper one stays
    // below 3 s and 4 s, so a client that waited for either reply fails.
    EXPECT_GE(took, 350ms) << path;
    EXPECT_LT(took, 2500ms) << path;
  }

  // Within the client's own (longer) time-out the same kind of body arrives whole.
  Reply short_drip = Reply::text(200, "abcde");
  short_drip.drip = true;
  server.route("GET", "/short", short_drip);
  auto res = client.send(get(server.url("/short")));
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->body, "abcde");
}

// ---------------------------------------------------------------------------
// Connection reuse

TEST(HttpClient, ReusesOneConnectionForSequentialRequests) {
  for (auto scheme : {HttpServer::Scheme::Http, HttpServer::Scheme::Https}) {
    HttpServer server(scheme);
    server.route("GET", "/n", Reply::text(200, "n"));
    Client client = make_client();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.send(get(server.url("/n"))).has_value());
    EXPECT_EQ(server.connections(), 1u);
    if (scheme == HttpServer::Scheme::Https) {
      EXPECT_EQ(server.tls_handshakes(), 1u);
    }

    // Two threads in turn still share it.
    for (int t = 0; t < 2; ++t) {
      // Joined at once, so the two threads run one after the other. The connection must therefore
      // belong to the client and not to the thread that opened it.
      std::thread([&] {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(client.send(get(server.url("/n"))).has_value());
      }).join();
    }
    EXPECT_EQ(server.connections(), 1u);
    // 20 from the loop above and 2 × 10 from the threads.
    EXPECT_EQ(server.request_count(), 40u);
  }
}

TEST(HttpClient, ConcurrentRequestsFromManyThreads) {
  HttpServer server(HttpServer::Scheme::Https);
  Reply slowish = Reply::text(200, "ok");
  // Keeps each request open long enough for the threads to overlap, so that more than one
  // connection is needed.
  slowish.delay = 20ms;
  server.route("GET", "/c", slowish);
  Client client = make_client();
  ASSERT_TRUE(client.send(get(server.url("/c"))).has_value());  // leaves a TLS session to resume
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto res = client.send(get(server.url("/c")));
        if (res && res->body == "ok") ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
  // The connection from the first request counts too, so with all eight threads busy one of them
  // has to take it over.
  EXPECT_LE(server.connections(), 8u);  // one per concurrent request at most
  // Connections opened after the first resume its TLS session.
  EXPECT_EQ(server.tls_resumed() + 1, server.tls_handshakes());
}

// ---------------------------------------------------------------------------
// TLS and failures

TEST(HttpClient, RefusesAnUntrustedCertificate) {
  HttpServer server(HttpServer::Scheme::Https);
  server.route("GET", "/x", Reply::text(200, "x"));
  auto res = make_client(/*trust_test_ca=*/false).send(get(server.url("/x")));
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, Kind::Tls);
  // The handshake fails before any request is written, so path and headers never reach the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ErrorMessagesNeverCarryTheUrl) {
  HttpServer secure(HttpServer::Scheme::Https);
  HttpServer plain;
  serve_redirect_chain(plain);
  Reply late = Reply::text(200, "late");
  late.delay = 2000ms;
  plain.route("GET", "/late", late);
  secure.route("GET", "/down", Reply::redirect(plain.url("/hop/0?key=SECRET")));
  std::uint16_t closed_port = 0;
  {
    HttpServer gone;
    // The port number outlives the server. Once the block ends nothing listens there, which is how
    // the Connect case gets its failure.
    closed_port = gone.port();
  }
  const std::string query = "?key=SECRET&steamid=76561190000000000";
  struct Case {
    std::string url;
    Kind kind;
    bool trusted = true;
  };
  // Each case forces a different error kind with private data in its URL. "/x" has no route, which
  // doesn't matter because the untrusted handshake fails first.
  std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/api" + query, Kind::Connect},
      {plain.url("/late" + query), Kind::Timeout},
      {plain.url("/hop/11" + query), Kind::TooManyRedirects},
      {secure.url("/down" + query), Kind::RedirectRefused},
      {secure.url("/x" + query), Kind::Tls, false},
  };
  Client trusted = make_client();
  Client untrusted = make_client(false);
  // Nothing is printed either: no verbose trace of URLs or headers.
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    Request r = get(c.url);
    // Well below the 2 s delay of "/late". The other cases keep the client's 5 s, so their own
    // failure comes first.
    if (c.kind == Kind::Timeout) r.timeout = 300ms;
    r.headers = {{"Authorization", "Bearer HEADERSECRET"}};
    auto res = (c.trusted ? trusted : untrusted).send(r);
    ASSERT_FALSE(res.has_value()) << qm::http::kind_name(c.kind);
    EXPECT_EQ(res.error().kind, c.kind) << res.error().message;
    const std::string& m = res.error().message;
    EXPECT_FALSE(m.empty());
    // Pieces and not whole URLs, so that a partly shortened address is caught too. "SECRET" also
    // matches the header value, and "7656119" is the start of the steamid.
    for (const char* secret : {"SECRET", "7656119", "127.0.0.1", "/api", "/hop", "/late", "/down", "Bearer"})
      EXPECT_THAT(m, ::testing::Not(::testing::HasSubstr(secret))) << qm::http::kind_name(c.kind);
    EXPECT_EQ(qm::http::code(res.error()), "network_error");
  }
  // A request that succeeds is sent as well, so output on the normal path is captured along with
  // that of the failures.
  Request ok = get(plain.url("/hop/0" + query));
  ok.headers = {{"Authorization", "Bearer HEADERSECRET"}};
  EXPECT_TRUE(trusted.send(ok).has_value());
  const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("SECRET")));
  EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("/hop")));
}

}  // namespace
