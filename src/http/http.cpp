/*
 * Sends HTTP requests through libcurl and returns the final response or a typed error.
 * Client::send passes to Impl::send, which checks the request, takes an easy handle from the pool,
 * sets its options anew and runs the transfer. Meanwhile on_header, on_body and on_prereq work on
 * one Transfer, storing the response and flagging why they stopped; those flags are read before
 * libcurl's own code is interpreted. Threads can send at the same time, since each request holds
 * its own handle and the shared caches are locked.
 */
#include "http/http.hpp"

#include <curl/curl.h>
#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include "core/ascii.hpp"

namespace qm::http {

namespace {

// Idle easy handles kept for reuse; each holds its own live connections.
constexpr std::size_t kMaxIdleHandles = 16;

// Accepts the characters HTTP allows in a method or header name. The empty text is refused
// separately because all_of is true for an empty range.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return ascii::is_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool has_line_break_or_nul(std::string_view s) {
  // The length 3 is given because the literal would otherwise end at its NUL. A line break in a
  // header value would start another header line, and a NUL would cut a text passed on by c_str().
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_loopback_host(std::string_view host) {
  if (ascii::iequals(host, "localhost") || host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted decimal
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    auto part = host.substr(i, j - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    i = j + 1;
  }
  return parts == 4;
}

// Scheme and host are in lower case and the port is filled in, so two values can be compared
// member by member.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<UrlParts> parse_url(const char* url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    // CURLU_DEFAULT_PORT gives 443 for https and 80 for http when the URL has no port, so leaving
    // the port out and spelling out the default count as the same origin.
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = UrlParts{ascii::to_lower(scheme), ascii::to_lower(host), port};
    }
    // The parts have been copied by now. A pointer that was not filled is still null, which
    // curl_free accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

HttpError error(HttpError::Kind kind, std::string message) { return HttpError{kind, std::move(message)}; }

// One request's state, reached from libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response response;
  // The response whose headers are being read (interim, redirect or final).
  long current_status = 0;
  Headers current_headers;
  std::string current_location;
  // Set once the final response's headers are complete; until then on_body drops what it receives.
  bool in_final = false;
  bool saw_redirect = false;
  // This flag and those after it say which check stopped the transfer, since libcurl reports only
  // a write error or an abort by callback. body_declined is the one that send turns into a
  // success.
  bool body_declined = false;
  bool chunk_aborted = false;
  bool body_too_long = false;
  bool callback_failed = false;
  bool refused_plain_http = false;
  bool refused_redirect = false;
};

// Where a redirect from `base` to `location` would go, or nullopt when it
// cannot be resolved.
std::optional<UrlParts> resolve_redirect(const char* base, const std::string& location) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  // Setting a second URL on a handle that already holds one resolves it against the first, so a
  // location such as /next keeps the base's host.
  if (curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = parse_url(full);
    curl_free(full);
  }
  curl_url_cleanup(u);
  return out;
}

// Redirects stay on https once there; plain http only between loopback hosts.
bool redirect_allowed(const UrlParts& from, const UrlParts& to) {
  if (to.scheme == "https") return true;
  return to.scheme == "http" && from.scheme == "http" && is_loopback_host(to.host);
}

