/*
 * Measures the download speed with repeated timed requests and stores the resulting figure. After
 * an untimed warm-up, run downloads samples one after another, turns each into a rate with
 * rate_mbps and condenses them with reported_mbps. The first failed sample ends the whole run:
 * earlier samples are dropped and nothing is stored. The clock and the pause come from the
 * options, so the timing can be driven from outside.
 */
#include "speed_test/run.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/utf8.hpp"
#include "steam_api/http_client.hpp"

namespace qm::speed_test {

namespace {

std::string down_url(const std::string& base, std::uint64_t bytes) {
  return fmt::format("{}{}?bytes={}", base, PATH, bytes);
}

SpeedTestError fail(SpeedTestError::Kind kind, std::string message = {}, int status = 0) {
  SpeedTestError e;
  e.kind = kind;
  e.message = std::move(message);
  e.status = status;
  return e;
}

}  // namespace

// For example, 10,000,000 bytes in 2 s are 80,000,000 bits, or 40 megabits per second.
double rate_mbps(std::uint64_t bytes, std::chrono::nanoseconds d) {
  const double secs = static_cast<double>(d.count()) / 1e9;
  if (!(secs > 0)) return 0;
  return static_cast<double>(bytes) * 8.0 / secs / 1'000'000.0;
}

// Samples 10, 50, 40, 30 and 90 lose 10 and 90 and give (30 + 40 + 50) / 3 = 40.
double reported_mbps(const std::vector<double>& samples) {
  if (samples.empty()) return 0;
  if (samples.size() <= 2) return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  // Sorts a copy, so the caller's list keeps the order of measurement.
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  return std::accumulate(sorted.begin() + 1, sorted.end() - 1, 0.0) / static_cast<double>(sorted.size() - 2);
}

std::string body_preview(std::string_view body) {
  std::string out;
  std::size_t chars = 0;
  while (!body.empty() && chars < PREVIEW_CHARS) {
    // The filter below looks at code points, not bytes: "À" contains the byte 0x80 but decodes to
    // 0xC0 and is kept. Characters that are left out still count towards the limit.
    const utf8::Decoded d = utf8::decode(body);  // ill-formed bytes become U+FFFD
    body.remove_prefix(d.len);
    ++chars;
    // C0 and C1 controls (escape and DEL among them) are left out.
    if (d.cp < 0x20 || d.cp == 0x7F || (d.cp >= 0x80 && d.cp < 0xA0)) continue;
    utf8::append(out, d.cp);
  }
  return out;
}

Json to_json(const SpeedTestResult& r) {
  Json j = Json::object();
  j["mbps"] = r.mbps;
  j["measured_at"] = r.measured_at;
  j["bytes_received"] = r.bytes_received;
  j["elapsed_ms"] = r.elapsed_ms;
  j["samples"] = r.samples;
  return j;
}

std::expected<SpeedTestResult, SpeedTestError> run(db::Db& db, const RunOptions& o) {
  const std::string base = endpoints::current().speed_test;
  const auto& client = steam_api::http_client();
  const auto sleep = o.sleep ? o.sleep : [](RunOptions::Clock::duration d) { std::this_thread::sleep_for(d); };

  {
    // Only opens the connection: whatever comes back is dropped unread.
    http::Request warm;
    warm.url = down_url(base, WARMUP_BYTES);
    warm.timeout = o.warmup_limit;
    warm.want_body = [](long) { return false; };
    (void)client.send(warm);
  }

  // The budget starts after the warm-up, which therefore takes nothing from it.
  const auto start = o.now();
  std::vector<double> samples;
  samples.reserve(MAX_SAMPLES);
  std::uint64_t total_bytes = 0;
  std::chrono::nanoseconds total_time{0};

  for (int i = 1; i <= MAX_SAMPLES; ++i) {
    // The budget is tested between samples only. A sample due at 29 s still starts and may run
    // past 30 s, while the pauses do use up budget.
    if (o.now() - start >= o.budget) break;
    if (i > 1) sleep(o.pause);

    // Stays empty until a status arrives, which lets the error handling below tell a failed body
    // from a failure before any reply.
    std::optional<long> status;
    std::uint64_t received = 0;
    std::string error_body;
    http::Request req;
    req.url = down_url(base, SAMPLE_BYTES);
    req.timeout = o.sample_limit;
    req.want_body = [&](long s) {
      status = s;
      return true;
    };
    req.on_chunk = [&](std::string_view chunk) {
      if (status && (*status < 200 || *status > 299)) {
        // Keeps at most 16 * 400 = 6400 bytes of an error body for the log; the rest is read and
        // dropped, and none of it counts as received data.
        if (error_body.size() < 16 * PREVIEW_CHARS) error_body.append(chunk.substr(0, 16 * PREVIEW_CHARS - error_body.size()));
      } else {
        received += chunk.size();
      }
      return true;
    };
    // The time spans the whole request, including the wait for the first byte, not just the
    // transfer.
    const auto t0 = o.now();
    auto response = client.send(req);
    const auto t1 = o.now();

    if (!response) {
      const auto& err = response.error();
      const bool timeout = err.kind == http::HttpError::Kind::Timeout;
      // A bad status is tested before the timeout, so an error reply whose body stalls is still
      // reported as ServiceStatus.
      if (status && (*status < 200 || *status > 299)) {
        std::fprintf(stderr, "[speed_test] Cloudflare returned HTTP %ld for %s%s?bytes=%llu on sample %d; body preview: %s\n",
                     *status, base.c_str(), std::string(PATH).c_str(), static_cast<unsigned long long>(SAMPLE_BYTES), i,
                     "<no body>");
        return std::unexpected(fail(SpeedTestError::Kind::ServiceStatus, {}, static_cast<int>(*status)));
      }
      if (timeout) return std::unexpected(fail(SpeedTestError::Kind::Timeout, err.message));
      if (status)
        std::fprintf(stderr, "[speed_test] body read error on sample %d: %s\n", i, err.message.c_str());
      return std::unexpected(fail(SpeedTestError::Kind::Network, err.message));
    }
    if (response->status < 200 || response->status > 299) {
      std::fprintf(stderr, "[speed_test] Cloudflare returned HTTP %ld for %s%s?bytes=%llu on sample %d; body preview: %s\n",
                   response->status, base.c_str(), std::string(PATH).c_str(),
                   static_cast<unsigned long long>(SAMPLE_BYTES), i, body_preview(error_body).c_str());
      return std::unexpected(fail(SpeedTestError::Kind::ServiceStatus, {}, static_cast<int>(response->status)));
    }
    const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0);
    samples.push_back(rate_mbps(received, d));
    total_bytes += received;
    total_time += d;
  }

  // Happens when the budget is used up before the first sample, for instance with a budget of
  // zero.
  if (samples.empty()) return std::unexpected(fail(SpeedTestError::Kind::NoSamples));
  SpeedTestResult r;
  r.mbps = reported_mbps(samples);
  r.measured_at = clock::unix_now_secs();
  r.bytes_received = total_bytes;
  // Sums the sample times only, without warm-up and pauses, and rounds down: 1,999,999 ns become 1
  // ms. A negative total is raised to 0 before the unsigned conversion.
  r.elapsed_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, total_time.count()) / 1'000'000);
  r.samples = std::move(samples);

  // The database is locked only now, so other users of it do not wait for the downloads. If
  // storing fails, the caller gets the error and not the measured result.
  auto conn = db.lock();
  if (!conn) return std::unexpected(SpeedTestError::from_db(conn.error()));
  if (auto w = (*conn)->execute("INSERT INTO speed_test_result (mbps, measured_at) VALUES (?, ?)", r.mbps, r.measured_at); !w)
    return std::unexpected(SpeedTestError::from_db(w.error()));
  return r;
}

}  // namespace qm::speed_test
