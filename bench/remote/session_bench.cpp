// Remote sessions on the optimised build, on loopback inside network
// namespaces of their own (needs root, as CI has):
//
// 1. ping -> pong on one session: p50 and p99 over 10,000 round trips.
// 2. A phone's start: TCP connect, TLS, upgrade, hello, up to the first
//    "state": p50 and p99 over 300 starts.
// 3. 200 sessions while the now-playing feed changes at 20 Hz, with one
//    client beside them that never reads (its receive buffer kept small):
//    p99 from a publish to the frame reaching the last of the 200, and the
//    resident memory per session (server and client sides together: both
//    run in this process).
// 4. TV state requests, one TLS handshake each: requests per second.
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/handle.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/db.hpp"
#include "key_store/key_store.hpp"
#include "remote/service.hpp"
#include "support/eventually.hpp"
#include "support/fake_shell.hpp"
#include "support/netns.hpp"
#include "support/recording_advertiser.hpp"
#include "support/temp_dir.hpp"
#include "support/ws_client.hpp"

using namespace qm;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

std::size_t rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string query_value(const std::string& link, const std::string& key) {
  const auto at = link.find("&" + key + "=");
  const auto from = at + key.size() + 2;
  return link.substr(from, link.find('&', from) - from);
}

// The "startedAt" of a state's now playing; -1 when there is none.
long long started_at(const std::string& text) {
  const auto at = text.find("\"startedAt\":");
  if (at == std::string::npos) return -1;
  long long v = -1;
  std::from_chars(text.data() + at + 12, text.data() + text.size(), v);
  return v;
}

// Many sessions read on one I/O thread; each message's arrival is noted
// against the publish it carries.
struct Fanout {
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  struct Client {
    std::unique_ptr<test::WsClient::Stream> ws;
    beast::flat_buffer buf;
  };
  std::vector<std::unique_ptr<Client>> clients;
  std::mutex m;
  std::vector<Clock::time_point> last_arrival;
  std::vector<std::size_t> arrivals;

  explicit Fanout(std::size_t publishes) : last_arrival(publishes), arrivals(publishes) {}

  bool add(unsigned port, const std::string& token) {
    auto c = std::make_unique<Client>();
    asio::ip::tcp::socket s(ioc);
    boost::system::error_code ec;
    s.open(asio::ip::tcp::v4(), ec);
    s.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (ec) return false;
    c->ws = std::make_unique<test::WsClient::Stream>(std::move(s), tls);
    c->ws->next_layer().handshake(asio::ssl::stream_base::client, ec);
    if (!ec) c->ws->handshake("quillmarsh.local", "/", ec);
    if (!ec) c->ws->write(asio::buffer(R"({"type":"hello","token":")" + token + "\"}"), ec);
    if (!ec) c->ws->read(c->buf, ec);  // the first state
    if (ec) return false;
    c->buf.clear();
    clients.push_back(std::move(c));
    return true;
  }
  void start() {
    for (auto& c : clients) read(*c);
  }
  void read(Client& c) {
    c.ws->async_read(c.buf, [this, &c](boost::system::error_code ec, std::size_t) {
      if (ec) return;
      const auto now = Clock::now();
      const long long pub = started_at(beast::buffers_to_string(c.buf.data()));
      c.buf.clear();
      if (pub >= 0 && static_cast<std::size_t>(pub) < arrivals.size()) {
        std::lock_guard l(m);
        ++arrivals[pub];
        last_arrival[pub] = std::max(last_arrival[pub], now);
      }
      read(c);
    });
  }
};

