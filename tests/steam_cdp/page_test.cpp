// The expressions sent to the Steam client, run in a stand-in of its page
// (Node.js, steam_page.js) behind the fake debugging endpoint: the store
// finder, the update bodies and the queue script.
#include <gtest/gtest.h>

#include "steam_cdp/downloads.hpp"
#include "steam_cdp/fixture.hpp"
#include "steam_cdp/updates.hpp"

using namespace qm;
using namespace qm::steam_cdp;
using test::DevToolsAt;
using test::FakeDevTools;
using test::NodePage;
using Kind = SteamCdpError::Kind;

namespace {

// The fake endpoint answering from a page with `layout`.
struct Page {
  // Every evaluation the back end sends to the fake endpoint is run by the Node page, so these
  // tests go through the real request path.
  explicit Page(const Json& layout = Json::object()) : node(layout), at(steam.base_url()) {
    steam.on_evaluate(node.script());
  }
  // The page keeps adding to this list, so it covers all evaluations so far and not just the
  // latest; later checks index past the earlier calls.
  Json calls() const { return node.last()["calls"]; }
  int loads() const { return node.last()["loads"].get<int>(); }

  // Reads the queue with the store's data replaced first.
  std::expected<Downloads, SteamCdpError> queue(const Json& page) {
    // The expression "0" does nothing itself; it is only a carrier for the new page data, which
    // download_queue then reads through the endpoint.
    node.evaluate("0", page);
    return download_queue();
  }

  // The order is needed: at takes its address from steam, so steam must be built first.
  // Destruction runs backwards, which resets the endpoint before the fake goes, and drops the fake
  // before the node that its script points to.
  NodePage node;
  FakeDevTools steam;
  DevToolsAt at;
};

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would leave only the helper. It must come before the Page, which starts Node.
#define REQUIRE_NODE() \
  if (!NodePage::available()) GTEST_SKIP() << "Node.js is not installed"

// One entry as the page records it. The client id is a Json because the page hands it over as a
// string, "0" by default.
Json call(const char* fn, std::uint32_t id, const Json& client) { return Json{{"fn", fn}, {"appId", id}, {"clientId", client}}; }

}  // namespace

// Ids are sent in the order given and duplicates are kept, so 570, 730, 570 makes three calls.
TEST(SteamPageUpdates, ResumeEachIdInOrderWithTheClientId) {
  REQUIRE_NODE();
  Page p;
  EXPECT_EQ(resume_body(std::vector<std::uint32_t>{570, 730, 570}),
            "for (const id of [570,730,570]) SteamClient.Downloads.ResumeAppUpdate(id, clientId); return true;");
  EXPECT_EQ(resume_body({}), "for (const id of []) SteamClient.Downloads.ResumeAppUpdate(id, clientId); return true;");
  EXPECT_EQ(pause_body(4294967295u), "SteamClient.Downloads.PauseAppUpdate(4294967295, clientId); return true;");

  ASSERT_TRUE(resume_updates(std::vector<std::uint32_t>{570, 730, 570}));
  EXPECT_EQ(p.calls(), Json::array({call("ResumeAppUpdate", 570, "0"), call("ResumeAppUpdate", 730, "0"),
                                    call("ResumeAppUpdate", 570, "0")}));
  // An empty list loops zero times and still returns true, so it succeeds and the count stays at
  // three.
  ASSERT_TRUE(resume_updates({}));
  EXPECT_EQ(p.calls().size(), 3u);
  ASSERT_TRUE(pause_update(0));
  ASSERT_TRUE(pause_update(4294967295u));
  // Indexes 3 and 4 follow the three resume calls already recorded.
  EXPECT_EQ(p.calls()[3], call("PauseAppUpdate", 0, "0"));
  EXPECT_EQ(p.calls()[4], call("PauseAppUpdate", 4294967295u, "0"));
}

TEST(SteamPageUpdates, RemoteClientIdIsPassedOn) {
  REQUIRE_NODE();
  Page p(Json{{"clientId", "7654321"}});
  ASSERT_TRUE(pause_update(440));
  EXPECT_EQ(p.calls(), Json::array({call("PauseAppUpdate", 440, "7654321")}));
}

TEST(SteamPageUpdates, AThrowingResumeStopsTheRestAndIsAScriptError) {
  REQUIRE_NODE();
  Page p(Json{{"resumeThrowsFor", 730}});
  auto r = resume_updates(std::vector<std::uint32_t>{570, 730, 440});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Script);
  // The call for 730 is recorded before it throws, 440 is never reached, and the resume of 570 is
  // not undone.
  EXPECT_EQ(p.calls(), Json::array({call("ResumeAppUpdate", 570, "0"), call("ResumeAppUpdate", 730, "0")}));
}

