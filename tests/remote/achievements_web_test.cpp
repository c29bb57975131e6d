// Web data for achievements: the strict readers of both replies, the links
// and the icon's URL, and the per-app refresh against loopback servers.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <mutex>

#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "remote/achievements_web.hpp"
#include "support/http_server.hpp"

using namespace qm;
using namespace qm::remote::achievements;
using test::HttpServer;
using test::Reply;

namespace {

using Percentages = std::unordered_map<std::string, float>;
using Entries = std::unordered_map<std::string, StatsSiteEntry>;

std::string percentages_reply(const std::string& entries) {
  return R"({"achievementpercentages":{"achievements":[)" + entries + "]}}";
}

struct Endpoints {
  HttpServer api, site;
  Endpoints() {
    endpoints::Endpoints e;
    e.steam_api = api.base_url();
    e.achievement_stats = site.base_url();
    endpoints::set(e);
  }
  ~Endpoints() { endpoints::reset(); }
};

struct StepClock {
  std::chrono::steady_clock::time_point t{std::chrono::hours(100)};
  MonotonicNow fn() {
    return [this] { return t; };
  }
};

void run_refresh(AchievementWebData& data, std::uint32_t app, const MonotonicNow& now) {
  // From the blocking pool, where the feed's passes run.
  boost::asio::co_spawn(runtime::global().blocking(), refresh(data, app, now), boost::asio::use_future).get();
}

}  // namespace

TEST(AchievementPercentages, Readers) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Percentages> want;
  };
  const Case cases[] = {
      {"number and text alike",
       percentages_reply(R"({"name":"A","percent":12.5},{"name":"B","percent":"12.5"},{"name":"C","percent":7})"),
       Percentages{{"A", 12.5f}, {"B", 12.5f}, {"C", 7.0f}}},
      {"a text that is no number leaves that entry out",
       percentages_reply(R"({"name":"A","percent":"n/a"},{"name":"B","percent":"3"})"), Percentages{{"B", 3.0f}}},
      {"other kinds are left out",
       percentages_reply(
           R"({"name":"A","percent":null},{"name":"B","percent":true},{"name":"C","percent":[1]},{"name":"D","percent":{}})"),
       Percentages{}},
      {"the later of one name wins", percentages_reply(R"({"name":"A","percent":1},{"name":"A","percent":2})"),
       Percentages{{"A", 2.0f}}},
      {"unknown members are ignored",
       R"({"x":1,"achievementpercentages":{"y":[],"achievements":[{"name":"A","percent":"+1.5","z":0}]}})",
       Percentages{{"A", 1.5f}}},
      {"white space after it", percentages_reply("") + " \n", Percentages{}},
      {"a missing percent", percentages_reply(R"({"name":"A"})"), std::nullopt},
      {"a missing name", percentages_reply(R"({"percent":1})"), std::nullopt},
      {"a name that is no text", percentages_reply(R"({"name":5,"percent":1})"), std::nullopt},
      {"a member given twice", percentages_reply(R"({"name":"A","name":"B","percent":1})"), std::nullopt},
      {"achievements missing", R"({"achievementpercentages":{}})", std::nullopt},
      {"achievements no array", R"({"achievementpercentages":{"achievements":{}}})", std::nullopt},
      {"the wrapper missing", R"({"achievements":[]})", std::nullopt},
      {"an entry that is no object", percentages_reply("1"), std::nullopt},
      {"trailing bytes", percentages_reply("") + "x", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_percentages(c.text), c.want) << c.what;
}

