/*
 * Carries one sign-in attempt from the login link to the stored user. The acceptor moves from
 * `open_listener` through `serve_callback` into the coroutine `serve`, while the port number
 * travels beside it, because the login URL and the check of the returned assertion must name the
 * same port. `serve` does the socket work on the I/O context and hands the request text to
 * `complete_sign_in`, which blocks and so runs on the blocking pool. That function is a chain in
 * which the first failed step ends the attempt, and the database write comes last, so an earlier
 * failure leaves the stored user as it was.
 */
#include "auth/local_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <memory>

#include "auth/api_key.hpp"
#include "auth/openid.hpp"
#include "auth/user.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "db/state.hpp"
#include "steam_api/player.hpp"

namespace qm::auth::local_server {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completions yield a tuple that starts with the error code instead of throwing. The `||` below
// waits for the first operation that ends without an exception, so with this token a failed accept
// or read also ends the wait at once rather than leaving it to the timer.
constexpr auto nothrow_awaitable = asio::as_tuple(asio::use_awaitable);

// The three arguments are pasted between string literals by the compiler, so they must be literals
// themselves, and any HTML in them goes out as written.
#define QM_PAGE(TITLE, HEADING, LINE)                                                                              \
  "<!doctype html>\n"                                                                                              \
  "<html lang=\"en\">\n"                                                                                           \
  "<head>\n"                                                                                                       \
  "<meta charset=\"utf-8\">\n"                                                                                     \
  "<title>" TITLE " \u2014 Quillmarsh</title>\n"                                                                  \
  "<style>\n"                                                                                                      \
  "  html,body{height:100%;margin:0}\n"                                                                            \
  "  body{font-family:system-ui,-apple-system,\"Segoe UI\",sans-serif;background:linear-gradient(#0ea5e9,#0c4a6e);" \
  "color:#fff;display:flex;align-items:center;justify-content:center;text-align:center;padding:2rem}\n"            \
  "  h1{font-size:2rem;margin:0 0 0.5rem}\n"                                                                       \
  "  p{opacity:0.85}\n"                                                                                            \
  "</style>\n"                                                                                                     \
  "</head>\n"                                                                                                      \
  "<body>\n"                                                                                                       \
  "<div>\n"                                                                                                        \
  "  <h1>" HEADING "</h1>\n"                                                                                       \
  "  <p>" LINE "</p>\n"                                                                                            \
  "</div>\n"                                                                                                       \
  "</body>\n"                                                                                                      \
  "</html>"

// An array, not a pointer: the view of the page further down takes its length from `sizeof`.
constexpr char SUCCESS[] = QM_PAGE("Signed in", "You&rsquo;re signed in.", "You can close this tab and return to Quillmarsh.");
constexpr char FAILURE[] =
    QM_PAGE("Sign-in failed", "Sign-in didn&rsquo;t complete.", "You can close this tab and try again in Quillmarsh.");
#undef QM_PAGE

// Accepts the blank line with CRLF or bare LF line ends. The whole of the received bytes is
// searched each time, so a blank line split between two reads is still found.
bool header_complete(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos || received.find("\n\n") != std::string_view::npos;
}

AuthError db_not_managed() { return AuthError::database(db::DbError::sqlite("the database is not managed")); }

// The coroutine owns the acceptor by value, and the socket too once a connection is there, so each
// return also closes what is still open. `app` is only borrowed and is used up to the last event.
asio::awaitable<void> serve(tcp::acceptor acceptor, std::uint16_t port, AppHandle* app, Timing timing) {
  auto executor = co_await asio::this_coro::executor;
  // One timer serves both phases: it starts with the accept deadline and is set anew before the
  // request is read.
  asio::steady_timer timer(executor, timing.accept_deadline);

  // The first connection, until the deadline.
  auto first = co_await (acceptor.async_accept(nothrow_awaitable) || timer.async_wait(nothrow_awaitable));
  // Index 0 is the accept and index 1 the timer, in the order of the operands; the operation that
  // lost has been cancelled by then.
  if (first.index() == 1) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    app->emit("auth://error", Json("auth_timeout"));
    co_return;
  }
  // The tuple is moved out because a socket cannot be copied.
  auto [accept_error, socket] = std::get<0>(std::move(first));
  boost::system::error_code ignored;
  acceptor.close(ignored);  // only this connection is served; the port is free again
  if (accept_error) {
    app->emit("auth://error", Json("accept_error: " + accept_error.message()));
    co_return;
  }

  // The request up to the end of its header block, bounded in size and
  // time (a browser may send it in several segments); a read that fails or
  // runs out of time ends the attempt quietly. A peer that closes after a
  // part is answered on that part.
  std::array<char, MAX_REQUEST_BYTES> buffer{};
  std::size_t n = 0;
  // Set once before the loop, so the limit covers the whole request and not each segment. With 15
  // seconds, a browser that sends parts at 0, 10 and 20 seconds is cut off at 15.
  timer.expires_after(timing.read_timeout);
  // A full buffer ends the loop too, and the text is then used as far as it goes. Inside the loop
  // `n` is below the buffer size, so the read is never asked for zero bytes.
  while (n < buffer.size() && !header_complete(std::string_view(buffer.data(), n))) {
    auto read = co_await (socket.async_read_some(asio::buffer(buffer.data() + n, buffer.size() - n), nothrow_awaitable) ||
                          timer.async_wait(nothrow_awaitable));
    if (read.index() == 1) co_return;
    auto [read_error, got] = std::get<0>(read);
    n += got;
    if (read_error == asio::error::eof && n > 0) break;
    if (read_error) co_return;
  }
  // `text::words` needs valid UTF-8, which the raw bytes may not be. The string lives in the
  // coroutine frame, so the job below may hold it by reference while this coroutine is suspended.
  const std::string request_text = utf8::lossy(std::string_view(buffer.data(), n));