TEST(SteamPageStore, FoundOnceThenTakenFromThePage) {
  REQUIRE_NODE();
  // The store can sit in the page's modules in two shapes, and the finder has to recognise both.
  for (const char* shape : {"member", "exports"}) {
    Page p(Json{{"store", shape}});
    ASSERT_TRUE(pause_update(1)) << shape;
    // The first call has to scan, so its load count is the baseline; an unchanged count later
    // shows that the update and queue scripts both reuse the store already found.
    const int first = p.loads();
    EXPECT_GT(first, 0) << shape;
    ASSERT_TRUE(pause_update(2)) << shape;
    ASSERT_TRUE(download_queue()) << shape;
    EXPECT_EQ(p.loads(), first) << shape;  // no second scan
  }
}

TEST(SteamPageStore, MissingStoreOrBundle) {
  REQUIRE_NODE();
  for (const char* shape : {"none", "no-bundle"}) {
    Page p(Json{{"store", shape}});
    auto r = pause_update(1);
    ASSERT_FALSE(r) << shape;
    EXPECT_EQ(r.error().kind, Kind::StoreMissing) << shape;
    auto q = download_queue();
    ASSERT_FALSE(q) << shape;
    EXPECT_EQ(q.error().kind, Kind::StoreMissing) << shape;
    // With no store found, neither script may reach the client, so no call is recorded.
    EXPECT_EQ(p.calls(), Json::array()) << shape;
  }
  // A chunk list whose runtime never hands over its loader: the scan throws.
  Page p(Json{{"store", "no-callback"}});
  auto r = resume_updates(std::vector<std::uint32_t>{1});
  ASSERT_FALSE(r);
  // An exception in the page is reported as a script error, which keeps it apart from a scan that
  // ends without finding the store.
  EXPECT_EQ(r.error().kind, Kind::Script);
}

// With nothing in the store the script still gives a complete value that the strict reader
// accepts: zeros, phase "None", a null time and an empty list.
TEST(SteamPageQueue, EmptyClient) {
  REQUIRE_NODE();
  Page p;
  auto d = download_queue();
  ASSERT_TRUE(d) << code(d.error());
  EXPECT_EQ(dump_json(to_json(*d)),
            R"({"overview":{"appId":0,"phase":"None","paused":false,"networkBytesPerSecond":0,"discBytesPerSecond":0,)"
            R"("percent":0,"etaSeconds":null},"items":[]})");
}

TEST(SteamPageQueue, EntriesGroupsSumsAndMainKind) {
  REQUIRE_NODE();
  Page p;
  // The second kind is the first with a truthy has_update, so it supplies percent and time: 49.5
  // becomes 50 and 12.5 becomes 13. The byte counts come from the third progress element of every
  // kind, updating or not: 100 + 50 = 150 and 1000 + 500 = 1500. Kinds without that element add
  // nothing.
  const Json kinds = Json::parse(R"([
    {"has_update": false, "overall_percent_complete": 10, "overall_estimated_time_remaining_sec": 5,
     "progress": [{}, {}, {"bytes_in_progress": 100, "bytes_total": 1000}]},
    {"has_update": 1, "overall_percent_complete": 49.5, "overall_estimated_time_remaining_sec": 12.5,
     "progress": [{}, {}, {"bytes_in_progress": 50, "bytes_total": 500}]},
    {"has_update": true, "overall_percent_complete": 99, "progress": [{}, {}]},
    {"has_update": true}
  ])");
  const Json page = Json{
      {"items",
       Json::array({
           // A group of two entries, then a plain entry.
           Json::array({Json{{"appid", 570}, {"active", 1}, {"queue_index", 0}, {"update_type_info", kinds}},
                        Json{{"appid", 730}, {"paused", "yes"}, {"completed", 0}}}),
           Json{{"appid", 440}, {"completed", true}, {"queue_index", 3}, {"extra", "dropped"},
                {"update_type_info", Json::array({Json{{"overall_percent_complete", 123.6},
                                                       {"overall_estimated_time_remaining_sec", 0.4}}})}},
       })},
      {"overview", Json{{"update_appid", "570"}, {"update_state", "Downloading"}, {"paused", 0},
                        {"update_network_bytes_per_second", 1234.5}, {"update_disc_bytes_per_second", 99.4},
                        {"overall_percent_complete", -5}, {"overall_estimated_time_remaining_sec", -3}}}};
  auto d = p.queue(page);
  ASSERT_TRUE(d) << code(d.error());
  // Speeds are rounded, 1234.5 to 1235 and 99.4 to 99; percent -5 is raised to 0, and a time of -3
  // means none. The overview takes its app id from the string "570", which an entry may not do.
  EXPECT_EQ(d->overview, (Overview{570, "Downloading", false, 1235, 99, 0, std::nullopt}));
  ASSERT_EQ(d->items.size(), 3u);
  // Sums over every kind; percent and time from the first kind with an update.
  EXPECT_EQ(d->items[0], (DownloadItem{570, true, false, false, 0, 150, 1500, 50, 13}));
  // Flags go by JavaScript truth, so "yes" is true and 0 is false. A missing queue_index becomes
  // -1.
  EXPECT_EQ(d->items[1], (DownloadItem{730, false, true, false, -1, 0, 0, 0, std::nullopt}));
  // The only kind has no has_update, yet its figures are used: 123.6 is capped at 100 and 0.4
  // rounds to 0.
  EXPECT_EQ(d->items[2], (DownloadItem{440, false, false, true, 3, 0, 0, 100, 0}));
}

