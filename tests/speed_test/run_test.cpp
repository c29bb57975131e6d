// The speed test against a loopback stand-in of the speed-test service, with
// the sample durations taken from a clock that the server moves on.
#include <gtest/gtest.h>

#include <atomic>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "speed_test/latest.hpp"
#include "speed_test/run.hpp"
#include "support/db_fixture.hpp"
#include "support/speed_server.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SpeedTestFigures, TrimmedMeanRateAndPreview) {
  // From three samples on, the lowest and the highest are dropped and the rest averaged: (40 + 50
  // + 60) / 3 = 50 here and (40 + 60) / 2 = 50 next, whatever the order. One or two samples are
  // averaged whole.
  EXPECT_DOUBLE_EQ(speed_test::reported_mbps({10, 40, 50, 60, 90}), 50);
  EXPECT_DOUBLE_EQ(speed_test::reported_mbps({90, 10, 60, 40}), 50);
  EXPECT_DOUBLE_EQ(speed_test::reported_mbps({10, 20, 90}), 20);
  EXPECT_DOUBLE_EQ(speed_test::reported_mbps({10, 20}), 15);
  EXPECT_DOUBLE_EQ(speed_test::reported_mbps({7}), 7);
  // 10,000,000 bytes are 80 megabits, over one second. A zero duration gives 0 instead of a
  // division by zero.
  EXPECT_DOUBLE_EQ(speed_test::rate_mbps(10'000'000, 1s), 80);
  EXPECT_DOUBLE_EQ(speed_test::rate_mbps(10'000'000, 0ns), 0);

  // Control characters go, including C2 9B, the UTF-8 form of U+009B, while the printable rest of
  // an escape sequence stays. The literal is split because a b straight after \x9B would be read
  // as part of the hex number.
  EXPECT_EQ(speed_test::body_preview("a\x1b[31mred\x1b[0m\r\n\tz\x7f\xC2\x9B" "b"), "a[31mred[0mzb");
  EXPECT_EQ(speed_test::body_preview("\xFF"), "\xEF\xBF\xBD");  // replaced, not dropped
  // The limit is 400 characters, not bytes: the two-byte letter is the 400th and stays whole, and
  // the tail is cut.
  const std::string long_body = std::string(399, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(speed_test::body_preview(long_body), std::string(399, 'a') + "\xC3\xA9");
}

class SpeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The endpoints are shared by the whole process, so only this one is changed, and TearDown
    // puts them back.
    auto e = endpoints::current();
    e.speed_test = server.base_url();
    endpoints::set(e);
    // Time stands still unless offset moves, and pauses are noted rather than slept, so they add
    // nothing to the measured time.
    options.now = [this] { return base + Clock::duration(offset.load()); };
    options.sleep = [this](Clock::duration d) { pauses.push_back(d); };
  }
  void TearDown() override { endpoints::reset(); }

  // Each sample request (the first request is the warm-up) moves the clock on by the next duration.
  void durations(std::vector<std::chrono::nanoseconds> ds) {
    // Request 2 is sample 1 and takes ds[0]. Requests past the end of the list leave the clock
    // alone. The list is copied because the server uses it after this function has returned.
    server.on_request([this, ds](int n, std::uint64_t) {
      if (n >= 2 && static_cast<std::size_t>(n - 2) < ds.size()) offset += ds[static_cast<std::size_t>(n - 2)].count();
    });
  }
  std::size_t rows() {
    auto c = fixture.db->lock();
    auto st = (*c)->prepare("SELECT COUNT(*) FROM speed_test_result");
    (void)st->step();
    return static_cast<std::size_t>(*st->col_i64(0));
  }

  test::SpeedServer server;
  test::DbFixture fixture;
  speed_test::RunOptions options;
  Clock::time_point base = Clock::now();
  // Atomic because the server's request hook changes it while the run under test reads it.
  std::atomic<Clock::rep> offset{0};
  std::vector<Clock::duration> pauses;
};

TEST_F(SpeedTest, FiveSamplesReportTheMeanOfTheMiddleThree) {
  durations({8s, 2s, 1600ms, 1333333333ns, 888888888ns});  // 10, 40, 50, 60, 90 Mbit/s
  const auto t0 = clock::unix_now_secs();
  auto r = speed_test::run(*fixture.db, options);
  ASSERT_TRUE(r) << speed_test::code(r.error());
  EXPECT_NEAR(r->mbps, 50, 1e-6);
  ASSERT_EQ(r->samples.size(), 5u);
  EXPECT_NEAR(r->samples[0], 10, 1e-6);
  EXPECT_NEAR(r->samples[4], 90, 1e-6);
  // Five samples of 10,000,000 bytes; the 1,000,000 of the warm-up are left out.
  EXPECT_EQ(r->bytes_received, 50'000'000u);
  // 8000 + 2000 + 1600 + 1333.3 + 888.9 ms comes to 13822.2, cut to whole milliseconds.
  EXPECT_EQ(r->elapsed_ms, 13822u);
  EXPECT_GE(r->measured_at, t0);
  EXPECT_EQ(server.requested_bytes(), (std::vector<std::uint64_t>{1'000'000, 10'000'000, 10'000'000, 10'000'000,
                                                                   10'000'000, 10'000'000}));
  // Pauses fall between samples only, so five samples make four.
  EXPECT_EQ(pauses, std::vector<Clock::duration>(4, 200ms));

  const auto j = speed_test::to_json(*r).dump();
  // Compared as text, because the order of the keys is checked too.
  EXPECT_EQ(j.substr(0, 8), R"({"mbps":)");
  EXPECT_NE(j.find(R"(,"bytes_received":50000000,"elapsed_ms":13822,"samples":[)"), std::string::npos) << j;
  auto latest = speed_test::latest_result(*fixture.db);
  ASSERT_TRUE(latest && *latest);
  EXPECT_DOUBLE_EQ((*latest)->mbps, r->mbps);
  EXPECT_EQ((*latest)->measured_at, r->measured_at);
}

