/*
 * Builds an HTTP request from an ApiRequest, sends it and judges the status; the checks for ids
 * used in paths are here too. The credential is settled first, so a missing key ends the call
 * before anything goes out. Failures of the HTTP client become the Network kind and statuses
 * outside 200 to 299 the Status kind.
 */
#include "hestmoor_api/request.hpp"

#include <utility>

#include "core/endpoints.hpp"
#include "hestmoor_api/reply.hpp"
#include "key_store/key_store.hpp"
#include "platform/secret_service.hpp"
#include "steam_api/http_client.hpp"

namespace qm::hestmoor_api {

namespace {

// Wipes the credential held in a request's headers when the request ends.
struct WipeHeaders {
  http::Request& request;
  ~WipeHeaders() {
    for (auto& [name, value] : request.headers)
      if (name == "authorization") platform::wipe(value);
  }
};

}  // namespace

std::expected<http::Response, HestmoorApiError> send(ApiRequest r) {
  http::Request request;
  // Declared after request and so destroyed before it, while the headers still exist, on early
  // returns too.
  WipeHeaders wipe{request};
  request.method = std::string(r.method);
  request.url = endpoints::current().hestmoor_api + r.path;

  if (r.auth == Auth::Key) {
    auto key = key_store::steam_api_key();
    if (!key) return std::unexpected(HestmoorApiError::key_store(key.error()));
    // The outer failure was the store's own; an empty inner value means the store answered but
    // holds no key.
    if (!*key) return std::unexpected(HestmoorApiError::no_api_key());
    request.headers.emplace_back("authorization", "Bearer " + **key);
    platform::wipe(**key);
  } else if (r.auth == Auth::Token) {
    request.headers.emplace_back("authorization", "Bearer " + r.token);
  }
  // Must follow the header built from the token; done earlier, it would lose the credential.
  platform::wipe(r.token);
  if (r.client_id) request.headers.emplace_back("x-client-id", *r.client_id);
  if (r.body) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = dump_json(*r.body);
  }

  const bool read_body = r.read_body;
  // A false answer still gives a response with status and headers, which judge_status then turns
  // into the error.
  request.want_body = [read_body](long status) { return read_body && status >= 200 && status <= 299; };
  request.max_body_bytes = reply::MAX_BODY_BYTES;

  auto response = steam_api::http_client().send(request);
  if (!response) return std::unexpected(HestmoorApiError::network(response.error().message));
  if (auto ok = judge_status(response->status); !ok) return std::unexpected(ok.error());
  return std::move(*response);
}

std::expected<void, HestmoorApiError> judge_status(long status) {
  if (status >= 200 && status <= 299) return {};
  // The error holds 16 bits, so a value out of range is stored as 0. Plain narrowing would make
  // 65940 look like 404.
  const auto s = (status >= 0 && status <= 0xFFFF) ? static_cast<std::uint16_t>(status) : std::uint16_t{0};
  return std::unexpected(HestmoorApiError::status_code(s));
}

namespace path {

std::string app_id(std::uint32_t id) { return std::to_string(id); }

namespace {
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
}  // namespace

bool is_client_id(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23, leaving 24 to 35 for the
    // last 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !lower_hex(t[i])) return false;
  }
  return true;
}

// Takes both letter cases, unlike is_client_id.
bool is_poll_id(std::string_view t) {
  if (t.size() != 32) return false;
  for (char c : t)
    if (!hex(c)) return false;
  return true;
}

}  // namespace path

}  // namespace qm::hestmoor_api