// One TV state request on a new connection; false when it fails.
bool tv_state(SSL_CTX* client, unsigned port, const std::string& token) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !test::connect_socket(fd, "127.0.0.1", "127.0.0.1", port)) return false;
  SSL* ssl = SSL_new(client);
  SSL_set_fd(ssl, fd);
  bool ok = SSL_connect(ssl) == 1;
  const std::string req = "GET /v1/tv/state HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  ok = ok && SSL_write(ssl, req.data(), static_cast<int>(req.size())) > 0;
  std::string got;
  char buf[4096];
  for (int n; ok && (n = SSL_read(ssl, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  SSL_free(ssl);
  close(fd);
  return got.starts_with("HTTP/1.1 200 OK");
}

}  // namespace

int main() {
  std::string why;
  if (!test::NetNs::enter(why)) {
    std::printf("remote session bench skipped: %s\n", why.c_str());
    return 0;
  }
  test::TempDir dir;
  test::FakeShell shell(dir.path());
  AppHandle app{shell};
  auto conn = db::open(dir.path());
  if (!conn) return 1;
  app.manage(std::make_shared<db::Db>(std::move(*conn)));
  auto keys = std::make_shared<platform::MemorySecretBackend>();
  key_store::set_backend_for_tests(keys);

  std::mutex feed_m;
  std::optional<remote::NowPlayingFeed::Sender> now_playing;
  remote::Remote::Options options;
  options.mdns = std::make_shared<test::RecordingAdvertiser>();
  options.content.now_playing = [&](AppHandle&, remote::NowPlayingFeed::Sender tx,
                                    remote::ShutdownReceiver) -> asio::awaitable<void> {
    std::lock_guard l(feed_m);
    now_playing.emplace(std::move(tx));
    co_return;
  };
  remote::manage(app, std::move(options));
  auto& remote = *remote::try_state(app);
  if (!remote::start_blocking(remote)) return 1;
  test::eventually([&] {
    std::lock_guard l(feed_m);
    return now_playing.has_value();
  });
  const unsigned port = (*remote.running.lock())->port;
  const auto publish = [&](long long id) {
    std::lock_guard l(feed_m);
    // A name of 1 KiB: the stalled client's socket fills within seconds.
    now_playing->send(remote::NowPlaying{"steam", "620", std::string(1024, 'n'), std::nullopt, id});
  };

  // A paired phone: its token says hello from then on.
  std::string link;
  {
    auto slot = remote.running.lock();
    auto pending = remote.pending->lock();
    auto offer = remote::pairing::new_offer(remote.now());
    link = "&f=" + (*slot)->fingerprint + "&c=" + offer.code + "&";
    **pending = std::move(offer);
  }
  const std::string fingerprint = query_value(link, "f");
  test::WsClient phone;
  if (!phone.connect(port, fingerprint, "127.0.0.1")) return 1;
  phone.send(R"({"type":"pair","code":")" + query_value(link, "c") + R"(","deviceName":"Bench","platform":"ios"})");
  const Json paired = Json::parse(phone.read().value_or("{}"));
  const std::string token = paired.value("token", "");
  (void)phone.read();  // state
  if (token.empty()) return 1;

  // 1. ping -> pong.
  std::vector<double> rtt;
  for (int i = 0; i < 10500; ++i) {
    const auto t0 = Clock::now();
    phone.send(R"({"type":"ping","t":1})");
    if (!phone.read()) return 1;
    if (i >= 500) rtt.push_back(ms(Clock::now() - t0));  // after a warm-up
  }
  std::printf("ping -> pong, 10000 round trips on one session: p50 %.3f ms, p99 %.3f ms\n", pct(rtt, 0.5),
              pct(rtt, 0.99));

  // 2. connect, TLS, upgrade, hello -> first state.
  std::vector<double> start;
  for (int i = 0; i < 300; ++i) {
    const auto t0 = Clock::now();
    test::WsClient c;
    if (!c.connect(port, fingerprint, "127.0.0.1") || !c.send(R"({"type":"hello","token":")" + token + "\"}") ||
        !c.read())
      return 1;
    start.push_back(ms(Clock::now() - t0));
  }
  std::printf("connect + TLS + upgrade + hello -> first state, 300 starts: p50 %.2f ms, p99 %.2f ms\n",
              pct(start, 0.5), pct(start, 0.99));

  // 3. 200 sessions and a stalled client at 20 Hz.
  constexpr std::size_t SESSIONS = 200;
  constexpr std::size_t PUBLISHES = 200;
  test::eventually([&] { return remote.connected->load() == 1; }, 5s);
  const std::size_t rss0 = rss_kib();
  Fanout fan(PUBLISHES + 10);
  for (std::size_t i = 0; i < SESSIONS; ++i)
    if (!fan.add(port, token)) return 1;
  const std::size_t rss1 = rss_kib();
  test::WsClient stalled;
  // From the peer namespace, whose link has a common MSS (loopback's is so
  // large that the server's send buffer would take minutes of feed).
  if (!stalled.connect(port, fingerprint, test::PEER_ADDRESS, "/", 5s, 2048) ||
      !stalled.send(R"({"type":"hello","token":")" + token + "\"}"))
    return 1;
  fan.start();
  std::thread io([&] { fan.ioc.run(); });
  std::vector<Clock::time_point> published(PUBLISHES);
  auto next = Clock::now();
  for (std::size_t p = 0; p < PUBLISHES; ++p) {
    std::this_thread::sleep_until(next);
    published[p] = Clock::now();
    publish(static_cast<long long>(p));
    next += 50ms;
  }
  std::this_thread::sleep_for(500ms);
  // The stalled session goes once a send of its has waited 10 s.
  test::eventually([&] { return remote.connected->load() == SESSIONS + 1; }, 15s, 50ms);
  const std::size_t connected_end = remote.connected->load();
  std::vector<double> fanout;
  std::size_t incomplete = 0;
  {
    std::lock_guard l(fan.m);
    for (std::size_t p = 0; p < PUBLISHES; ++p) {
      if (fan.arrivals[p] < SESSIONS)
        ++incomplete;
      else
        fanout.push_back(ms(fan.last_arrival[p] - published[p]));
    }
  }
  std::printf("200 sessions, feed at 20 Hz, one stalled client: publish -> last session's frame p50 %.2f ms, "
              "p99 %.2f ms (%zu of %zu publishes reached every session)\n",
              pct(fanout, 0.5), pct(fanout, 0.99), PUBLISHES - incomplete, PUBLISHES);
  std::printf("  memory per session: %.1f KiB (server and client sides, resident %zu -> %zu KiB); "
              "sessions at the end: %zu (the stalled one dropped after its 10 s send limit: %s)\n",
              static_cast<double>(rss1 - rss0) / SESSIONS, rss0, rss1, connected_end,
              connected_end == SESSIONS + 1 ? "yes" : "no");
  fan.ioc.stop();
  io.join();

  // 4. TV state requests.
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
  for (int i = 0; i < 20; ++i) (void)tv_state(client, port, token);
  std::size_t failed = 0;
  std::vector<double> each;
  const auto t0 = Clock::now();
  for (int i = 0; i < 500; ++i) {
    const auto s = Clock::now();
    if (!tv_state(client, port, token)) ++failed;
    each.push_back(ms(Clock::now() - s));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  SSL_CTX_free(client);
  std::printf("TV state requests, one handshake each: %.0f per second, p99 %.2f ms (%zu failed)\n", 500 / secs,
              pct(each, 0.99), failed);

  remote.exit();
  key_store::set_backend_for_tests(nullptr);
  return 0;
}