TEST_F(SpeedTest, TheBudgetStopsSamplingBeforeTheFifth) {
  // Three samples take 23.7 s and four take 31.6 s. The default budget runs out in between, so a
  // fourth sample starts and a fifth does not.
  durations({7900ms, 7900ms, 7900ms, 7900ms, 7900ms});
  auto r = speed_test::run(*fixture.db, options);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->samples.size(), 4u);
  // The warm-up and four samples.
  EXPECT_EQ(server.requests(), 5);
  EXPECT_NEAR(r->mbps, 80 / 7.9, 1e-6);
  // No budget at all: no sample.
  options.budget = Clock::duration::zero();
  auto none = speed_test::run(*fixture.db, options);
  ASSERT_FALSE(none);
  EXPECT_EQ(speed_test::code(none.error()), "no_samples");
  // The one row is from the first run; the run without samples stored nothing.
  EXPECT_EQ(rows(), 1u);
}

TEST_F(SpeedTest, ASampleWithoutMeasurableTimeCountsAsZero) {
  // The list covers two samples, so the later three take no time either and also count as samples.
  durations({0ns, 1s});
  auto r = speed_test::run(*fixture.db, options);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->samples.at(0), 0);
  EXPECT_EQ(r->samples.size(), 5u);
}

TEST_F(SpeedTest, ServiceStatusOnTheThirdSampleWritesItsLineAndStoresNothing) {
  server.fail_on(4, 503, "busy\x1b[2J\nretry later");  // request 1 is the warm-up
  durations({1s, 1s, 1s});
  testing::internal::CaptureStderr();
  auto r = speed_test::run(*fixture.db, options);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(speed_test::code(r.error()), "cloudflare_error");
  // The escape byte and the line break are gone from the preview, so the message stays on one
  // line.
  EXPECT_EQ(err, "[speed_test] Cloudflare returned HTTP 503 for " + server.base_url() +
                     "/__down?bytes=10000000 on sample 3; body preview: busy[2Jretry later\n");
  // The two good samples before the failure are not stored as a partial result.
  EXPECT_EQ(rows(), 0u);
}

TEST_F(SpeedTest, AStalledSampleIsATimeoutAndWritesNothing) {
  // Request 3 is sample 2. The test clock never moves here, so the shortened limit has to run out
  // in real time.
  server.stall_on(3);
  options.sample_limit = 300ms;
  testing::internal::CaptureStderr();
  auto r = speed_test::run(*fixture.db, options);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(speed_test::code(r.error()), "timeout");
  EXPECT_EQ(err, "");
  EXPECT_EQ(rows(), 0u);
}

TEST_F(SpeedTest, AClosedConnectionIsANetworkErrorWithItsBodyReadLine) {
  server.close_on(2);
  testing::internal::CaptureStderr();
  auto r = speed_test::run(*fixture.db, options);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(speed_test::code(r.error()), "network_error");
  // Only the start is compared, since the rest is the text of the underlying error.
  EXPECT_EQ(err.rfind("[speed_test] body read error on sample 1: ", 0), 0u) << err;
  EXPECT_EQ(rows(), 0u);
}

TEST_F(SpeedTest, NoConnectionIsANetworkErrorWithoutALine) {
  auto e = endpoints::current();
  // Nothing is expected to listen on this loopback port, so connecting fails at once.
  e.speed_test = "http://127.0.0.1:1";
  endpoints::set(e);
  testing::internal::CaptureStderr();
  auto r = speed_test::run(*fixture.db, options);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(speed_test::code(r.error()), "network_error");
}

TEST_F(SpeedTest, AFailingWarmUpChangesNothing) {
  // Request 1 is the warm-up; its status is ignored, and the five samples still give 80.
  server.fail_on(1, 500, "no");
  durations({1s, 1s, 1s, 1s, 1s});
  auto r = speed_test::run(*fixture.db, options);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->mbps, 80, 1e-6);
}

TEST_F(SpeedTest, ADatabaseFailureAfterMeasuringIsDbError) {
  // Measuring does not need the table, so the failure appears only when the result is stored.
  fixture.exec("DROP TABLE speed_test_result");
  auto r = speed_test::run(*fixture.db, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(speed_test::code(r.error()), "db_error");
}

}  // namespace
}  // namespace qm
