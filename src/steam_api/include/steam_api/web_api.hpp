#pragma once
// How every call to the Steam Web API is made and its reply judged.
//
// A call is a GET of "{steam_api}/{Interface}/{Method}/{version}/" with the
// query pairs form-encoded in order, the pair "key" always first. 401 and 403
// mean the key was refused; another status outside 200..299 is a Steam error;
// the body of a failed status is never read. A reply that cannot be read or
// is not one JSON value (white space may follow it; a member name at most
// once per object) is a network failure.
//
// The key travels in the query, so no request URL is ever put into an error,
// a log line or an event.
#include <expected>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/query.hpp"
#include "steam_api/error.hpp"

namespace qm::steam_api {

// `method_path` is "Interface/Method/vN/" (with the trailing slash); `pairs`
// are the query pairs that follow "key".
std::expected<Json, SteamApiError> get_json(std::string_view method_path, std::string_view key,
                                            const query::Pairs& pairs);

// As `get_json`, except that a reply with status `none_status` answers none
// (its body left unread) instead of failing.
std::expected<std::optional<Json>, SteamApiError> get_json_or_none(std::string_view method_path, std::string_view key,
                                                                   const query::Pairs& pairs, long none_status);

// GET "{steam_api}/{path_and_query}" of a call that takes no key (the store
// services): the body of a 2xx reply, or the Steam error of its status (the
// body of a failed status left unread).
std::expected<std::string, SteamApiError> get_keyless(std::string_view path_and_query);

// The Steam error of a status outside 200..299.
SteamApiError status_error(long status);

}  // namespace qm::steam_api
