/*
 * Builds the GET requests to Steam, sends them through the shared client and sorts the outcome
 * into a body, a JSON value, none or an error. Keyed calls all run through get_json_or_none, with
 * get_json a thin layer over it; keyless calls build their own request and hand back the raw body.
 */
#include "steam_api/web_api.hpp"

#include <cstdint>
#include <string>

#include "core/endpoints.hpp"
#include "core/strict_json.hpp"
#include "steam_api/http_client.hpp"

namespace qm::steam_api {

std::expected<std::optional<Json>, SteamApiError> get_json_or_none(std::string_view method_path, std::string_view key,
                                                                   const query::Pairs& pairs, long none_status) {
  query::Pairs all;
  all.reserve(pairs.size() + 1);
  // Copied into a new list because the caller's pairs are const and the key has to come first.
  all.emplace_back("key", std::string(key));
  all.insert(all.end(), pairs.begin(), pairs.end());

  http::Request request;
  request.method = "GET";
  request.url = endpoints::current().steam_api;
  request.url.push_back('/');
  request.url.append(method_path);
  request.url.push_back('?');
  request.url += query::encode_pairs(all);
  // The body of a failed status is of no use and is left unread.
  request.want_body = [none_status](long status) { return status != none_status && status >= 200 && status <= 299; };

  auto response = http_client().send(request);
  if (!response) return std::unexpected(SteamApiError::network(response.error().message));

  const long status = response->status;
  // Must come before the key check: with none_status 401, a 401 answers none while a 403 still
  // reports a refused key.
  if (status == none_status) return std::optional<Json>{};
  if (status == 401 || status == 403) return std::unexpected(SteamApiError::invalid_api_key());
  if (status < 200 || status > 299) return std::unexpected(status_error(status));

  // One JSON value, bounded, each member name at most once per object.
  auto json = strict_json::parse(response->body);
  if (!json) return std::unexpected(SteamApiError::network("the reply is not JSON: " + json.error()));
  return std::optional<Json>(std::move(*json));
}

std::expected<Json, SteamApiError> get_json(std::string_view method_path, std::string_view key,
                                            const query::Pairs& pairs) {
  // A reply that arrived always carries a status; one of 0 is a Steam error.
  auto reply = get_json_or_none(method_path, key, pairs, 0);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Reached only for status 0. Without this check the dereference below would read an empty
  // optional.
  if (!*reply) return std::unexpected(SteamApiError::status_code(0));
  return std::move(**reply);
}

SteamApiError status_error(long status) {
  // Out-of-range values become 0 instead of wrapping: 503 stays 503, but 70000 would otherwise
  // turn into 4464.
  const auto code = (status >= 0 && status <= 0xFFFF) ? static_cast<std::uint16_t>(status) : std::uint16_t{0};
  return SteamApiError::status_code(code);
}

// With no key involved, 401 and 403 get no special case here and come back as plain status errors.
std::expected<std::string, SteamApiError> get_keyless(std::string_view path_and_query) {
  http::Request request;
  request.method = "GET";
  request.url = endpoints::current().steam_api;
  request.url.push_back('/');
  request.url.append(path_and_query);
  request.want_body = [](long status) { return status >= 200 && status <= 299; };
  auto response = http_client().send(request);
  if (!response) return std::unexpected(SteamApiError::network(response.error().message));
  if (response->status < 200 || response->status > 299) return std::unexpected(status_error(response->status));
  return std::move(response->body);
}

}  // namespace qm::steam_api