  // 3-13 block on the network and the database: they run on the blocking
  // pool while this coroutine waits without holding an I/O thread.
  auto outcome = co_await runtime::on_blocking_pool(
      runtime::global(), [&] { return complete_sign_in(request_text, port, *app); });

  // The answer; write failures are of no consequence.
  const std::string_view page = outcome ? SUCCESS_PAGE : FAILURE_PAGE;
  // Kept in a named variable because `asio::buffer` does not copy: the bytes must stay in place
  // until the write has ended.
  const std::string head = answer_head(page);
  co_await asio::async_write(socket, asio::buffer(head), nothrow_awaitable);
  co_await asio::async_write(socket, asio::buffer(page.data(), page.size()), nothrow_awaitable);
  // Ends the sending side after the data already written, so the browser sees the end of the
  // answer.
  socket.shutdown(tcp::socket::shutdown_send, ignored);

  // Tell the page how the sign-in ended.
  if (outcome)
    app->emit("auth://signed-in", write_user_json(*outcome));
  else
    app->emit("auth://error", Json(std::string(error_code(outcome.error()))));
  socket.close(ignored);
}

}  // namespace

// `sizeof` counts the closing NUL, which is no part of the page and must not enter the
// Content-Length.
const std::string_view SUCCESS_PAGE{SUCCESS, sizeof(SUCCESS) - 1};
const std::string_view FAILURE_PAGE{FAILURE, sizeof(FAILURE) - 1};

// The status is 200 for the failure page as well; the outcome shows only in the page text. The
// length is in bytes, not characters: the dash in the title alone takes three in UTF-8.
std::string answer_head(std::string_view page) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      page.size());
}

// Each step runs only while `ec` is clear, so the text returned belongs to the first step that
// failed.
std::expected<Listener, std::string> open_listener() {
  boost::system::error_code ec;
  tcp::acceptor acceptor(runtime::global().io());
  const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  // `where` still holds port 0, the request for any free port; the number the system chose has to
  // be read back from the bound socket.
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  return Listener{std::move(acceptor), local.port()};
}

// The order matters: the local checks run before anything goes over the network, and the nonce is
// recorded only after Steam's confirmation, so an unconfirmed assertion leaves no trace. A failure
// after that point, such as a missing API key, has used up the nonce, and the player needs a new
// sign-in rather than a reload of the callback.
std::expected<db::User, AuthError> complete_sign_in(std::string_view request_text, std::uint16_t port, AppHandle& app) {
  auto openid_fail = [](OpenIdError e) { return std::unexpected(AuthError::openid(std::move(e))); };

  auto params = openid::callback_params(openid::request_target(request_text), port);
  if (!params) return openid_fail(params.error());
  // Success here guarantees a non-empty "openid.response_nonce" in the map, which the `at` call
  // below relies on.
  auto steam_id = openid::check_assertion(*params, port);
  if (!steam_id) return openid_fail(steam_id.error());
  if (auto verified = openid::verify_with_steam(*params); !verified) return openid_fail(verified.error());
  // Two copies of one assertion may both have been verified: only one signs in.
  if (!openid::accept_nonce(params->at("openid.response_nonce"))) return openid_fail(OpenIdError::invalid_callback());

  auto key = require_api_key();
  if (!key) return std::unexpected(key.error());

  auto players = steam_api::get_player_summaries(*key, {*steam_id});
  if (!players) return std::unexpected(AuthError::steam_api(players.error()));
  // Must come before `front()`, which is undefined on an empty list.
  if (players->empty()) return std::unexpected(AuthError::no_player(*steam_id));
  const steam_api::PlayerSummary& player = players->front();

  // Only a definite "no game count" marks the details private; a failed probe does not.
  auto visible = steam_api::game_details_visible(*key, *steam_id);
  // A probe that failed or found the count gives false; only a probe that succeeded with the
  // answer false gives true.
  const bool details_private = visible.has_value() && !*visible;

  // `created_at` is the time of this sign-in in seconds; it is not carried over from an earlier
  // row.
  db::User user{player.steamid, player.personaname, player.avatarfull, details_private, clock::unix_now_secs()};
  auto database = db::try_state(app);
  if (!database) return std::unexpected(db_not_managed());
  if (auto stored = db::replace_user(*database, user); !stored) return std::unexpected(stored.error());
  return user;
}

void serve_callback(tcp::acceptor listener, std::uint16_t port, AppHandle& app, Timing timing) {
  // The strand runs the coroutine's handlers one at a time, whatever number of threads serve the
  // I/O context. This matters because a read or accept and the timer are pending together.
  auto strand = asio::make_strand(runtime::global().io());
  asio::co_spawn(strand, serve(std::move(listener), port, &app, timing), [](std::exception_ptr e) {
    if (e) runtime::report_failure("auth", "sign-in callback: " + runtime::describe(e));
  });
}

}  // namespace qm::auth::local_server

namespace qm::auth {

// The socket is already listening when the URL is returned, so a browser that connects before the
// coroutine has run waits in the system's queue instead of being refused.
std::expected<std::string, std::string> start_sign_in(AppHandle& app, local_server::Timing timing) {
  auto listener = local_server::open_listener();
  if (!listener) return std::unexpected("listener_error: " + listener.error());
  const std::uint16_t port = listener->port;
  local_server::serve_callback(std::move(listener->acceptor), port, app, timing);
  return openid::login_url(port);
}

}  // namespace qm::auth