TEST(AchievementSiteEntries, Readers) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Entries> want;
  };
  const Case cases[] = {
      {"points, null and absent",
       R"([{"achievementId":18446744073709551615,"apiName":"A","points":4294967295},{"achievementId":2,"apiName":"B","points":null},{"achievementId":3,"apiName":"C","other":"x"}])",
       Entries{{"A", {18446744073709551615ull, 4294967295u}}, {"B", {2, std::nullopt}}, {"C", {3, std::nullopt}}}},
      {"the later of one name wins", R"([{"achievementId":1,"apiName":"A"},{"achievementId":2,"apiName":"A"}])",
       Entries{{"A", {2, std::nullopt}}}},
      {"empty", " [] ", Entries{}},
      {"an object instead of an array", R"({"achievementId":1,"apiName":"A"})", std::nullopt},
      {"a missing id", R"([{"apiName":"A"}])", std::nullopt},
      {"a missing api name", R"([{"achievementId":1}])", std::nullopt},
      {"a negative id", R"([{"achievementId":-1,"apiName":"A"}])", std::nullopt},
      {"a fractional id", R"([{"achievementId":1.5,"apiName":"A"}])", std::nullopt},
      {"an id past 64 bits", R"([{"achievementId":18446744073709551616,"apiName":"A"}])", std::nullopt},
      {"points past 32 bits", R"([{"achievementId":1,"apiName":"A","points":4294967296}])", std::nullopt},
      {"points as text", R"([{"achievementId":1,"apiName":"A","points":"5"}])", std::nullopt},
      {"an api name that is no text", R"([{"achievementId":1,"apiName":1}])", std::nullopt},
      {"a member given twice", R"([{"achievementId":1,"achievementId":2,"apiName":"A"}])", std::nullopt},
      {"an element that is no object", R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_site_entries(c.text), c.want) << c.what;
}

TEST(AchievementLinks, GuideSearchAndAll) {
  endpoints::reset();
  const auto e = endpoints::current();
  AchievementWebData data;
  data.site_entries["WITH_ID"] = {987, std::nullopt};  // no points: still the site's page
  const auto with_site = links(440, "WITH_ID", "Kill 10 bosses!", data, std::string("76561198000000001"));
  EXPECT_EQ(with_site.guide, e.achievement_stats + "/apps/440/achievements/987");
  EXPECT_EQ(with_site.steam_guides, e.steam_community + "/app/440/guides/?searchText=Kill%2010%20bosses%21");
  EXPECT_EQ(with_site.all, e.steam_community + "/profiles/76561198000000001/stats/440/achievements");

  const auto without = links(440, "OTHER", "\xC3\xA9t\xC3\xA9 a-b_c.d~e/f", data, std::nullopt);
  EXPECT_EQ(without.guide, e.achievement_guides + "/steamgame/440");
  EXPECT_EQ(without.steam_guides, e.steam_community + "/app/440/guides/?searchText=%C3%A9t%C3%A9%20a-b_c.d~e%2Ff");
  EXPECT_EQ(without.all, e.steam_community + "/stats/440/achievements");
  for (const auto& url : {with_site.guide, with_site.steam_guides, with_site.all, without.guide}) EXPECT_TRUE(url.starts_with("https://")) << url;
}

TEST(AchievementIcon, OnlySafeFileNames) {
  endpoints::reset();
  const std::string base = endpoints::current().steam_media + "/steamcommunity/public/images/apps/440/";
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"0a1b2c.jpg", base + "0a1b2c.jpg"},
      {"A-Z_a.z-9", base + "A-Z_a.z-9"},
      {"...", base + "..."},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../x.jpg", std::nullopt},
      {"a/b.jpg", std::nullopt},
      {"a b.jpg", std::nullopt},
      {"a?.jpg", std::nullopt},
      {"a%2F.jpg", std::nullopt},
      {"\xC3\xA9.jpg", std::nullopt},
  };
  for (const auto& [icon, want] : cases) EXPECT_EQ(icon_url(440, icon), want) << icon.value_or("(none)");
}

