#pragma once
// Game-night polls at the maker's web API. The back end keeps no poll state:
// each page command is one request authorised with the device token, and the
// reply's JSON goes back to the page as it came, re-written with its object
// members in ascending byte order of their keys (so are the bodies sent).
//
//   GET  /quillmarsh/polls                  the polls the user can see
//   POST /quillmarsh/polls                  create one
//   GET  /quillmarsh/polls/{id}             one poll
//   POST /quillmarsh/polls/{id}/options     suggest a game
//   PUT  /quillmarsh/polls/{id}/ballot      vote
//   PUT  /quillmarsh/polls/{id}/report      owned and installed games
//   POST /quillmarsh/polls/{id}/close       close it
//
// Writes carry "me", the signed-in Steam user's name and (when https) avatar.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::polls {

inline constexpr std::string_view MODULE = "polls";
// The one code recorded in the error log for every logged failure.
inline constexpr std::string_view LOGGED_CODE = "poll_error";
inline constexpr std::string_view PATH = "/quillmarsh/polls";
// Largest reply body read (polls and store search alike).
inline constexpr std::size_t MAX_BODY_BYTES = 4u << 20;
// Most hits a store search answers.
inline constexpr std::size_t MAX_SEARCH_HITS = 10;

struct PollsError {
  enum class Kind {
    AccountRequired,  // no device token, or the credential store failed; nothing was sent
    AccountRevoked,   // 401
    NotFound,         // 404, or a poll id that is not 32 hexadecimal digits (nothing sent)
    Forbidden,        // 403
    Rejected,         // 400; `reason` is the reply's "reason" text or "invalid"
    Network,          // transport failure, or a reply that is not JSON
    Status,           // any other status outside 200..299
  };
  Kind kind = Kind::Network;
  std::string reason;  // Rejected only
  long status = 0;     // Status only

  static PollsError of(Kind k) { return {k, {}, 0}; }
  static PollsError rejected(std::string r) { return {Kind::Rejected, std::move(r), 0}; }
  static PollsError status_code(long s) { return {Kind::Status, {}, s}; }
};

// The wire code: "account_required", "account_revoked", "not_found",
// "forbidden", the reason text, "network_error", "poll_error_<status>".
std::string wire_code(const PollsError& e);
// Whether the failure is recorded (rejected, network, status).
bool is_logged(const PollsError& e);
// The wire code, after recording "poll_error" under "polls" for the logged kinds.
std::string error_code(const PollsError& e);

// Exactly 32 hexadecimal digits (either case).
bool is_poll_id(std::string_view text);

// One request to "{base}/quillmarsh/polls{suffix}" with the device token
// (read from the credential store on every call) and an optional JSON body;
// the reply's JSON value.
std::expected<Json, PollsError> request(std::string_view method, std::string_view suffix,
                                        const std::optional<Json>& body = std::nullopt);

// The value with the members of every object in ascending byte order of
// their keys (arrays keep their order).
Json sorted(const Json& value);
// What a poll command answers for a reply: the reply re-written by `sorted`.
Json reply_text(const Json& reply);

// Sets the body's "me" to {"name", "avatarUrl"?} of the signed-in user; a
// failed read, no user or an empty name leaves the body as it is.
void add_me(db::Db& db, Json& body);

// The given ids that are in each set, in the given order (repeats kept).
struct ReportLists {
  std::vector<std::uint32_t> owned;
  std::vector<std::uint32_t> installed;
};
ReportLists report_lists(std::span<const std::uint32_t> app_ids, const std::unordered_set<std::uint32_t>& owned,
                         const std::unordered_set<std::uint32_t>& installed);
// The app ids in the signed-in user's owned-games cache; empty on any failure.
std::unordered_set<std::uint32_t> owned_app_ids(db::Db& db);
// The app ids of the fully installed Steam games (the scan, run here).
std::unordered_set<std::uint32_t> installed_app_ids();

// ---- Store search.
struct StoreHit {
  std::uint32_t app_id = 0;
  std::string name;
  bool operator==(const StoreHit&) const = default;
};
// "application/x-www-form-urlencoded" form of a text: A-Z a-z 0-9 - . _ *
// as they are, the space as "+", every other byte as %XX.
std::string form_encode(std::string_view text);
// The hits of a store search reply: items of type "app" with an integer "id"
// in the app-id range (0 to 4294967295) and a text "name", at most
// MAX_SEARCH_HITS.
std::vector<StoreHit> search_hits(const Json& reply);
// Searches the Steam store for the trimmed term; a term shorter than 2
// bytes answers no hits without a request. Only the network kind fails.
std::expected<std::vector<StoreHit>, PollsError> store_search(std::string_view term);
// [{"appId","name"}...]
Json write_hits(const std::vector<StoreHit>& hits);

}  // namespace qm::polls
