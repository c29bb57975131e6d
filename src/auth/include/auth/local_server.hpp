#pragma once
// The one-shot loopback listener that receives Steam's OpenID callback.
//
// `auth_sign_in_start` binds 127.0.0.1 (any free port) and starts
// `serve_callback` on it. The task serves the first connection only: it reads
// the request once (at most 8192 bytes, for at most READ_TIMEOUT), checks and
// verifies the assertion, reads the player's profile, replaces the signed-in
// user, answers the browser with a small page and tells the page through
// "auth://signed-in" or "auth://error". Without a connection within
// ACCEPT_DEADLINE it reports "auth_timeout". Either way the port is freed.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/handle.hpp"
#include "auth/error.hpp"
#include "auth/user.hpp"

namespace qm::auth::local_server {

inline constexpr std::chrono::seconds ACCEPT_DEADLINE{300};
inline constexpr std::chrono::seconds READ_TIMEOUT{15};
inline constexpr std::size_t MAX_REQUEST_BYTES = 8192;

struct Timing {
  std::chrono::steady_clock::duration accept_deadline = ACCEPT_DEADLINE;
  std::chrono::steady_clock::duration read_timeout = READ_TIMEOUT;
};

// The pages the browser gets back (UTF-8, lines joined by LF).
extern const std::string_view SUCCESS_PAGE;
extern const std::string_view FAILURE_PAGE;

// The whole answer: the status line and headers, then the page.
std::string answer_head(std::string_view page);

// A bound listener and its port.
struct Listener {
  boost::asio::ip::tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

// Binds a listener on 127.0.0.1 port 0 on the task runtime's context. The
// error is the system's error text.
std::expected<Listener, std::string> open_listener();

// Steps after the request was read: parse, check, verify with Steam, read
// the profile and the visibility, write the user. Blocks on the network.
std::expected<db::User, AuthError> complete_sign_in(std::string_view request_text, std::uint16_t port, AppHandle& app);

// Starts the callback task on the I/O pool of the task runtime; its blocking
// steps (`complete_sign_in`) run on the blocking pool. `app` must outlive the task.
void serve_callback(boost::asio::ip::tcp::acceptor listener, std::uint16_t port, AppHandle& app, Timing timing = {});

}  // namespace qm::auth::local_server

namespace qm::auth {

// Opens a listener, starts its callback task and gives the Steam login URL;
// the error is "listener_error: " and the system's error text. Records nothing.
std::expected<std::string, std::string> start_sign_in(AppHandle& app, local_server::Timing timing = {});

}  // namespace qm::auth