TEST(SteamPageQueue, PercentAndRemainingTimeRules) {
  REQUIRE_NODE();
  Page p;
  // (overall_percent_complete, percent), (overall_estimated_time_remaining_sec, eta)
  const std::pair<Json, int> percents[] = {{123.6, 100}, {-5, 0}, {"abc", 0}, {49.5, 50}, {49.4, 49},
                                           {nullptr, 0}, {"77", 77}, {100, 100}};
  for (const auto& [in, want] : percents) {
    auto d = p.queue(Json{{"overview", Json{{"overall_percent_complete", in}}}, {"items", Json::array()}});
    ASSERT_TRUE(d) << in;
    EXPECT_EQ(d->overview.percent, want) << in;
  }
  // The sign is tested before rounding: 0 and -3 give no time, while 0.4 is positive and gives a
  // time of 0 seconds.
  const std::pair<Json, std::optional<std::uint64_t>> etas[] = {
      {0, std::nullopt}, {-3, std::nullopt}, {"soon", std::nullopt}, {nullptr, std::nullopt},
      {0.4, 0},          {12.5, 13},         {"60", 60},             {3600, 3600}};
  for (const auto& [in, want] : etas) {
    auto d = p.queue(Json{{"overview", Json{{"overall_estimated_time_remaining_sec", in}}}, {"items", Json::array()}});
    ASSERT_TRUE(d) << in;
    EXPECT_EQ(d->overview.eta_seconds, want) << in;
  }
}

TEST(SteamPageQueue, UnreadableValuesFailTheWholeCall) {
  REQUIRE_NODE();
  Page p;
  // App ids, queue positions and byte counts are not rounded or converted as speeds and percents
  // are, so a fraction or a string fails the call. These pages leave out the overview, which is
  // not the cause: the map test below does so too and succeeds.
  const Json bad_pages[] = {
      Json{{"items", Json::array({Json{{"active", true}}})}},                     // appid absent
      Json{{"items", Json::array({Json{{"appid", nullptr}}})}},                   // appid null
      Json{{"items", Json::array({Json{{"appid", "570"}}})}},                     // appid a string
      Json{{"items", Json::array({Json{{"appid", 570}, {"queue_index", 1.5}}})}},  // a fraction
      Json{{"items", Json::array({Json{{"appid", 570},
                                       {"update_type_info",
                                        Json::array({Json{{"progress", Json::array({0, 0, Json{{"bytes_total", 2.5}}})}}})}}})}},
      Json{{"items", Json::array({Json{{"appid", 570}}, Json{{"appid", -1}}})}},  // one bad entry of two
  };
  for (const auto& page : bad_pages) {
    auto d = p.queue(page);
    ASSERT_FALSE(d) << page;
    EXPECT_EQ(d.error().kind, Kind::Script) << page;
  }
}

TEST(SteamPageQueue, ItemsInTheStoresOrderFromAMap) {
  REQUIRE_NODE();
  Page p;
  // m_DownloadItems as an object keyed by app id: its values in key order.
  auto d = p.queue(Json{{"items", Json{{"20", Json{{"appid", 20}}}, {"10", Json{{"appid", 10}}}}}});
  ASSERT_TRUE(d) << code(d.error());
  ASSERT_EQ(d->items.size(), 2u);
  // JavaScript lists integer-like keys in ascending order, so 10 comes before 20 although the page
  // data names 20 first.
  EXPECT_EQ(d->items[0].app_id, 10u);
  EXPECT_EQ(d->items[1].app_id, 20u);
}
