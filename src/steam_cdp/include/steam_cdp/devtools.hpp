#pragma once
// The one road into the Steam client's user interface: its embedded browser's
// debugging endpoint on this machine. A call fetches the target list
// ("/json"), picks the page titled "SharedJSContext", opens a WebSocket to
// that page's debugger URL and runs one `Runtime.evaluate`. Nothing is kept
// between calls: each evaluation has its own request and its own connection.
//
// Only loopback is ever spoken to: the target list's base comes from the
// endpoints record and must be a loopback http URL, and the debugger URL that
// the list names is used only when it is a ws:// URL on 127.0.0.1, localhost
// or [::1] with the target list's port. Only the fixed scripts of this module
// and decimal app ids are ever put into an expression, and the expression
// travels as a JSON string.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "db/db.hpp"
#include "steam_cdp/error.hpp"

namespace qm::steam_cdp {

// Time limits of one evaluation.
struct Limits {
  // The whole target-list request, body included.
  std::chrono::milliseconds target_list{5000};
  // From the moment the debugger URL is known until the reply has arrived
  // and the close message is sent.
  std::chrono::milliseconds exchange{5000};
};

inline constexpr std::string_view TARGET_TITLE = "SharedJSContext";

// Largest target-list body and WebSocket message read; larger ones count as
// a failed read.
inline constexpr std::size_t MAX_TARGET_LIST_BYTES = 1u << 20;
inline constexpr std::size_t MAX_MESSAGE_BYTES = 8u << 20;
// Deepest JSON nesting accepted from the endpoint.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Parses JSON text from the endpoint: none when it is malformed, longer than
// `max_bytes` or nested deeper than MAX_JSON_DEPTH.
std::optional<Json> parse_bounded(std::string_view text, std::size_t max_bytes = MAX_MESSAGE_BYTES);

// The debugger URL of the first target titled exactly "SharedJSContext" in a
// target-list body: none when the body is not a JSON array, when no object
// carries that title, or when the first that does has no text
// "webSocketDebuggerUrl" (later entries are then not looked at).
std::optional<std::string> pick_debugger_url(std::string_view target_list_body);

// True when `url` is a ws:// URL on 127.0.0.1, localhost or [::1] with the
// port `port` given explicitly, without user information or fragment.
bool is_allowed_debugger_url(std::string_view url, std::uint16_t port);

// The debugger URL of the "SharedJSContext" page, when the endpoint answers
// with one that `is_allowed_debugger_url` accepts for the target list's port.
// Every failure (endpoint base not loopback, connection refused, time limit,
// body not a JSON array, no such target, a foreign URL) gives none.
std::optional<std::string> debugger_url(const Limits& limits = {});

// One `Runtime.evaluate` of `expression` over a fresh WebSocket to `url`,
// all of it (handshake, request, reply, close) before `deadline`. The value
// of the reply's "result"."result"."value", null when any level is missing.
// NotConnected when the URL is refused, the connection fails or ends, or the
// deadline passes; Script when a text message is not JSON or the reply
// carries "exceptionDetails".
std::expected<Json, SteamCdpError> runtime_evaluate(std::string_view url, std::string_view expression,
                                                    std::chrono::steady_clock::time_point deadline);

// `debugger_url`, then `runtime_evaluate` under the exchange limit. None
// from the lookup is NotConnected.
std::expected<Json, SteamCdpError> evaluate(std::string_view expression, const Limits& limits = {});

// The compact JSON text of the one request sent (members in the order
// "id", "method", "params"; the params "awaitPromise", "expression",
// "returnByValue").
std::string evaluate_request(std::string_view expression);

// Finds the Steam interface's downloads store in the client's page and
// caches it on `window.__quillmarshDownloads`; evaluates to the store or null.
extern const std::string_view FIND_DOWNLOADS_STORE;

// The expression that runs `body` with `store` (the downloads store) and
// `clientId` (its CurrentViewingRemoteClientID, or '0') in scope; its value
// is `{ missing: true }` when no store is found.
std::string store_expression(std::string_view body);

// The value unchanged, or StoreMissing when it is an object whose "missing"
// is exactly true.
std::expected<Json, SteamCdpError> reject_missing_store(Json value);

// Success when the setting "steam_direct_updates" reads "1"; DirectOff when
// it is off, absent, any other text, or cannot be read.
Status<SteamCdpError> require_direct_updates(db::Db& db);

}  // namespace qm::steam_cdp