// A Content-Length value: decimal digits only, or none.
std::optional<std::uint64_t> content_length(std::string_view value) {
  // 19 digits always fit 64 bits, while 20 may not. Without a usable length the cap is still
  // applied in on_body.
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

long parse_status_line(std::string_view line) {
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return 0;
  auto rest = line.substr(sp + 1);
  long status = 0;
  int digits = 0;
  // Stops after three digits, so 200 builds up as 2, 20, 200. Fewer than three give 0, which send
  // reports as no response status.
  for (char c : rest) {
    if (c < '0' || c > '9' || digits == 3) break;
    status = status * 10 + (c - '0');
    ++digits;
  }
  return digits == 3 ? status : 0;
}

// Called for each header line of every response in the exchange, status lines and closing blank
// lines included. A status line starts a new block, named lines fill it, and the blank line
// decides between interim, redirect and final. Returning 0 instead of n makes libcurl stop with a
// write error.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  try {
    if (line.starts_with("HTTP/")) {
      t->current_status = parse_status_line(line);
      t->current_headers.clear();
      t->current_location.clear();
      t->in_final = false;
      return n;
    }
    if (ascii::trim(line).empty()) {
      const long status = t->current_status;
      if (status >= 100 && status < 200) return n;  // interim response; the real one follows
      // A 304 is an answer in itself and a 3xx without a location cannot be followed, so both are
      // treated as final.
      if (status >= 300 && status < 400 && status != 304 && !t->current_location.empty()) {
        // libcurl follows it (or fails on the redirect limit) and skips its
        // body; the target is checked here, before anything connects to it.
        t->saw_redirect = true;
        char* url = nullptr;
        std::optional<UrlParts> from;
        // This is the URL of the response being read, after earlier redirects, and so the base for
        // a relative location. The text belongs to libcurl and is not freed here.
        if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) from = parse_url(url);
        auto to = from ? resolve_redirect(url, t->current_location) : std::nullopt;
        if (!from || !to || !redirect_allowed(*from, *to) ||
            (t->request->headers_stay_on_origin && !same_origin(*from, *to))) {
          t->refused_redirect = true;
          return 0;
        }
        return n;
      }
      t->in_final = true;
      t->response.status = status;
      t->response.headers = std::move(t->current_headers);
      t->current_headers.clear();
      // A callback that is not set means the body is wanted. want_body sees only the status and is
      // asked first; if it declines, want_body_after_headers is not called.
      if ((t->request->want_body && !t->request->want_body(status)) ||
          (t->request->want_body_after_headers && !t->request->want_body_after_headers(t->response))) {
        t->body_declined = true;
        return 0;  // stops the transfer before the body; the connection is closed
      }
      // A collected body announced longer than its cap is not read at all.
      const std::size_t cap = t->request->max_body_bytes;
      // A HEAD reply can announce the length of a body it does not carry, so it is exempt. The cap
      // does not apply to chunk receivers, and 0 means no cap.
      if (!t->request->on_chunk && cap != 0 && t->request->method != "HEAD") {
        const auto length = content_length(t->response.header("content-length"));
        if (length && *length > cap) {
          t->body_too_long = true;
          return 0;
        }
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;  // folded or malformed line: ignored
    std::string name = ascii::to_lower(ascii::trim(line.substr(0, colon)));
    std::string value(ascii::trim(line.substr(colon + 1)));
    if (name == "location" && t->current_location.empty()) t->current_location = value;
    t->current_headers.emplace_back(std::move(name), std::move(value));
    return n;
  } catch (...) {
    // An exception must not unwind through libcurl's C code, so it becomes a flag and a stop.
    t->callback_failed = true;
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->in_final) return n;  // body of a redirect: not ours
  try {
    // With a receiver set, the bytes go straight to it and response.body stays empty.
    if (t->request->on_chunk) {
      if (!t->request->on_chunk(std::string_view(data, n))) {
        t->chunk_aborted = true;
        return 0;
      }
      return n;
    }
    const std::size_t cap = t->request->max_body_bytes;
    // Catches bodies whose length was not announced. With a cap of 100 and 90 bytes held, 10 more
    // are taken, while 11 stop the transfer and are not stored.
    if (cap != 0 && t->response.body.size() + n > cap) {
      t->body_too_long = true;
      return 0;
    }
    t->response.body.append(data, n);
    return n;
  } catch (...) {
    t->callback_failed = true;
    return 0;
  }
}

