/*
 * Builds the address that sends the player to Steam and decides whether what comes back proves a
 * sign-in. A request passes through `request_target`, `callback_params` and `check_assertion`,
 * which work on the text alone, and then `verify_with_steam`, which blocks on the network.
 * `accept_nonce` must come last, once Steam has confirmed. The nonces are the only state kept here
 * between calls, shared by all threads under one mutex.
 */
#include "auth/openid.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include "auth/text.hpp"
#include "core/endpoints.hpp"
#include "core/query.hpp"
#include "core/utf8.hpp"
#include "steam_api/http_client.hpp"

namespace qm::auth::openid {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Percent-encodes what a browser-grade URL parser would accept but a strict
// RFC 3986 parser refuses (bytes outside ASCII, controls, a few marks, and a
// "%" that starts no escape), so that both read the same pairs.
std::string escape_loose(std::string_view target) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  static constexpr std::string_view LOOSE = "\"<>\\^`{|}[] ";
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    // An escape needs two hex digits after the "%". "%2F" stays as it is, "%zz" becomes "%25zz",
    // and "a%4" becomes "a%254" because the text ends too early.
    const bool lone_percent = c == '%' && !(i + 2 < target.size() && is_hex(target[i + 1]) && is_hex(target[i + 2]));
    // `c` is unsigned, so bytes from 0x80 up compare as large numbers and not as negative ones.
    if (c >= 0x80 || c < 0x21 || c == 0x7F || LOOSE.find(static_cast<char>(c)) != std::string_view::npos ||
        lone_percent) {
      out.push_back('%');
      // High half of the byte first, then the low half: a space, 0x20, becomes "%20".
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Null means the name is missing, while an empty value gives a pointer to an empty string. The
// pointer is good as long as the map is not changed.
const std::string* find(const Params& p, const char* name) {
  auto it = p.find(name);
  return it == p.end() ? nullptr : &it->second;
}

// The response nonces of every assertion this process has accepted.
struct AcceptedNonces {
  std::mutex mutex;
  // Held in memory only, and entries stay until the process ends. `std::less<>` lets `contains`
  // look up a string_view without building a string.
  std::set<std::string, std::less<>> seen;
};
AcceptedNonces& accepted_nonces() {
  static AcceptedNonces nonces;
  return nonces;
}

}  // namespace

// Read anew on each call, so the login URL, the comparison of "openid.op_endpoint" and the
// verification request all follow the current setting.
std::string endpoint() { return endpoints::current().steam_community + "/openid/login"; }

// `check_assertion` compares this text exactly with what comes back, so a change here alters both
// the login URL and the check.
std::string return_to(std::uint16_t port) { return fmt::format("http://localhost:{}/auth/callback", port); }

std::string realm(std::uint16_t port) { return fmt::format("http://localhost:{}/", port); }

// Identity and claimed_id carry the standard's placeholder because the account is not known yet;
// Steam fills in the one the player signs in with.
std::string login_url(std::uint16_t port) {
  const query::Pairs pairs{
      {"openid.ns", NAMESPACE},
      {"openid.mode", "checkid_setup"},
      {"openid.return_to", return_to(port)},
      {"openid.realm", realm(port)},
      {"openid.identity", IDENTIFIER_SELECT},
      {"openid.claimed_id", IDENTIFIER_SELECT},
  };
  return endpoint() + "?" + query::encode_pairs(pairs);
}

// A trailing "/" leaves an empty tail and is refused. Ten digits pass here, but `check_assertion`
// then insists on STEAM_ID_DIGITS.
std::expected<std::string, OpenIdError> steam_id_from_claimed_id(std::string_view claimed_id) {
  const auto slash = claimed_id.rfind('/');
  const std::string_view tail = slash == std::string_view::npos ? claimed_id : claimed_id.substr(slash + 1);
  if (tail.size() < 10 || !std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected(OpenIdError::malformed_steam_id());
  return std::string(tail);
}

// "GET /auth/callback?a=1 HTTP/1.1" gives "/auth/callback?a=1". Without a line feed `nl` is npos
// and the whole text counts as the first line.
std::string request_target(std::string_view request_text) {
  const auto nl = request_text.find('\n');
  const std::string_view first_line = request_text.substr(0, nl);
  const auto w = text::words(first_line);
  return w.size() >= 2 ? std::string(w[1]) : std::string("/");
}

std::expected<Params, OpenIdError> callback_params(std::string_view target, std::uint16_t port) {
  // The parsed URL is a view into this string, so the string must outlive `url`.
  const std::string full = fmt::format("http://localhost:{}{}", port, escape_loose(target));
  auto url = boost::urls::parse_uri(full);
  // The target must extend the address, not rewrite its host or port
  // ("http://localhost:4000abc" is no URL of this listener).
  if (!url || url->encoded_authority() != fmt::format("localhost:{}", port) ||
      !(url->encoded_path().empty() || url->encoded_path().starts_with('/')))
    return std::unexpected(OpenIdError::invalid_callback());
  Params params;
  if (url->has_query()) {
    for (auto& [name, value] : query::decode_pairs(url->encoded_query())) params[std::move(name)] = std::move(value);
  }
  return params;
}

// Works on the received pairs alone. The mode is looked at first, so a sign-in the player
// cancelled is reported as an unexpected mode and not as a malformed identifier.
std::expected<std::string, OpenIdError> check_assertion(const Params& params, std::uint16_t port) {
  const std::string* mode = find(params, "openid.mode");
  if (!mode) return std::unexpected(OpenIdError::unexpected_mode(std::nullopt));
  if (*mode != "id_res") return std::unexpected(OpenIdError::unexpected_mode(*mode));

  const std::string* claimed = find(params, "openid.claimed_id");
  if (!claimed) return std::unexpected(OpenIdError::malformed_steam_id());
  auto steam_id = steam_id_from_claimed_id(*claimed);
  if (!steam_id) return std::unexpected(steam_id.error());
  // Steam's identifiers are its own address and a SteamID64 (17 digits);
  // a number of another length is no SteamID64 whoever names it.
  if (steam_id->size() != STEAM_ID_DIGITS) return std::unexpected(OpenIdError::malformed_steam_id());
  // The digits were taken from behind the last "/", whatever stood before it. Rebuilding the full
  // identifier and comparing ties them to Steam's address.
  if (*claimed != std::string(CLAIMED_ID_PREFIX) + *steam_id) return std::unexpected(OpenIdError::invalid_callback());

  // The assertion must be one made for this attempt, by Steam, about the
  // identity it names, with all of that under Steam's signature.
  const std::string* identity = find(params, "openid.identity");
  const std::string* back_to = find(params, "openid.return_to");
  const std::string* op = find(params, "openid.op_endpoint");
  const std::string* signed_list = find(params, "openid.signed");
  const std::string* nonce = find(params, "openid.response_nonce");
  // Each pointer is tested before it is dereferenced, so the order within the pairs matters. The
  // nonce lookup only spares a request to Steam; the deciding test is the insert in
  // `accept_nonce`.
  if (!identity || *identity != *claimed || !back_to || *back_to != return_to(port) || !op || *op != endpoint() ||
      !signed_list || !nonce || nonce->empty() || !find(params, "openid.assoc_handle") || nonce_accepted(*nonce))
    return std::unexpected(OpenIdError::invalid_callback());
  std::vector<std::string_view> signed_fields;
  // Cuts the list at its commas: "identity,return_to" gives "identity", then "return_to", and the
  // missing comma ends the loop. The names in the list have no "openid." in front, unlike the keys
  // of `params`.
  for (std::string_view rest = *signed_list; !rest.empty();) {
    const auto comma = rest.find(',');
    signed_fields.push_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  for (std::string_view need : {"op_endpoint", "claimed_id", "identity", "return_to", "response_nonce", "assoc_handle"})
    if (std::find(signed_fields.begin(), signed_fields.end(), need) == signed_fields.end())
      return std::unexpected(OpenIdError::invalid_callback());
  return steam_id;
}

bool nonce_accepted(std::string_view nonce) {
  auto& n = accepted_nonces();
  std::lock_guard lock(n.mutex);
  return n.seen.contains(nonce);
}

// Lookup and insert are one step under the lock, so of two threads with the same nonce exactly one
// gets true.
bool accept_nonce(std::string_view nonce) {
  auto& n = accepted_nonces();
  std::lock_guard lock(n.mutex);
  return n.seen.emplace(nonce).second;
}

// Both words must match exactly, in lower case. An empty reply, or one without such a line, counts
// as a refusal.
bool reply_confirms(std::string_view reply) {
  while (!reply.empty()) {
    const auto nl = reply.find('\n');
    const std::string_view line = reply.substr(0, nl);
    reply = nl == std::string_view::npos ? std::string_view{} : reply.substr(nl + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (utf8::trim(line.substr(0, colon)) == "is_valid" && utf8::trim(line.substr(colon + 1)) == "true") return true;
  }
  return false;
}

std::expected<void, OpenIdError> verify_with_steam(const Params& params) {
  // A copy with all received pairs, since Steam needs the signed fields and the signature as they
  // came. Only the mode differs, and the caller's map keeps its values for the nonce step.
  query::Pairs pairs(params.begin(), params.end());
  for (auto& [name, value] : pairs)
    if (name == "openid.mode") value = "check_authentication";

  http::Request request;
  request.method = "POST";
  request.url = endpoint();
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = query::encode_pairs(pairs);
  auto response = steam_api::http_client().send(request);
  // A request that got no answer is reported as a network error, apart from a reply that does not
  // confirm the signature.
  if (!response) return std::unexpected(OpenIdError::network(response.error().message));
  if (!reply_confirms(utf8::lossy(response->body))) return std::unexpected(OpenIdError::bad_signature());
  return {};
}

}  // namespace qm::auth::openid
