#pragma once
// How every request to the maker's web API is made: the base URL of the
// endpoints record followed by a "/quillmarsh/..." path, an optional bearer
// credential, an optional "x-client-id", an optional compact JSON body, and
// one judgement of the reply (2xx or a Status error whose body is not read).
//
// Credentials travel only in the Authorization header, which the HTTP client
// never carries to another host on a redirect; they are wiped from memory
// after the request and never put into an error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "hestmoor_api/error.hpp"
#include "http/http.hpp"

namespace qm::hestmoor_api {

// Which credential a request carries.
enum class Auth {
  None,   // nothing
  Key,    // the Steam Web API key, read by the request itself
  Token,  // the device token, read by the caller
};

struct ApiRequest {
  std::string_view method;
  std::string path;  // begins with "/quillmarsh/"; parameters already checked
  Auth auth = Auth::None;
  std::string token;                     // Token only
  std::optional<std::string> client_id;  // sent as "x-client-id" when set
  std::optional<Json> body;              // sent compactly as application/json
  bool read_body = false;                // a 2xx body is wanted
};

// Sends one request and returns the 2xx response (its body read only when
// asked for). A Key request with no key stored fails with NoApiKey and a
// credential-store failure with KeyStore, both before anything is sent.
std::expected<http::Response, HestmoorApiError> send(ApiRequest request);

// Success for 200..299 inclusive; any other status is the Status kind.
std::expected<void, HestmoorApiError> judge_status(long status);

// Path segments built from parameters: only these forms are accepted, so the
// text is already one path segment and needs no escaping.
namespace path {
// An app id in decimal.
std::string app_id(std::uint32_t id);
// A client id of this program's form: a lower-case hyphenated UUID
// (8-4-4-4-12 hexadecimal digits).
bool is_client_id(std::string_view text);
// A poll id: exactly 32 hexadecimal digits.
bool is_poll_id(std::string_view text);
}  // namespace path

}  // namespace qm::hestmoor_api