TEST(AchievementWebRefresh, BothRepliesOncePerDayAndSideBySide) {
  Endpoints servers;
  // Each server answers only once the other has its request too: the two
  // are in flight together.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  auto together = [&](Reply r) {
    return [&, r](const test::RecordedRequest&) {
      std::unique_lock l(m);
      ++arrived;
      cv.notify_all();
      cv.wait_for(l, std::chrono::seconds(5), [&] { return arrived >= 2; });
      return r;
    };
  };
  servers.api.route("GET", "/ISteamUserStats/GetGlobalAchievementPercentagesForApp/v2/",
                    together(Reply::json(percentages_reply(R"({"name":"A","percent":"12.5"})"))));
  servers.site.route("GET", "/api/apps/440/achievements",
                     together(Reply::json(R"([{"achievementId":9,"apiName":"A","points":30}])")));
  StepClock clock;
  AchievementWebData data;
  const auto started = std::chrono::steady_clock::now();
  run_refresh(data, 440, clock.fn());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(arrived, 2);
  EXPECT_EQ(data.percentages, (Percentages{{"A", 12.5f}}));
  EXPECT_EQ(data.site_entries, (Entries{{"A", {9, 30}}}));
  EXPECT_EQ(data.fetched_at, clock.t);
  ASSERT_EQ(servers.api.request_count(), 1u);
  EXPECT_EQ(servers.api.requests()[0].query_value("gameid"), "440");
  EXPECT_EQ(servers.api.requests()[0].header("user-agent"), "quillmarsh/0.6.0");

  // Within the day: nothing is sent, also ten minutes on or with the clock behind.
  for (auto step : {std::chrono::steady_clock::duration(std::chrono::minutes(10)),
                    std::chrono::steady_clock::duration(std::chrono::hours(-1)),
                    std::chrono::steady_clock::duration(std::chrono::seconds(86399) - std::chrono::minutes(10) +
                                                        std::chrono::hours(1))}) {
    clock.t += step;
    run_refresh(data, 440, clock.fn());
  }
  EXPECT_EQ(servers.api.request_count(), 1u);
  EXPECT_EQ(servers.site.request_count(), 1u);
  // 86,400 s on: fetched again.
  clock.t += std::chrono::seconds(1);
  arrived = 0;
  run_refresh(data, 440, clock.fn());
  EXPECT_EQ(servers.api.request_count(), 2u);
  EXPECT_EQ(servers.site.request_count(), 2u);
}

TEST(AchievementWebRefresh, AFailedReplyIsEmptyForADayAndTheOtherStillCounts) {
  Endpoints servers;
  servers.api.route("GET", "/ISteamUserStats/GetGlobalAchievementPercentagesForApp/v2/",
                    Reply::text(403, percentages_reply(R"({"name":"A","percent":1})")));
  servers.site.route("GET", "/api/apps/7/achievements", Reply::json(R"([{"achievementId":1,"apiName":"A"}])"));
  StepClock clock;
  AchievementWebData data;
  data.percentages["OLD"] = 5;  // replaced by the fetch's empty map
  run_refresh(data, 7, clock.fn());
  EXPECT_TRUE(data.percentages.empty());
  EXPECT_EQ(data.site_entries.size(), 1u);
  clock.t += std::chrono::hours(23);
  run_refresh(data, 7, clock.fn());
  EXPECT_EQ(servers.api.request_count(), 1u);

  // A body that is no valid reply, and a server that is gone.
  servers.site.route("GET", "/api/apps/7/achievements", Reply::json(R"({"not":"an array"})"));
  clock.t += std::chrono::hours(1);
  run_refresh(data, 7, clock.fn());
  EXPECT_TRUE(data.site_entries.empty());
  endpoints::Endpoints e = endpoints::current();
  e.steam_api = "http://127.0.0.1:1";
  e.achievement_stats = "http://127.0.0.1:1";
  endpoints::set(e);
  AchievementWebData fresh;
  run_refresh(fresh, 7, clock.fn());
  EXPECT_TRUE(fresh.percentages.empty());
  EXPECT_TRUE(fresh.site_entries.empty());
  EXPECT_TRUE(fresh.fetched_at);
}
