// Runs the real speed test (real clock, real pauses, default limits) against
// a loopback server that streams every body at 80 Mbit/s, and prints the
// reported figure, its error against the streaming rate and the run's length.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "speed_test/run.hpp"
#include "support/speed_server.hpp"
#include "support/temp_dir.hpp"

int main() {
  using namespace qm;
  constexpr double kRate = 80.0;  // Mbit/s
  test::SpeedServer server(static_cast<std::uint64_t>(kRate * 1'000'000));
  auto e = endpoints::current();
  e.speed_test = server.base_url();
  endpoints::set(e);
  test::TempDir dir;
  auto conn = db::open(dir.path());
  if (!conn) return 1;
  db::Db database(std::move(*conn));

  int failures = 0;
  for (int round = 1; round <= 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = speed_test::run(database);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) {
      std::printf("round %d: failed with %s\n", round, std::string(speed_test::code(r.error())).c_str());
      ++failures;
      continue;
    }
    const double err = (r->mbps - kRate) / kRate * 100.0;
    std::printf("round %d: reported %.2f Mbit/s at %.0f Mbit/s streamed (%+.2f %%), %zu samples, run %.2f s\n", round,
                r->mbps, kRate, err, r->samples.size(), secs);
    if (std::fabs(err) > 10.0 || secs > 5 + 30 + 8 + 0.2) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
