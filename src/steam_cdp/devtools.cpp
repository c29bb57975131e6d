#include "steam_cdp/devtools.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>
#include <random>
#include <vector>

#include "core/ascii.hpp"
#include "core/endpoints.hpp"
#include "settings/settings.hpp"

namespace qm::steam_cdp {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto nothrow = net::as_tuple(net::use_awaitable);

// Where one connection goes: the loopback addresses to try in order, the
// Host header and the request target.
struct Loopback {
  std::vector<tcp::endpoint> endpoints;
  std::string host;  // "127.0.0.1:8080", as the URL names it
  std::string target;
  std::uint16_t port = 0;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A URL's path or query characters: unreserved, percent-encoded, sub-delims,
// ":", "@" and "/" (and "?" in a query).
bool is_path_text(std::string_view s, bool query) {
  static constexpr std::string_view OTHERS = "-._~!$&'()*+,;=:@/";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    if (OTHERS.find(c) != std::string_view::npos || (query && c == '?')) continue;
    if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The loopback addresses a URL's host text names: the IPv4 loopback address
// 127.0.0.1, the IPv6 one in brackets ([::1] or another spelling of it), or
// the name localhost in any case (both addresses).
std::optional<std::vector<tcp::endpoint>> loopback_endpoints(std::string_view host, std::uint16_t port) {
  if (host == "127.0.0.1") return std::vector{tcp::endpoint(net::ip::address_v4::loopback(), port)};
  if (ascii::iequals(host, "localhost"))
    return std::vector{tcp::endpoint(net::ip::address_v4::loopback(), port),
                       tcp::endpoint(net::ip::address_v6::loopback(), port)};
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return std::nullopt;
  const std::string inner(host.substr(1, host.size() - 2));
  if (inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return std::nullopt;  // no zone, no future forms
  beast::error_code ec;
  const auto v6 = net::ip::make_address_v6(inner, ec);
  if (ec || !v6.is_loopback()) return std::nullopt;
  return std::vector{tcp::endpoint(net::ip::address_v6::loopback(), port)};
}

// A URL "<scheme>://<host>:<port><path>[?<query>]" on a loopback host, read
// by the URL grammar: the port explicit, decimal and from 1 to 65535 (equal
// to `want_port` when given), the path empty or starting with "/", no user
// information and no fragment. Anything else is refused.
std::optional<Loopback> parse_loopback(std::string_view text, std::string_view scheme,
                                       std::optional<std::uint16_t> want_port) {
  if (text.size() > 2048) return std::nullopt;
  if (text.size() < scheme.size() + 3 || !ascii::iequals(text.substr(0, scheme.size()), scheme) ||
      text.substr(scheme.size(), 3) != "://")
    return std::nullopt;
  const std::string_view rest = text.substr(scheme.size() + 3);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  // The port follows the ":" that ends the host (an IPv6 host holds colons
  // of its own inside its brackets), and nothing but its digits follows.
  const std::size_t host_end = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  if (host_end == std::string_view::npos) return std::nullopt;
  const std::size_t colon = authority.starts_with('[') ? host_end + 1 : host_end;
  if (colon >= authority.size() || authority[colon] != ':') return std::nullopt;
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port_text = authority.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint32_t port = 0;
  for (char c : port_text) port = port * 10 + static_cast<std::uint32_t>(c - '0');
  if (port == 0 || port > 65535) return std::nullopt;
  if (want_port && port != *want_port) return std::nullopt;

  std::string_view query;
  bool has_query = false;
  if (const auto q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
    has_query = true;
  }
  if (path.find('#') != std::string_view::npos || query.find('#') != std::string_view::npos) return std::nullopt;
  if (!path.empty() && path.front() != '/') return std::nullopt;
  if (!is_path_text(path, false) || !is_path_text(query, true)) return std::nullopt;

  auto eps = loopback_endpoints(host, static_cast<std::uint16_t>(port));
  if (!eps) return std::nullopt;
  Loopback out;
  out.endpoints = std::move(*eps);
  out.port = static_cast<std::uint16_t>(port);
  out.host = std::string(authority);
  out.target = path.empty() ? "/" : std::string(path);
  if (has_query) out.target += "?" + std::string(query);
  return out;
}

// Runs `work` on a context of its own until it has finished or the deadline
// has come, whichever is first: at the deadline the work is abandoned and its
// connection dropped with the context. (Every stream operation is bounded by
// the stream's expiry too, but a WebSocket's closing handshake waits on the
// bare socket, beyond the stream's timer.)
template <class T>
std::optional<T> run_bounded(net::awaitable<T> (*work)(Loopback, std::string, Clock::time_point), Loopback where,
                             std::string payload, Clock::time_point deadline) {
  net::io_context ioc(1);
  std::optional<T> out;
  net::co_spawn(ioc, work(std::move(where), std::move(payload), deadline),
                [&out](std::exception_ptr e, T value) {
                  if (!e) out = std::move(value);
                });
  ioc.run_until(deadline);
  return out;
}

net::awaitable<std::optional<std::string>> fetch_target_list(Loopback where, std::string, Clock::time_point deadline) {
  beast::tcp_stream stream(co_await net::this_coro::executor);
  stream.expires_at(deadline);
  auto [cec, ep] = co_await stream.async_connect(where.endpoints, nothrow);
  if (cec) co_return std::nullopt;

  http::request<http::empty_body> req{http::verb::get, where.target, 11};
  req.set(http::field::host, where.host);
  auto [wec, wn] = co_await http::async_write(stream, req, nothrow);
  if (wec) co_return std::nullopt;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(MAX_TARGET_LIST_BYTES);
  auto [rec, rn] = co_await http::async_read(stream, buffer, parser, nothrow);
  if (rec) co_return std::nullopt;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return std::move(parser.get().body());
}

// A masked close frame with the status 1000 (normal closure). Written
// straight onto the connection: the exchange does not wait for the peer's
// answering close, which the stream's own close would.
std::array<unsigned char, 8> close_frame() {
  std::random_device rd;
  const std::uint32_t key = rd();
  std::array<unsigned char, 8> f{0x88, 0x82};
  for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<unsigned char>(key >> (8 * i));
  const unsigned char code[2] = {0x03, 0xE8};
  f[6] = code[0] ^ f[2];
  f[7] = code[1] ^ f[3];
  return f;
}

bool is_reply(const Json& message) {
  if (!message.is_object()) return false;
  auto it = message.find("id");
  return it != message.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

using Exchange = std::expected<Json, SteamCdpError>;

net::awaitable<Exchange> exchange(Loopback where, std::string request, Clock::time_point deadline) {
  const auto not_connected = std::unexpected(SteamCdpError{SteamCdpError::Kind::NotConnected});
  websocket::stream<beast::tcp_stream, false> ws(co_await net::this_coro::executor);
  beast::get_lowest_layer(ws).expires_at(deadline);
  auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(where.endpoints, nothrow);
  if (cec) co_return not_connected;
  ws.read_message_max(MAX_MESSAGE_BYTES);
  auto [hec] = co_await ws.async_handshake(where.host, where.target, nothrow);
  if (hec) co_return not_connected;
  // A close frame from the page ends the exchange at once: the connection is
  // dropped instead of answered and waited on.
  ws.control_callback([&ws](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) return;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  });

  ws.text(true);
  auto [sec, sn] = co_await ws.async_write(net::buffer(request), nothrow);
  if (sec) co_return not_connected;

  Json reply;
  for (;;) {
    beast::flat_buffer buffer;
    auto [rec, rn] = co_await ws.async_read(buffer, nothrow);
    if (rec) co_return not_connected;
    if (!ws.got_text()) continue;
    auto message = parse_bounded(beast::buffers_to_string(buffer.data()));
    if (!message) co_return std::unexpected(SteamCdpError{SteamCdpError::Kind::Script});
    if (!is_reply(*message)) continue;
    reply = std::move(*message);
    break;
  }

  const auto frame = close_frame();
  auto [fec, fn] = co_await net::async_write(beast::get_lowest_layer(ws), net::buffer(frame), nothrow);
  (void)fec;
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);

  const Json* result = reply.contains("result") ? &reply["result"] : nullptr;
  if (result && result->is_object()) {
    auto ex = result->find("exceptionDetails");
    if (ex != result->end() && !ex->is_null()) co_return std::unexpected(SteamCdpError{SteamCdpError::Kind::Script});
    auto inner = result->find("result");
    if (inner != result->end() && inner->is_object()) {
      auto value = inner->find("value");
      if (value != inner->end()) co_return std::move(*value);
    }
  }
  co_return Json(nullptr);
}

}  // namespace

std::optional<Json> parse_bounded(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) return std::nullopt;
  // Nesting is counted before parsing, outside strings.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) return std::nullopt;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return parse_json(text);
}

std::optional<std::string> pick_debugger_url(std::string_view body) {
  auto doc = parse_bounded(body, MAX_TARGET_LIST_BYTES);
  if (!doc || !doc->is_array()) return std::nullopt;
  for (const auto& target : *doc) {
    if (!target.is_object()) continue;
    auto title = target.find("title");
    if (title == target.end() || !title->is_string() || title->get_ref<const std::string&>() != TARGET_TITLE) continue;
    auto url = target.find("webSocketDebuggerUrl");
    if (url == target.end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
  }
  return std::nullopt;
}

bool is_allowed_debugger_url(std::string_view url, std::uint16_t port) {
  return parse_loopback(url, "ws", port).has_value();
}

std::optional<std::string> debugger_url(const Limits& limits) {
  const auto deadline = Clock::now() + limits.target_list;
  auto base = parse_loopback(endpoints::current().steam_devtools, "http", std::nullopt);
  if (!base) return std::nullopt;
  base->target = (base->target == "/" ? std::string() : base->target) + "/json";
  const std::uint16_t port = base->port;
  std::optional<std::optional<std::string>> body;
  try {
    body = run_bounded(&fetch_target_list, std::move(*base), {}, deadline);
  } catch (...) {
    return std::nullopt;  // the socket layer failed to set up (out of descriptors, memory)
  }
  if (!body || !*body) return std::nullopt;
  auto url = pick_debugger_url(**body);
  if (!url || !is_allowed_debugger_url(*url, port)) return std::nullopt;
  return url;
}

std::expected<Json, SteamCdpError> runtime_evaluate(std::string_view url, std::string_view expression,
                                                    Clock::time_point deadline) {
  const SteamCdpError not_connected{SteamCdpError::Kind::NotConnected};
  auto where = parse_loopback(url, "ws", std::nullopt);
  if (!where) return std::unexpected(not_connected);
  std::optional<Exchange> out;
  try {
    out = run_bounded(&exchange, std::move(*where), evaluate_request(expression), deadline);
  } catch (...) {
    return std::unexpected(not_connected);
  }
  if (!out) return std::unexpected(not_connected);
  return std::move(*out);
}

std::expected<Json, SteamCdpError> evaluate(std::string_view expression, const Limits& limits) {
  auto url = debugger_url(limits);
  if (!url) return std::unexpected(SteamCdpError{SteamCdpError::Kind::NotConnected});
  return runtime_evaluate(*url, expression, Clock::now() + limits.exchange);
}

std::string evaluate_request(std::string_view expression) {
  Json params = Json::object();
  params["awaitPromise"] = true;
  params["expression"] = std::string(expression);
  params["returnByValue"] = true;
  Json request = Json::object();
  request["id"] = 1;
  request["method"] = "Runtime.evaluate";
  request["params"] = std::move(params);
  return dump_json(request);
}

// Runs in the client's page. Steps: the store cached by an earlier call; no
// script bundle, no store; otherwise a chunk pushed onto the bundle's
// chunk list hands over the module loader, and every module's exports (and
// each of their members) are tried against the store test; the first match
// is cached on the page and returned.
const std::string_view FIND_DOWNLOADS_STORE =
    "(() => { const w = window; "
    "if (w.__quillmarshDownloads) return w.__quillmarshDownloads; "
    "const chunks = w.webpackChunksteamui; "
    "if (!chunks) return null; "
    "let load; "
    "chunks.push([[Symbol('quillmarsh')], {}, (r) => { load = r; }]); "
    "const isStore = (v) => !!v && typeof v === 'object' && 'm_DownloadItems' in v && "
    "'ScheduledTransfers' in v && typeof v.RegisterForDownloadItemsUpdate === 'function'; "
    "for (const id of Object.keys(load.m)) { "
    "let e; "
    "try { e = load(id); } catch (_) { continue; } "
    "if (!e || typeof e !== 'object') continue; "
    "if (isStore(e)) { w.__quillmarshDownloads = e; return e; } "
    "for (const k of Object.keys(e)) { "
    "try { const v = e[k]; if (isStore(v)) { w.__quillmarshDownloads = v; return v; } } catch (_) {} "
    "} } "
    "return null; })()";

std::string store_expression(std::string_view body) {
  std::string out;
  out.reserve(FIND_DOWNLOADS_STORE.size() + body.size() + 160);
  out += "(() => { const store = ";
  out += FIND_DOWNLOADS_STORE;
  out += "; if (!store) return { missing: true }; const clientId = store.CurrentViewingRemoteClientID ?? '0'; ";
  out += body;
  out += " })()";
  return out;
}

std::expected<Json, SteamCdpError> reject_missing_store(Json value) {
  if (value.is_object()) {
    auto it = value.find("missing");
    if (it != value.end() && it->is_boolean() && it->get<bool>())
      return std::unexpected(SteamCdpError{SteamCdpError::Kind::StoreMissing});
  }
  return value;
}

Status<SteamCdpError> require_direct_updates(db::Db& db) {
  auto on = settings::read_bool(db, "steam_direct_updates", false);
  if (!on || !*on) return std::unexpected(SteamCdpError{SteamCdpError::Kind::DirectOff});
  return {};
}

}  // namespace qm::steam_cdp
