/*
 * Finds TVs by probing local addresses over HTTP and launches a channel on a chosen one with a new
 * token. A search turns the machine's networks into candidate addresses, shares them among a
 * limited number of probers and sorts the answers by name. A launch stores the device first, then
 * posts the token, and removes the row again if the post does not succeed. The commands block
 * their own thread while the coroutines run on the client's strand; the connection pool and the
 * scan's counters have no lock and rely on that strand.
 */
#include "remote/tvs.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stop_token>
#include <tuple>
#include <utility>

#include "core/clock.hpp"
#include "core/query.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "db/db.hpp"
#include "remote/identity.hpp"
#include "remote/pairing.hpp"
#include "remote/service.hpp"
#include "remote/store.hpp"
#include "steam_local/text.hpp"

namespace qm::remote::tvs {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::address_v4;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Errors come back as values in a tuple instead of exceptions, so an address that does not answer
// is an ordinary result for the callers.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

bhttp::request<bhttp::empty_body> make_request(bhttp::verb verb, address_v4 host, std::string_view target) {
  // The 11 stands for HTTP/1.1, where a connection stays open unless one side says otherwise; the
  // pool depends on that.
  bhttp::request<bhttp::empty_body> req(verb, target, 11);
  req.set(bhttp::field::host, host.to_string() + ":" + std::to_string(ECP_PORT));
  req.set(bhttp::field::accept, "*/*");
  // A POST without a body states a length of zero, so the receiver does not have to guess whether
  // one follows.
  if (verb == bhttp::verb::post) req.content_length(0);
  return req;
}

// A new connection to the TV, made before the connect time-out and `deadline`.
asio::awaitable<std::optional<beast::tcp_stream>> connect(asio::any_io_executor executor, address_v4 host,
                                                          Clock::time_point deadline) {
  beast::tcp_stream stream(executor);
  stream.expires_at(std::min(Clock::now() + CONNECT_TIMEOUT, deadline));
  auto [ec] = co_await stream.async_connect(tcp::endpoint(host, ECP_PORT), nothrow);
  if (ec) co_return std::nullopt;
  boost::system::error_code ignored;
  // Small requests go out without being held back for more data. The connection works without this
  // option too, so its error is ignored.
  stream.socket().set_option(tcp::no_delay(true), ignored);
  co_return std::optional<beast::tcp_stream>(std::move(stream));
}

// The five predefined entities, each decoded once in a single pass, so the
// "&" an "&amp;" gives never starts another entity.
std::string decode_entities(std::string_view s) {
  static constexpr std::pair<std::string_view, char> ENTITIES[] = {
      {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '&') {
      const auto rest = s.substr(i);
      const auto* hit = std::find_if(std::begin(ENTITIES), std::end(ENTITIES),
                                     [&](const auto& e) { return rest.starts_with(e.first); });
      if (hit != std::end(ENTITIES)) {
        out.push_back(hit->second);
        i += hit->first.size();
        continue;
      }
    }
    // An ampersand that starts none of the five, such as one in a numeric reference, is copied as
    // it stands.
    out.push_back(s[i++]);
  }
  return out;
}

// What a scan shares between its probers, all on the client's strand.
struct Scan {
  Scan(const asio::any_io_executor& executor, std::vector<address_v4> hosts)
      : candidates(std::move(hosts)), all_done(executor) {}
  std::vector<address_v4> candidates;
  std::size_t next = 0;     // the next candidate to probe
  std::size_t running = 0;  // probers not finished
  std::vector<TvDevice> found;
  // The first exception of a prober; later ones are dropped. It is rethrown only after all probers
  // have ended.
  std::exception_ptr failure;
  asio::steady_timer all_done;  // cancelled when the last prober ends
};

// One of the probers: takes the next candidate whenever its probe ends.
asio::awaitable<void> prober(std::shared_ptr<HttpClient> client, std::shared_ptr<Scan> scan) {
  while (scan->next < scan->candidates.size()) {
    // The index is read and advanced with no suspension in between, so on the strand no two
    // probers get the same address.
    const address_v4 host = scan->candidates[scan->next++];
    if (auto tv = co_await probe(*client, host)) scan->found.push_back(std::move(*tv));
  }
}

asio::awaitable<std::vector<TvDevice>> scan_all(std::shared_ptr<HttpClient> client, std::vector<address_v4> hosts) {
  auto scan = std::make_shared<Scan>(client->executor(), std::move(hosts));
  // There are never more probers than addresses. With no address none starts, and the wait below
  // is skipped.
  const std::size_t probers = std::min(scan->candidates.size(), MAX_PROBES_IN_FLIGHT);
  scan->running = probers;
  // The timer serves as an event: set to the farthest time, it ends its wait through the cancel
  // and not by running out.
  scan->all_done.expires_at(asio::steady_timer::time_point::max());
  for (std::size_t i = 0; i < probers; ++i) {
    // The completion handler is bound to the strand as well, because it changes the counter and
    // the failure that the scan reads.
    asio::co_spawn(client->executor(), prober(client, scan),
                   asio::bind_executor(client->executor(), [scan](std::exception_ptr e) {
                     if (e && !scan->failure) scan->failure = e;
                     // A prober that failed is counted down too; otherwise the scan would wait for
                     // it for ever.
                     if (--scan->running == 0) scan->all_done.cancel();
                   }));
  }
  // On the strand nothing can end between the check and the wait.
  if (scan->running > 0) (void)co_await scan->all_done.async_wait(nothrow);
  client->close_idle();  // here on the strand, not wherever the last owner lets go
  if (scan->failure) std::rethrow_exception(scan->failure);

  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(scan->found.size());
  // Each name is lowered once and paired with its index, so the sort compares ready keys and moves
  // no devices. Being stable, it leaves devices with equal names in the order they were found.
  for (std::size_t i = 0; i < scan->found.size(); ++i) keys.emplace_back(steam_local::text::to_lower(scan->found[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TvDevice> out;
  out.reserve(keys.size());
  for (const auto& [key, i] : keys) out.push_back(std::move(scan->found[i]));
  co_return out;
}

}  // namespace

// ---- the client ----

struct HttpClient::Pool {
  std::map<std::uint32_t, beast::tcp_stream> idle;  // one kept connection per address
};

HttpClient::HttpClient(asio::any_io_executor executor)
    : executor_(std::move(executor)), pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() = default;

std::size_t HttpClient::idle_connections() const { return pool_->idle.size(); }

void HttpClient::close_idle() { pool_->idle.clear(); }

asio::awaitable<std::optional<Response>> HttpClient::get(address_v4 host, std::string target) {
  // One deadline covers the whole call: connecting, a second attempt and reading the body. A retry
  // gets only the time that is left.
  const auto deadline = Clock::now() + REQUEST_TIMEOUT;
  const auto req = make_request(bhttp::verb::get, host, target);
  for (;;) {
    std::optional<beast::tcp_stream> stream;
    // The connection is taken out of the pool while in use, so two overlapping requests to one
    // address never share a stream; the second opens its own.
    if (auto kept = pool_->idle.extract(host.to_uint())) stream.emplace(std::move(kept.mapped()));
    const bool reused = stream.has_value();
    if (!reused) {
      auto fresh = co_await connect(executor_, host, deadline);
      if (!fresh) co_return std::nullopt;
      stream.emplace(std::move(*fresh));
    }
    stream->expires_at(deadline);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(MAX_BODY_BYTES);
    auto [ec, written] = co_await bhttp::async_write(*stream, req, nothrow);
    // The header is read apart from the body because only a failure up to this point may be
    // retried. Once a header has arrived the connection was alive, and a broken body ends the
    // request.
    if (!ec) std::tie(ec, std::ignore) = co_await bhttp::async_read_header(*stream, buffer, parser, nothrow);
    if (ec) {
      // A kept connection the TV closed in the meantime: once more on a new one.
      if (reused && Clock::now() < deadline) continue;
      co_return std::nullopt;
    }
    std::tie(ec, std::ignore) = co_await bhttp::async_read(*stream, buffer, parser, nothrow);
    if (ec) co_return std::nullopt;  // broken off, too long or too slow: unreadable
    auto& res = parser.get();
    Response out{res.result_int(), std::move(res.body())};
    // Bytes still in the buffer would be lost with it, and the next response on this connection
    // would be read from the wrong place. Such a connection is not kept.
    if (res.keep_alive() && buffer.size() == 0) {
      // Lifts this request's deadline while the stream is idle; the next request sets its own.
      stream->expires_never();
      // An emplace does not replace an existing entry. If an overlapping request has put its
      // connection back meanwhile, that one is dropped and this one kept.
      pool_->idle.erase(host.to_uint());
      pool_->idle.emplace(host.to_uint(), std::move(*stream));
    }
    co_return out;
  }
}

// Always uses a new connection and never retries, since a launch sent twice could act twice. Only
// the header is read, as the status is all the caller gets; the connection closes with the stream.
asio::awaitable<std::optional<unsigned>> HttpClient::post(address_v4 host, std::string target) {
  const auto deadline = Clock::now() + REQUEST_TIMEOUT;
  auto stream = co_await connect(executor_, host, deadline);
  if (!stream) co_return std::nullopt;
  stream->expires_at(deadline);
  const auto req = make_request(bhttp::verb::post, host, target);
  auto [ec, written] = co_await bhttp::async_write(*stream, req, nothrow);
  if (ec) co_return std::nullopt;
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  std::tie(ec, std::ignore) = co_await bhttp::async_read_header(*stream, buffer, parser, nothrow);
  if (ec) co_return std::nullopt;
  co_return parser.get().result_int();
}

std::shared_ptr<HttpClient> http_client() {
  return std::make_shared<HttpClient>(asio::make_strand(runtime::global().io()));
}

// ---- what is probed and read ----

Json to_json(const TvDevice& tv) {
  return Json{{"ip", tv.ip}, {"name", tv.name}, {"model", tv.model}, {"hasChannel", tv.has_channel}};
}

std::vector<address_v4> candidate_hosts(std::span<const PrivateNetwork> networks) {
  std::vector<std::uint32_t> hosts;
  for (const auto& n : networks) {
    // The clamp limits the work: on a network wider than SHORTEST_SCAN_PREFIX only the block
    // around the machine's own address is searched.
    const unsigned prefix = std::clamp(n.prefix_length, SHORTEST_SCAN_PREFIX, LONGEST_SCAN_PREFIX);
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
    const std::uint32_t own = n.address.to_uint();
    const std::uint32_t last = (own | ~mask) - 1;
    // With a prefix of 24 and an own host part of 20, this runs from 1 to 254, leaving out the
    // network address 0 and the broadcast address 255. As the last value is one below the
    // broadcast address, the counter cannot wrap round.
    for (std::uint32_t h = (own & mask) + 1; h <= last; ++h) hosts.push_back(h);
  }
  std::sort(hosts.begin(), hosts.end());
  // Overlapping networks give the same address twice. Unique removes only neighbours, so the sort
  // has to come first.
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  // The machine itself is no TV, on whichever of its networks it turns up.
  std::erase_if(hosts, [&](std::uint32_t h) {
    return std::any_of(networks.begin(), networks.end(), [&](const auto& n) { return n.address.to_uint() == h; });
  });
  std::vector<address_v4> out;
  out.reserve(hosts.size());
  for (std::uint32_t h : hosts) out.emplace_back(h);
  return out;
}

// Finds the first opening tag written exactly so, without attributes. Text that is empty after
// trimming counts as missing, which lets a caller fall back to another field.
std::optional<std::string> xml_field(std::string_view body, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = body.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = body.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  const auto text = utf8::trim(body.substr(from, end - from));
  if (text.empty()) return std::nullopt;
  return decode_entities(text);
}

bool has_channel(std::string_view body) {
  // The text is searched, not parsed: from the first matching id to the end of its tag, then to
  // the closing tag. The trimmed name in between must equal CHANNEL_NAME exactly, and later
  // entries are not looked at.
  constexpr std::string_view dev = R"(id="dev")";
  const auto at = body.find(dev);
  if (at == std::string_view::npos) return false;
  const auto gt = body.find('>', at + dev.size());
  if (gt == std::string_view::npos) return false;
  const auto end = body.find("</app>", gt + 1);
  if (end == std::string_view::npos) return false;
  return utf8::trim(body.substr(gt + 1, end - gt - 1)) == CHANNEL_NAME;
}

asio::awaitable<std::optional<TvDevice>> probe(HttpClient& client, address_v4 host) {
  auto info = co_await client.get(host, "/query/device-info");
  if (!info) co_return std::nullopt;
  const std::string body = utf8::lossy(info->body);
  TvDevice tv;
  tv.ip = host.to_string();
  auto name = xml_field(body, "user-device-name");
  if (!name) name = xml_field(body, "friendly-device-name");
  // The address stands in when neither name field has text, so a device always has something to
  // show and sort by.
  tv.name = name ? std::move(*name) : tv.ip;
  tv.model = xml_field(body, "model-name").value_or("");
  auto apps = co_await client.get(host, "/query/apps");
  // A missing app list does not discard the TV; it is returned as one without the channel.
  tv.has_channel = apps && has_channel(utf8::lossy(apps->body));
  co_return tv;
}

namespace {

// From a blocking thread: runs the coroutine `make()` returns on `executor`
// and waits for its result; none when the runtime stops first. `make` (and
// what it holds) lives until the coroutine ends, also after such an early return.
template <class F>
auto wait_on_io(const asio::any_io_executor& executor, F make)
    -> std::optional<typename std::invoke_result_t<F&>::value_type> {
  using T = typename std::invoke_result_t<F&>::value_type;
  // Shared with both callbacks, because the waiting thread may leave before the coroutine ends and
  // writes its result.
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr failure;
  };
  auto slot = std::make_shared<Slot>();
  // After an exception the value is merely a default-constructed one, so it is not stored.
  asio::co_spawn(executor, std::move(make), [slot](std::exception_ptr e, T value) {
    std::lock_guard lock(slot->m);
    if (e)
      slot->failure = e;
    else
      slot->value.emplace(std::move(value));
    slot->done = true;
    slot->cv.notify_all();
  });
  // If the stop was already requested, this callback runs at once on this thread. It must
  // therefore be set up before the lock below is taken, or it would block on its own mutex.
  std::stop_callback on_stop(runtime::global().stop_token(), [slot] {
    std::lock_guard lock(slot->m);
    slot->done = true;
    slot->cv.notify_all();
  });
  // Declared after the callback so that it is released first: the callback's destructor waits for
  // a running call, which may itself need this mutex.
  std::unique_lock lock(slot->m);
  slot->cv.wait(lock, [&] { return slot->done; });
  if (slot->failure) std::rethrow_exception(slot->failure);
  return std::move(slot->value);
}

}  // namespace

// Blocks the calling thread, so it must not run on the client's strand, whose work it waits for. A
// runtime that stops first gives an empty list.
std::vector<TvDevice> find(const std::shared_ptr<HttpClient>& client, std::vector<address_v4> candidates) {
  if (candidates.empty()) return {};
  return wait_on_io(client->executor(), [client, candidates = std::move(candidates)]() mutable {
           return scan_all(client, std::move(candidates));
         })
      .value_or(std::vector<TvDevice>{});
}

// ---- the launch ----

Launch launch_outcome(std::optional<unsigned> status) {
  // No status covers a failed connection as well as a reply that broke off or came too late.
  if (!status) return Launch::Unreachable;
  if (*status >= 200 && *status <= 299) return Launch::Ok;
  if (*status == 403) return Launch::ControlOff;
  if (*status == 404) return Launch::NoChannel;
  return Launch::Failed;
}

std::string launch_target(std::string_view host_address, std::uint16_t port, std::string_view token,
                          std::string_view host_id, std::string_view host_name) {
  std::string t = "/launch/dev?host=";
  // The address and port go in unencoded, so the address must be plain dotted text. The other
  // values are encoded, since an ampersand in a name would otherwise start a new parameter.
  t += host_address;
  t += "&port=";
  t += std::to_string(port);
  t += "&token=";
  t += query::percent_encode(token);
  t += "&id=";
  t += query::percent_encode(host_id);
  t += "&name=";
  t += query::percent_encode(host_name);
  return t;
}

std::string device_name(std::string_view name) {
  const std::string_view trimmed = utf8::trim(name);
  std::size_t bytes = 0;
  // The limit counts decoded characters while the cut is made in bytes, so no character is split:
  // an é in UTF-8 adds one to the count and two to the bytes.
  for (std::size_t chars = 0; chars < MAX_NAME_CHARS && bytes < trimmed.size(); ++chars)
    bytes += utf8::decode(trimmed.substr(bytes)).len;
  return utf8::lossy(trimmed.substr(0, bytes));
}

}  // namespace qm::remote::tvs

namespace qm::remote {

namespace {

using tvs::Launch;

std::string_view launch_code(Launch outcome) {
  switch (outcome) {
    case Launch::Ok:
      // Success has no code of its own; the caller deals with it before asking for one.
      break;
    case Launch::Unreachable:
      return "tv_unreachable";
    case Launch::ControlOff:
      return "tv_control_off";
    case Launch::NoChannel:
      return "tv_no_channel";
    case Launch::Failed:
      return "tv_launch_failed";
  }
  return "tv_launch_failed";
}

commands::Outcome fail(std::string_view code) { return std::unexpected(std::string(code)); }

bool same_network(const PrivateNetwork& network, boost::asio::ip::address_v4 address) {
  const unsigned prefix = std::min(network.prefix_length, 32u);
  // A prefix of 0 matches everything and is handled apart, because shifting a 32-bit value by 32
  // is undefined. A prefix of 24 compares the first three octets.
  if (prefix == 0) return true;
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefix);
  return (network.address.to_uint() & mask) == (address.to_uint() & mask);
}

// Deletes a paired device (errors dropped); its sessions hear of it after the row is gone.
void forget_device(Remote& remote, db::Db& db, const std::string& id) {
  (void)db::delete_remote_device(db, id);
  (void)remote.device_events.send(id);
}

}  // namespace

commands::Outcome remote_tvs_find(commands::Call&) {
  auto client = tvs::http_client();
  auto candidates = tvs::candidate_hosts(tvs::private_ipv4_networks());
  Json out = Json::array();
  for (const auto& tv : tvs::find(client, std::move(candidates))) out.push_back(tvs::to_json(tv));
  return out;
}

commands::Outcome remote_tv_send(commands::Call& call) {
  QM_TRY(remote, call.state<Remote>("remote"));
  QM_TRY(ip, call.text("ip"));
  QM_TRY(name, call.text("name"));

  std::uint16_t port = 0;
  std::string host_id;
  std::string host_name;
  {
    // The slot is held only while three values are copied. Keeping it during the launch would make
    // a stop of the server wait for a slow TV.
    auto slot = remote->running.lock();
    if (!slot->has_value()) return fail("remote_off");
    port = (*slot)->port;
    host_id = (*slot)->host_id;
    host_name = (*slot)->name;
  }

  boost::system::error_code ec;
  const auto tv = boost::asio::ip::make_address_v4(ip, ec);
  // An embedded zero byte is refused separately, since a parser that reads a C string would stop
  // there and judge only the front part.
  if (ec || ip.find('\0') != std::string::npos) return fail("tv_bad_address");
  std::optional<boost::asio::ip::address_v4> host;
  for (const auto& n : tvs::private_ipv4_networks()) {
    if (same_network(n, tv)) {
      // The machine's own address on the TV's network is the one the TV is told to call; the first
      // matching network wins.
      host = n.address;
      break;
    }
  }
  if (!host) return fail("tv_other_network");

  // Shortened before the comparison below, because stored names went through the same cut and a
  // longer one would not match.
  const std::string device = tvs::device_name(name);
  QM_TRY(db, call.state<db::Db>("db"));
  auto devices = db::list_remote_devices(*db);
  if (!devices) return fail("db_error");
  // The TV sent again replaces its earlier registration and token.
  for (const auto& d : *devices)
    if (d.platform == tvs::PLATFORM && d.name == device) forget_device(*remote, *db, d.id);

  // The token lives only here and in the launch request; the store keeps its hash.
  const std::string token = pairing::random_hex(32);
  const RemoteDevice row{uuid::v4(), device, std::string(tvs::PLATFORM), clock::unix_now_secs(), std::nullopt};
  // The row is stored before the launch, because the channel may connect with the token before the
  // post has returned.
  if (!db::insert_remote_device(*db, row, sha256_hex(token))) return fail("db_error");

  auto client = tvs::http_client();
  auto target = tvs::launch_target(host->to_string(), port, token, host_id, host_name);
  // The coroutine's function holds its own client and target, as it can outlive this call when the
  // runtime stops. That early end and a missing reply both become an empty status here.
  const auto status = tvs::wait_on_io(client->executor(), [client, tv, target = std::move(target)] {
                        return client->post(tv, target);
                      }).value_or(std::nullopt);
  const Launch outcome = tvs::launch_outcome(status);
  if (outcome == Launch::Ok) return Json(nullptr);
  forget_device(*remote, *db, row.id);
  return fail(launch_code(outcome));
}

}  // namespace qm::remote
