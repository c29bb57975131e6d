// Download estimates against the maker's service on loopback and a real
// speed-test table.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>

#include "commands/dispatcher.hpp"
#include "downloads/downloads.hpp"
#include "support/hestmoor_fixture.hpp"

namespace qm {
namespace {

// Asks for estimates with a stored key, a scripted size service and a speed table that starts
// empty. A reply joins the two sources: the size comes from the service, the speed from the newest
// measurement.
class Downloads : public test::HestmoorFixture {
 protected:
  void SetUp() override {
    HestmoorFixture::SetUp();
    store_key();
  }
  // The time of measurement decides which row counts, so tests that add several speeds pass rising
  // values.
  void speed(double mbps, std::int64_t at = 100) {
    fixture.exec("INSERT INTO speed_test_result (mbps, measured_at) VALUES (" + std::to_string(mbps) + ", " +
                 std::to_string(at) + ")");
  }
  // Runs the command's body directly and returns its JSON, or "error:" and the code, so that both
  // outcomes compare as text.
  std::string estimate(std::uint32_t app_id) {
    const commands::Command* c = commands::find("download_estimate_get");
    Json args = Json::object();
    args["appId"] = app_id;
    commands::Call call(app, "download_estimate_get", args);
    auto r = c->body(call);
    return r ? r->dump() : "error:" + r.error();
  }
};

TEST(DownloadEstimateArithmetic, SecondsAtEightyFivePercent) {
  // 10 GB is 80,000 million bits; at 85 of 100 Mbit/s that takes 941.2 seconds, rounded to 941.
  EXPECT_EQ(downloads::estimate_seconds(10'000'000'000ull, 100), 941u);
  EXPECT_EQ(downloads::estimate_seconds(10'625'000, 100), 1u);
  EXPECT_EQ(downloads::estimate_seconds(15'937'500, 100), 2u);  // 1.5 rounds away from zero
  // One byte less than half a second's worth, so it rounds down to 0.
  EXPECT_EQ(downloads::estimate_seconds(5'312'499, 100), 0u);
  // Without a usable speed, be it zero, negative or not a number, the result is 0 instead of a
  // division.
  EXPECT_EQ(downloads::estimate_seconds(1'000, 0), 0u);
  EXPECT_EQ(downloads::estimate_seconds(1'000, -5), 0u);
  EXPECT_EQ(downloads::estimate_seconds(1'000, std::numeric_limits<double>::quiet_NaN()), 0u);
  // The quotient is far beyond 64 bits and must stop at the largest value, since converting such a
  // double to an integer is undefined.
  EXPECT_EQ(downloads::estimate_seconds(std::numeric_limits<std::uint64_t>::max(), 1e-300),
            std::numeric_limits<std::uint64_t>::max());
}

TEST_F(Downloads, TheFourForms) {
  api.set_installation_size(10, 10'000'000'000ull, 3);
  // Two samples are too few to trust a median, so the size counts as unknown; game 10 with three
  // is accepted.
  api.set_installation_size(20, 5'000, 2);
  EXPECT_EQ(estimate(10), R"({"status":"needs_speed_test","app_id":10,"size_bytes":10000000000,"sample_count":3})");
  EXPECT_EQ(estimate(20), R"({"status":"size_unknown","app_id":20,"mbps":null})");
  EXPECT_EQ(estimate(30), R"({"status":"size_unknown","app_id":30,"mbps":null})");  // 404
  speed(50, 100);
  speed(100, 200);  // the newest counts
  EXPECT_EQ(estimate(10),
            R"({"status":"ready","app_id":10,"size_bytes":10000000000,"sample_count":3,"mbps":100.0,"estimate_seconds":941})");
  EXPECT_EQ(estimate(30), R"({"status":"size_unknown","app_id":30,"mbps":100.0})");

  const auto r = api.requests("GET", "/quillmarsh/installation/10").at(0);
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kKey);
  // A lookup carries the key but not the client id, which goes out with submitted sizes.
  EXPECT_FALSE(r.header("x-client-id"));
}

TEST_F(Downloads, FailedLookupsAreSizeUnavailableWithTheirCode) {
  // A measured speed of 0 is still a measurement: the reply is ready with 0.0, not
  // needs_speed_test.
  speed(0);
  api.set_installation_size(10, 1'000'000, 5);
  EXPECT_EQ(estimate(10), R"({"status":"ready","app_id":10,"size_bytes":1000000,"sample_count":5,"mbps":0.0,"estimate_seconds":0})");
  // A body that is not JSON, repeats a key, or has a negative or missing size is reported like a
  // broken connection, so no half-read reply becomes an estimate.
  const std::pair<test::Reply, const char*> cases[] = {
      {test::Reply::text(500, ""), "hestmoor_error"},
      {test::Reply::text(401, ""), "unauthorized"},
      {test::Reply::text(200, "<html>"), "network_error"},
      {test::Reply::json(R"({"app_id":10,"size_bytes_median":1,"sample_count":4,"app_id":10})"), "network_error"},
      {test::Reply::json(R"({"app_id":10,"size_bytes_median":-1,"sample_count":4})"), "network_error"},
      {test::Reply::json(R"({"app_id":10,"sample_count":4})"), "network_error"},
  };
  for (const auto& [reply, reason] : cases) {
    api.script("GET", "/quillmarsh/installation/10", reply, 1);
    EXPECT_EQ(estimate(10), std::string(R"({"status":"size_unavailable","app_id":10,"mbps":0.0,"reason":")") + reason + "\"}");
  }
  // Unknown fields are ignored, so the service may add some without breaking the estimate.
  api.script("GET", "/quillmarsh/installation/10",
             test::Reply::json(R"({"app_id":10,"size_bytes_median":1,"sample_count":4,"last_updated":"2026-01-01","x":[]})"), 1);
  EXPECT_EQ(estimate(10), R"({"status":"ready","app_id":10,"size_bytes":1,"sample_count":4,"mbps":0.0,"estimate_seconds":0})");
  key_store::set_cached_steam_api_key(std::nullopt);
  // Counted beforehand so that the check below proves the missing key stops the lookup before a
  // request is sent.
  const auto sent = api.requests().size();
  EXPECT_EQ(estimate(10), R"({"status":"size_unavailable","app_id":10,"mbps":0.0,"reason":"no_api_key"})");
  EXPECT_EQ(api.requests().size(), sent);
}

TEST_F(Downloads, OnlyTheSpeedTestTableFailsTheCommand) {
  // A failing service is part of a normal reply, but without the speed table there is no reply to
  // give.
  fixture.exec("DROP TABLE speed_test_result");
  EXPECT_EQ(estimate(10), "error:db_error");
}

TEST_F(Downloads, AtMostSixLookupsInFlight) {
  // Each lookup is held 150 ms by the service; arrivals show how many overlap.
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  api.server().set_fallback([&](const test::RecordedRequest&) {
    // The service may answer several requests at once, so the list of arrivals is guarded.
    std::lock_guard l(m);
    arrivals.push_back(std::chrono::steady_clock::now());
    test::Reply r = test::Reply::text(404, "");
    r.delay = std::chrono::milliseconds(150);
    return r;
  });
  std::vector<std::future<std::string>> all;
  // The async policy gives each call its own thread; deferred calls would run one by one in get()
  // and never overlap.
  for (std::uint32_t i = 0; i < 20; ++i) all.push_back(std::async(std::launch::async, [this, i] { return estimate(i); }));
  for (auto& f : all) EXPECT_NE(f.get().find("size_unknown"), std::string::npos);
  std::lock_guard l(m);
  ASSERT_EQ(arrivals.size(), 20u);
  std::sort(arrivals.begin(), arrivals.end());
  std::size_t peak = 0;
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    std::size_t n = 0;
    // Counts the arrivals within 140 ms of arrival i. Each reply takes 150 ms, so these lookups
    // were all open together; with a limit of six, a seventh has to wait for a reply and falls
    // outside the window. The 10 ms between the two figures allow for timing jitter.
    for (std::size_t j = i; j < arrivals.size() && arrivals[j] - arrivals[i] < std::chrono::milliseconds(140); ++j) ++n;
    peak = std::max(peak, n);
  }
  EXPECT_LE(peak, 6u);
  EXPECT_GE(peak, 2u);  // they do run side by side
}

}  // namespace
}  // namespace qm
