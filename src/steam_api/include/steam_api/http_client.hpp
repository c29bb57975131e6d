#pragma once
// The one HTTP client of the process, shared by every web-service module.
#include <string>

#include "http/http.hpp"

namespace qm::steam_api {

// "quillmarsh/0.6.0": the product name, a slash, the application version.
inline constexpr const char* kUserAgent = "quillmarsh/0.6.0";

// The process-wide client: built on first use (once, also under concurrent
// first uses) and kept until the process ends. Safe to use from any thread.
const http::Client& http_client();

// Builds a client with the program's settings: user agent "quillmarsh/0.6.0",
// 10 s total time-out per request, at most 10 redirects, the system's proxy,
// verified TLS. If the client cannot be built the process ends with a message.
http::Client build_http_client();

// Tests only: trusts `pem` in addition to the system's store in the shared
// client, so it can reach the loopback HTTPS test server. Must be called
// before the first `http_client()`; calling it later with a different
// certificate ends the process (the client is never rebuilt).
void set_http_client_extra_ca_for_tests(std::string pem);

}  // namespace qm::steam_api
