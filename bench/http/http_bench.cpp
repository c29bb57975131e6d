// 100 sequential GETs to the loopback HTTPS server through one client:
// how many connections and TLS handshakes they cost (one of each when the
// connection is reused) and the median latency per request. For contrast,
// the same with a new client (so a new connection and handshake) per request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "http/http.hpp"
#include "support/http_server.hpp"

namespace {

using qm::test::HttpServer;
using qm::test::Reply;

qm::http::Client make_client() {
  qm::http::Client::Options o;
  o.user_agent = "bench/1";
  o.extra_ca_pem = HttpServer::ca_pem();
  return qm::http::Client(std::move(o));
}

double median_us(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <bool kFreshClient>
void sequential_gets(benchmark::State& state) {
  HttpServer server(HttpServer::Scheme::Https);
  server.route("GET", "/api", Reply::json(R"({"response":{"players":[]}})"));
  qm::http::Client shared = make_client();
  qm::http::Request req;
  req.url = server.url("/api?key=K");
  std::vector<double> latencies;
  std::size_t failures = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if constexpr (kFreshClient) {
      qm::http::Client fresh = make_client();
      auto res = fresh.send(req);
      if (!res || res->status != 200) ++failures;
    } else {
      auto res = shared.send(req);
      if (!res || res->status != 200) ++failures;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_us"] = median_us(latencies);
  state.counters["connections"] = static_cast<double>(server.connections());
  state.counters["tls_handshakes"] = static_cast<double>(server.tls_handshakes());
  state.counters["tls_resumed"] = static_cast<double>(server.tls_resumed());
  state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK_TEMPLATE(sequential_gets, false)->Name("https_get_shared_client")->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(sequential_gets, true)->Name("https_get_client_per_request")->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