// Runs before every request is sent, also after a redirect and on a reused
// connection: plain http is only ever spoken to loopback hosts.
int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  char* url = nullptr;
  // Without a URL the target cannot be checked, so the request is refused; one that does not parse
  // is treated the same below.
  if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || !url) {
    t->refused_plain_http = true;
    return CURL_PREREQFUNC_ABORT;
  }
  auto parts = parse_url(url);
  if (!parts || (parts->scheme != "https" && !(parts->scheme == "http" && is_loopback_host(parts->host)))) {
    t->refused_plain_http = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The codes listed here end as Kind::Tls in send, which also reads the certificate check's result
// for them.
bool is_tls_error(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Ignores letter case and returns the first match. An absent header and one with an empty value
// both give an empty text.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii::iequals(k, name)) return v;
  return {};
}

std::string_view code(const HttpError&) { return "network_error"; }

std::string_view kind_name(HttpError::Kind k) {
  switch (k) {
    case HttpError::Kind::Connect: return "connect";
    case HttpError::Kind::Timeout: return "timeout";
    case HttpError::Kind::Tls: return "tls";
    case HttpError::Kind::TooManyRedirects: return "too_many_redirects";
    case HttpError::Kind::RedirectRefused: return "redirect_refused";
    case HttpError::Kind::Aborted: return "aborted";
    case HttpError::Kind::TooLong: return "too_long";
    case HttpError::Kind::Other: return "other";
  }
  return "other";
}

// Holds what the requests of one client share: options, caches, idle handles and extra
// certificates. libcurl keeps a pointer to it for the share locks, so it must stay at one address
// while the share exists.
struct Client::Impl {
  Options options;
  std::optional<HttpError> init_error;

  // DNS answers and TLS sessions are shared by every handle of this client.
  // Live connections are not: libcurl does not support one connection cache
  // used by concurrent threads, so each pooled handle keeps its own and a
  // request takes an idle handle, preferably one that last spoke to the same
  // origin.
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, so DNS lookups do not wait for TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  struct Idle {
    CURL* easy;
    std::string origin;
  };
  mutable std::mutex pool_mutex;
  // Guarded by pool_mutex and ordered by time of return: give_back appends at the end and drops
  // from the front.
  mutable std::vector<Idle> idle;

  std::vector<X509*> extra_ca;

  explicit Impl(Options o) : options(std::move(o)) {
    static std::once_flag global_once;
    static CURLcode global_rc = CURLE_OK;
    // The global setup runs once for the process, whichever client comes first; later clients read
    // the same stored result.
    std::call_once(global_once, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_rc != CURLE_OK) {
      init_error = error(HttpError::Kind::Other, "libcurl initialisation failed");
      return;
    }
    share = curl_share_init();
    if (!share) {
      init_error = error(HttpError::Kind::Other, "libcurl share initialisation failed");
      return;
    }
    // The lock functions are set before any data is shared, and && keeps that order and stops at
    // the first failure.
    bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) {
      init_error = error(HttpError::Kind::Other, "libcurl share initialisation failed");
      return;
    }
    if (!options.extra_ca_pem.empty() && !load_extra_ca()) {
      init_error = error(HttpError::Kind::Tls, "extra CA holds no readable certificate");
      return;
    }
  }

  ~Impl() {
    // Handles go first because a share still in use cannot be cleaned up. No send may be running
    // at this point.
    for (auto& h : idle) curl_easy_cleanup(h.easy);
    idle.clear();
    if (share) curl_share_cleanup(share);
    for (X509* c : extra_ca) X509_free(c);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool load_extra_ca() {
    // The buffer is read in place, not copied. Certificates are then taken until a read yields
    // none, and one is enough for success.
    BIO* bio = BIO_new_mem_buf(options.extra_ca_pem.data(), static_cast<int>(options.extra_ca_pem.size()));
    if (!bio) return false;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) extra_ca.push_back(cert);
    BIO_free(bio);
    // The read that ends the loop leaves an entry in this thread's OpenSSL error queue, which a
    // later TLS call could take for its own.
    ERR_clear_error();
    return !extra_ca.empty();
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    auto* self = static_cast<Impl*>(user);
    // Takes the mutex exclusively, even when libcurl asks for shared access. unlock has to compute
    // the same index.
    self->share_locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->share_locks[static_cast<std::size_t>(data) % CURL_LOCK_DATA_LAST].unlock();
  }

  // Adds the extra trusted certificates after libcurl has loaded the system store.
  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    // The store takes its own reference, so extra_ca keeps its certificates for later connections
    // and ~Impl still frees them.
    for (X509* cert : self->extra_ca) X509_STORE_add_cert(store, cert);  // a duplicate is harmless
    ERR_clear_error();
    return CURLE_OK;
  }

  CURL* checkout(const std::string& origin) const {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        // Searches from the most recently returned handle backwards. With no match for the origin
        // the newest handle is taken anyway, and a new one is made only when the pool is empty.
        auto it = std::find_if(idle.rbegin(), idle.rend(), [&](const Idle& h) { return h.origin == origin; });
        if (it == idle.rend()) it = idle.rbegin();
        CURL* easy = it->easy;
        // Turns the reverse iterator into a forward one to the same element: for the last of
        // three, it is rbegin and the result is begin + 2.
        idle.erase(std::next(it).base());
        return easy;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* easy, std::string origin) const {
    std::unique_lock lock(pool_mutex);
    if (idle.size() >= kMaxIdleHandles) {
      CURL* oldest = idle.front().easy;
      idle.erase(idle.begin());
      // Cleanup may close live connections, so it runs without the lock; the handle has already
      // left the list and no other thread can take it.
      lock.unlock();
      curl_easy_cleanup(oldest);
      lock.lock();
    }
    idle.push_back(Idle{easy, std::move(origin)});
  }

  std::expected<Response, HttpError> send(const Request& req) const;
};

