/*
 * Creates HTTP clients with common settings and keeps one shared client for the process. The extra
 * CA can be changed until the shared client is first requested; from then on a different value
 * aborts the program. A client that cannot be initialised also aborts, so callers need no error
 * path.
 */
#include "steam_api/http_client.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace qm::steam_api {

namespace {

std::mutex g_setup_mutex;
std::string g_extra_ca;   // guarded by g_setup_mutex
bool g_built = false;     // guarded by g_setup_mutex

std::once_flag g_once;
std::unique_ptr<http::Client> g_client;

[[noreturn]] void fatal(const std::string& why) {
  fmt::print(stderr, "quillmarsh: building the HTTP client failed: {}\n", why);
  std::fflush(stderr);
  std::abort();
}

http::Client build_with(std::string extra_ca_pem) {
  http::Client::Options options;
  options.user_agent = kUserAgent;
  options.timeout = std::chrono::milliseconds(10000);
  options.max_redirects = 10;
  options.extra_ca_pem = std::move(extra_ca_pem);
  http::Client client(std::move(options));
  if (client.init_error()) fatal(client.init_error()->message);
  return client;
}

}  // namespace

http::Client build_http_client() {
  std::string pem;
  {
    // The lock covers the copy alone, not the building of the client.
    std::lock_guard lock(g_setup_mutex);
    pem = g_extra_ca;
  }
  return build_with(std::move(pem));
}

const http::Client& http_client() {
  std::call_once(g_once, [] {
    std::string pem;
    {
      // From here on the extra CA is fixed.
      std::lock_guard lock(g_setup_mutex);
      // Set under the same lock as the copy, so a setter either gets its CA into the client or
      // finds it fixed.
      g_built = true;
      pem = g_extra_ca;
    }
    g_client = std::make_unique<http::Client>(build_with(std::move(pem)));
  });
  return *g_client;
}

void set_http_client_extra_ca_for_tests(std::string pem) {
  std::lock_guard lock(g_setup_mutex);
  if (g_built) {
    // Setting the same CA again is harmless and accepted.
    if (pem == g_extra_ca) return;
    fmt::print(stderr, "quillmarsh: the HTTP client's extra CA was set after the client was built\n");
    std::fflush(stderr);
    std::abort();
  }
  g_extra_ca = std::move(pem);
}

}  // namespace qm::steam_api