std::expected<Response, HttpError> Client::Impl::send(const Request& req) const {
  using Kind = HttpError::Kind;
  if (init_error) return std::unexpected(*init_error);

  if (!is_token(req.method)) return std::unexpected(error(Kind::Other, "invalid request method"));
  // Checked before c_str() is used, which would silently end at a NUL.
  if (has_line_break_or_nul(req.url)) return std::unexpected(error(Kind::Other, "invalid request URL"));
  auto parts = parse_url(req.url.c_str());
  if (!parts) return std::unexpected(error(Kind::Other, "invalid request URL"));
  const bool https = parts->scheme == "https";
  if (!https && parts->scheme != "http") return std::unexpected(error(Kind::Other, "unsupported URL scheme"));
  if (!https && !is_loopback_host(parts->host))
    return std::unexpected(error(Kind::Other, "plain http is only allowed to loopback hosts"));

  // Header list: the caller's, plus "accept: */*" when it sets none, and no
  // "Expect: 100-continue" round trip for large bodies.
  curl_slist* list = nullptr;
  auto free_list = [&] { curl_slist_free_all(list); };
  bool has_accept = false;
  bool has_expect = false;
  bool has_length = false;
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name) || has_line_break_or_nul(value)) {
      free_list();
      return std::unexpected(error(Kind::Other, "invalid request header"));
    }
    if (ascii::iequals(name, "accept")) has_accept = true;
    if (ascii::iequals(name, "expect")) has_expect = true;
    if (ascii::iequals(name, "content-length")) has_length = true;
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // A failed append returns null and leaves the old list whole, so list is replaced only after
    // the check and free_list can still release it.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      free_list();
      return std::unexpected(error(Kind::Other, "out of memory"));
    }
    list = next;
  }
  // A request without a body carries no content type; the methods that
  // define a body (POST, PUT, PATCH) say that it is empty.
  const bool bodiless = req.body.empty() && req.method != "GET" && req.method != "HEAD";
  // An empty body is sent further down by HTTPGET with a custom method, where libcurl adds no
  // length. An empty PUT therefore says Content-Length: 0, an empty DELETE says nothing, and a
  // length from the caller is not doubled.
  const bool says_empty = bodiless && !has_length && (req.method == "POST" || req.method == "PUT" || req.method == "PATCH");
  for (const char* extra : {has_accept ? nullptr : "Accept: */*", has_expect ? nullptr : "Expect:",
                            says_empty ? "Content-Length: 0" : nullptr}) {
    if (!extra) continue;
    curl_slist* next = curl_slist_append(list, extra);
    if (!next) {
      free_list();
      return std::unexpected(error(Kind::Other, "out of memory"));
    }
    list = next;
  }

  std::string origin = parts->scheme + "://" + parts->host + ":" + parts->port;
  CURL* easy = checkout(origin);
  if (!easy) {
    free_list();
    return std::unexpected(error(Kind::Other, "libcurl handle initialisation failed"));
  }
  // Keeps live connections, the TLS session cache and the share.
  curl_easy_reset(easy);

  Transfer t;
  t.easy = easy;
  t.request = &req;

  auto timeout = req.timeout.value_or(options.timeout);
  // A negative timeout becomes 1 ms. Exactly 0 is passed to libcurl as 0 below, which means no
  // limit.
  long timeout_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));

  bool set_ok = true;
  // Remembers a failure of any option, so a handle that lacks, say, its certificate checks is not
  // run. curl_easy_setopt is variadic and does not convert numbers, hence 1L and the casts.
  auto set = [&](CURLoption opt, auto value) {
    if (curl_easy_setopt(easy, opt, value) != CURLE_OK) set_ok = false;
  };
  set(CURLOPT_SHARE, share);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, options.max_redirects);
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_TIMEOUT_MS, timeout.count() == 0 ? 0L : timeout_ms);
  if (req.connect_timeout) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout->count()));
  // Stalled means slower than 1 byte a second for this long; libcurl takes the time in seconds.
  if (req.stall_timeout) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall_timeout->count()));
  }
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_HTTPHEADER, list);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_PREREQFUNCTION, &on_prereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
  if (!extra_ca.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &Impl::on_ssl_ctx);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<Impl*>(this)));
  }
  if (req.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (req.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
    // HTTPGET sets up a request without a body; the custom method replaces only the name, as for
    // DELETE.
    if (req.method != "GET") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    // POSTFIELDS makes the request a POST, so other methods need their name set. The explicit size
    // lets the body contain zero bytes. libcurl does not copy the body, so req must stay unchanged
    // until the transfer ends.
    if (req.method != "POST") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    set(CURLOPT_POSTFIELDS, req.body.data());
  }

  CURLcode rc = set_ok ? curl_easy_perform(easy) : CURLE_FAILED_INIT;

  long verify_result = X509_V_OK;
  // Read before give_back, after which another thread may be using the handle.
  if (is_tls_error(rc)) curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify_result);

  // Detach the request-scoped pointers before the handle goes back to the pool.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  free_list();
  // From here on the handle belongs to the pool, so the code below works only from rc,
  // verify_result and t.
  give_back(easy, std::move(origin));

  if (rc == CURLE_OK) {
    if (t.response.status == 0) return std::unexpected(error(Kind::Other, "no response status"));
    return std::move(t.response);
  }
  // The write error came from on_header declining the body, so this is a success with status,
  // headers and an empty body.
  if (t.body_declined && rc == CURLE_WRITE_ERROR) {
    t.response.body.clear();
    return std::move(t.response);
  }
  // The flags are tested before rc, which for these cases would lead only to the general
  // Kind::Other.
  if (t.callback_failed) return std::unexpected(error(Kind::Other, "response handling failed"));
  if (t.chunk_aborted) return std::unexpected(error(Kind::Aborted, "download aborted by the receiver"));
  if (t.body_too_long) return std::unexpected(error(Kind::TooLong, "the reply is too long"));
  if (t.refused_redirect) return std::unexpected(error(Kind::RedirectRefused, "redirect target refused"));
  if (t.refused_plain_http)
    return std::unexpected(error(Kind::RedirectRefused, "plain http to a non-loopback host refused"));

  const std::string reason = curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return std::unexpected(error(Kind::Timeout, fmt::format("timed out after {} ms", timeout_ms)));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return std::unexpected(error(Kind::Connect, fmt::format("connect failed: {}", reason)));
    case CURLE_TOO_MANY_REDIRECTS:
      return std::unexpected(
          error(Kind::TooManyRedirects, fmt::format("more than {} redirects", options.max_redirects)));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The request's own scheme was checked at the start, so after a redirect the code is put
      // down to the target.
      if (t.saw_redirect)
        return std::unexpected(error(Kind::RedirectRefused, "redirect to a refused scheme"));
      return std::unexpected(error(Kind::Other, fmt::format("request failed: {}", reason)));
    default:
      break;
  }
  if (is_tls_error(rc)) {
    // X509_V_OK means the failure lay outside certificate verification, so there is no certificate
    // reason to add.
    if (verify_result != X509_V_OK)
      return std::unexpected(error(Kind::Tls, fmt::format("TLS failed: {} ({})", reason,
                                                          X509_verify_cert_error_string(verify_result))));
    return std::unexpected(error(Kind::Tls, fmt::format("TLS failed: {}", reason)));
  }
  return std::unexpected(error(Kind::Other, fmt::format("request failed: {}", reason)));
}

Client::Client(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Client::~Client() = default;
// Moving passes on the pointer and leaves Impl at its address. A moved-from client has no Impl and
// may only be assigned to or destroyed.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

const std::optional<HttpError>& Client::init_error() const { return impl_->init_error; }
const Client::Options& Client::options() const { return impl_->options; }

std::expected<Response, HttpError> Client::send(const Request& request) const {
  // Exceptions from the standard library, such as bad_alloc, also become an error value, so
  // callers have one way to handle failure.
  try {
    return impl_->send(request);
  } catch (const std::exception&) {
    return std::unexpected(HttpError{HttpError::Kind::Other, "request failed"});
  }
}

}  // namespace qm::http
