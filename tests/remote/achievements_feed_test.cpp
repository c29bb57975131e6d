// The achievements feed over a fixture Steam folder: the play it follows,
// the gates, the stats file's time, new unlocks with their order and
// bounds, names from the schema, web data from loopback servers, and the
// task's pauses and end.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <limits>

#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "remote/achievements.hpp"
#include "steam_local/fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/http_server.hpp"
#include "support/kv_writer.hpp"

using namespace qm;
using namespace qm::remote;
using namespace qm::remote::achievements;
using test::Reply;

namespace {

// ACCOUNT below is this ID minus 76561197960265728, the ID of account 0: 76561198000000001 -
// 76561197960265728 = 39734273. The feed derives the account from the stored text to find the
// stats file, so the two constants must change together.
constexpr const char* STEAM_ID = "76561198000000001";
constexpr std::uint64_t ACCOUNT = 39734273;
constexpr std::uint32_t APP = 440;
constexpr std::int64_t PLAY_START = 1'700'000'000;  // seconds

const std::string PERCENTAGES_PATH = "/ISteamUserStats/GetGlobalAchievementPercentagesForApp/v2/";

// A play record's start is in milliseconds, and the extra 250 keeps it off a whole second. The
// feed cuts it down to seconds before it subtracts its ten: 1700000000250 becomes 1700000000, and
// `since` is 1699999990.
NowPlaying steam_game(std::uint32_t app, std::int64_t started_secs = PLAY_START, std::optional<std::string> name = "Tea Party") {
  return NowPlaying{"steam", std::to_string(app), std::move(name), std::nullopt, started_secs * 1000 + 250};
}

// Holds one feed with everything it reads: a fixture Steam folder, two loopback servers, two
// clocks that only a test moves, and the channels for the play and the published list. A test
// changes files, settings or clocks, calls pass() and then looks at published(). The environment's
// lambdas capture `this`, so a rig has to stay where it was built.
struct FeedRig : test::AppFixture {
  test::SteamTree steam;
  test::HttpServer api, site;
  // One minute into the play, so unlocks up to PLAY_START + 60 lie in the past and well inside the
  // 24 hours of the publishing rule.
  std::int64_t wall_ms = (PLAY_START + 60) * 1000;
  // Separate from wall_ms, so a test can age the web data without moving the unlocks towards the
  // end of their 24 hours.
  std::chrono::steady_clock::time_point mono{std::chrono::hours(10)};
  std::pair<NowPlayingFeed::Sender, NowPlayingFeed::Receiver> np = NowPlayingFeed::make(std::nullopt);
  std::pair<AchievementsFeed::Sender, AchievementsFeed::Receiver> feed = AchievementsFeed::make({});
  std::unique_ptr<Feed> f;
  // Counts up by one second with each stats file written. Real write times could fall together or
  // depend on the machine; these differ by construction.
  std::int64_t stats_mtime = 1'000;

  // The user, the setting and the endpoints are in place before the feed is made, so the first
  // pass already finds remote enabled and both servers reachable.
  explicit FeedRig(std::string language = "english") {
    exec(std::string("INSERT INTO user (steam_id, persona_name, avatar_url, created_at) VALUES ('") + STEAM_ID +
         "', 'Ann', 'a', 1)");
    set("remote_enabled", "1");
    // Endpoints are one setting for the whole process, so the rig built last decides where
    // requests go, and the destructor puts the defaults back for the next test.
    endpoints::Endpoints e;
    e.steam_api = api.base_url();
    e.achievement_stats = site.base_url();
    endpoints::set(e);
    // The percentage arrives as text, "12.5", and only ACH_ONE has one. Tests use any other API
    // name to get an unlock without web data.
    api.route("GET", PERCENTAGES_PATH,
              Reply::json(R"({"achievementpercentages":{"achievements":[{"name":"ACH_ONE","percent":"12.5"}]}})"));
    // The site's own number 77 ends up in the guide link, while apiName is what ties the entry to
    // an unlock.
    site.route("GET", "/api/apps/440/achievements",
               Reply::json(R"([{"achievementId":77,"apiName":"ACH_ONE","points":25}])"));
    Environment env;
    env.now_ms = [this] { return wall_ms; };
    env.monotonic = [this] { return mono; };
    env.language = [language] { return language; };
    f = std::make_unique<Feed>(app, std::move(env));
  }
  ~FeedRig() { endpoints::reset(); }

  // Inserts or overwrites, so a test can switch the same key several times.
  void set(const std::string& key, const std::string& value) {
    exec("INSERT INTO settings (key, value, updated_at) VALUES ('" + key + "', '" + value +
         "', 1) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  }
  std::filesystem::path stats_path(std::uint32_t app = APP) const { return stats_file_path(steam.root, ACCOUNT, app); }
  // Writes the stats file with a modification time of its own.
  void stats(const test::KvUnlocks& unlocks, std::uint32_t app = APP) {
    // The time is set after the content, since writing would replace it. Each call gives a new
    // time even for equal unlocks, which is what makes the next pass read the file; a test that
    // wants an unchanged time writes the file itself.
    test::write_kv(stats_path(app), test::stats_file(unlocks));
    test::set_mtime(stats_path(app), ++stats_mtime);
  }
  void schema(const std::vector<test::KvSchemaEntry>& entries, std::string_view language = "english") {
    // Written for APP alone. Unlike stats() it sets no time, because the feed rereads the schema
    // when an unlock is lacking and not when the file changes.
    test::write_kv(schema_file_path(steam.root, APP), test::schema_file(APP, "Schema Name", entries, language));
  }
  void play(std::optional<NowPlaying> record) { np.first.send(std::move(record)); }
  // Runs one pass to its end: get() blocks until the coroutine is done and rethrows what it threw.
  // The list can therefore be checked right after, without waiting.
  void pass() {
    // On the blocking pool, as the task runs its passes.
    boost::asio::co_spawn(runtime::global().blocking(), f->pass(feed.first, np.second), boost::asio::use_future).get();
  }
  std::vector<Achievement> published() const { return feed.second.borrow(); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& a : published()) out.push_back(a.id);
    return out;
  }
};

// The form of a published id: app, API name and unlock time in seconds, as in
// "440:ACH_ONE:1700000030". Without a schema entry the name is stat and bit, as in "1_0".
std::string id(std::int64_t at, const std::string& api = "ACH_ONE", std::uint32_t app = APP) {
  return std::to_string(app) + ":" + api + ":" + std::to_string(at);
}

}  // namespace

TEST(AchievementsFeed, APublishedUnlockCarriesEverything) {
  FeedRig rig;
  // The name has spaces and an exclamation mark so that the guide search link below has something
  // to escape: "%20" and "%21".
  rig.schema({{"1", "0", "ACH_ONE", "Kill 10 bosses!", "Ten of them", "abc123.jpg"}});
  rig.stats({{{"1", "0"}, PLAY_START + 30}});
  rig.play(steam_game(APP));
  rig.pass();
  const auto list = rig.published();
  ASSERT_EQ(list.size(), 1u);
  const Achievement& a = list[0];
  const auto e = endpoints::current();
  EXPECT_EQ(a.id, id(PLAY_START + 30));
  EXPECT_EQ(a.app_id, APP);
  EXPECT_EQ(a.game, "Tea Party");  // the record's name comes first
  EXPECT_EQ(a.api_name, "ACH_ONE");
  EXPECT_EQ(a.name, "Kill 10 bosses!");
  EXPECT_EQ(a.description, "Ten of them");
  EXPECT_EQ(a.icon_url, e.steam_media + "/steamcommunity/public/images/apps/440/abc123.jpg");
  EXPECT_EQ(a.unlocked_at, (PLAY_START + 30) * 1000);
  EXPECT_EQ(a.global_percent, 12.5f);
  EXPECT_EQ(a.points, 25u);
  EXPECT_EQ(a.links.guide, rig.site.base_url() + "/apps/440/achievements/77");
  EXPECT_EQ(a.links.steam_guides, e.steam_community + "/app/440/guides/?searchText=Kill%2010%20bosses%21");
  EXPECT_EQ(a.links.all, e.steam_community + "/profiles/" + STEAM_ID + "/stats/440/achievements");
  ASSERT_TRUE(rig.f->tracked());
  // The start lost its 250 milliseconds and then ten seconds: 1700000000 - 10.
  EXPECT_EQ(rig.f->tracked()->since, PLAY_START - 10);

  // Without a record name the schema's game name is taken.
  FeedRig nameless;
  // The second rig now owns the process-wide endpoints, so all checks on the first one had to come
  // before it. This entry has no icon, hence no icon URL below.
  nameless.schema({{"1", "0", "ACH_ONE", "One", "", {}}});
  nameless.stats({{{"1", "0"}, PLAY_START}});
  nameless.play(steam_game(APP, PLAY_START, std::nullopt));
  nameless.pass();
  ASSERT_EQ(nameless.published().size(), 1u);
  EXPECT_EQ(nameless.published()[0].game, "Schema Name");
  EXPECT_FALSE(nameless.published()[0].icon_url);
}

TEST(AchievementsFeed, UnlocksFromTenSecondsBeforeThePlayOn) {
  FeedRig rig;
  // `since` is PLAY_START - 10 and belongs to the play itself: "b" lies exactly on it and stays,
  // "c" is one second earlier and is dropped. All four are younger than 24 hours, so only this
  // limit decides.
  rig.stats({{{"1", "a"}, PLAY_START - 5},
             {{"1", "b"}, PLAY_START - 10},
             {{"1", "c"}, PLAY_START - 11},
             {{"1", "d"}, PLAY_START - 3600}});
  rig.play(steam_game(APP));
  rig.pass();
  // No schema: the fallback names; published newest first.
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{id(PLAY_START - 5, "1_a"), id(PLAY_START - 10, "1_b")}));
  const auto a = rig.published()[0];
  EXPECT_EQ(a.name, FALLBACK_NAME);
  EXPECT_EQ(a.description, "");
  EXPECT_FALSE(a.icon_url);
  // The fallback name "1_a" matches nothing the web servers list, so there is no percentage, and
  // the guide link leads to the game's page instead of one achievement.
  EXPECT_FALSE(a.global_percent);
  EXPECT_EQ(a.links.guide, endpoints::current().achievement_guides + "/steamgame/440");
}

TEST(AchievementsFeed, OneSecondsUnlocksByStatThenBitAfterWhatWasPublished) {
  FeedRig rig;
  const std::int64_t t = PLAY_START + 100;
  // Published alone first, so that the next pass has an older entry with the very same time to
  // place the new ones behind.
  rig.stats({{{"5", "0"}, t}});
  rig.play(steam_game(APP));
  rig.pass();
  // "10" sorts before "2" (bytes); within a stat "0" before "00".
  rig.stats({{{"5", "0"}, t}, {{"2", "1"}, t}, {{"10", "00"}, t}, {{"10", "0"}, t}, {{"3", "0"}, t + 1}});
  rig.pass();
  // The newest time leads. At t, "5_0" keeps its place before the three new ones, although both
  // "10" and "2" sort before "5". New entries are ordered among themselves and then go behind
  // equals already published.
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{id(t + 1, "3_0"), id(t, "5_0"), id(t, "10_0"), id(t, "10_00"),
                                                 id(t, "2_1")}));
}

TEST(AchievementsFeed, TheListsBounds) {
  // Table of the publishing rule on its own: 24 hours at the instant, newest first, 50 at most.
  const std::int64_t now = 10'000'000'000;
  auto entry = [](std::int64_t at, std::string id) {
    Achievement a;
    a.unlocked_at = at;
    a.id = std::move(id);
    return a;
  };
  auto ids = [](const std::vector<Achievement>& l) {
    std::vector<std::string> out;
    for (const auto& a : l) out.push_back(a.id);
    return out;
  };
  // The limit is inclusive: an entry aged exactly PUBLISHED_FOR_MS stays, one millisecond more
  // drops it. A time ahead of the clock is kept and sorts first, and the two equal times keep the
  // order they came in.
  EXPECT_EQ(ids(publishable({entry(now - PUBLISHED_FOR_MS, "exactly 24 h"), entry(now - PUBLISHED_FOR_MS - 1, "older"),
                             entry(now + 5, "ahead"), entry(now, "now-a"), entry(now, "now-b")},
                            now)),
            (std::vector<std::string>{"ahead", "now-a", "now-b", "exactly 24 h"}));
  std::vector<Achievement> many;
  // Entry 50 is just 50 seconds old, so its age cannot be what removes it. Only the limit of 50
  // does, which leaves "49" as the last.
  for (int i = 0; i < 51; ++i) many.push_back(entry(now - 1000 * i, std::to_string(i)));
  const auto kept = publishable(many, now);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.back().id, "49");

  // Through the feed: a 51st unlock within a day pushes out the oldest.
  FeedRig rig;
  test::KvUnlocks unlocks;
  // Fifty unlocks one second apart, from "1_100" at PLAY_START to "1_149" at PLAY_START + 49.
  // Distinct times make it certain which one is the oldest.
  for (int i = 0; i < 50; ++i) unlocks[{"1", std::to_string(100 + i)}] = PLAY_START + i;
  rig.stats(unlocks);
  rig.play(steam_game(APP));
  rig.pass();
  ASSERT_EQ(rig.published().size(), 50u);
  unlocks[{"2", "0"}] = PLAY_START + 50;
  rig.stats(unlocks);
  rig.pass();
  ASSERT_EQ(rig.published().size(), 50u);
  EXPECT_EQ(rig.published().front().id, id(PLAY_START + 50, "2_0"));
  // "1_100" at PLAY_START was pushed out, so "1_101" one second later is now the last.
  EXPECT_EQ(rig.published().back().id, id(PLAY_START + 1, "1_101"));
}

TEST(AchievementsFeed, ATimePastWhatMillisecondsHoldIsKeptAtTheLargest) {
  FeedRig rig;
  test::KvWriter w;
  // Written by hand because this takes a 64-bit value (type 7). The ordinary 32-bit unlock beside
  // it shows that the extreme one does not spoil the rest.
  w.begin("cache").begin("1").begin("AchievementTimes").i64("0", std::numeric_limits<std::int64_t>::max(), 7)
      .i32("1", static_cast<std::int32_t>(PLAY_START + 1)).end().end().end().end();
  test::write_kv(rig.stats_path(), w.bytes());
  rig.play(steam_game(APP));
  rig.pass();
  ASSERT_EQ(rig.published().size(), 2u);
  // Seconds times 1000 would overflow here, so the milliseconds stop at the largest value. The id
  // is built from the seconds as the file has them and is unaffected.
  EXPECT_EQ(rig.published()[0].unlocked_at, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rig.published()[0].id, id(std::numeric_limits<std::int64_t>::max(), "1_0"));
  EXPECT_EQ(rig.published()[1].unlocked_at, (PLAY_START + 1) * 1000);
}

TEST(AchievementsFeed, MidPlayStartPublishesEverythingOfTheLastDay) {
  FeedRig rig;
  const std::int64_t started = PLAY_START - 2 * 86400;  // a two-day play
  // The clock stands exactly on PLAY_START, so an unlock at PLAY_START - 86400 is exactly 24 hours
  // old, which still counts.
  rig.wall_ms = PLAY_START * 1000;
  rig.stats({{{"1", "0"}, started + 5}, {{"1", "1"}, PLAY_START - 86400}, {{"1", "2"}, PLAY_START - 100}});
  rig.play(steam_game(APP, started));
  rig.pass();
  // All three unlocks are later than the start of the play, so `since` lets them through. "1_0" is
  // missing because it is nearly two days old: the 24 hours bound the list however long the play
  // has lasted.
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{id(PLAY_START - 100, "1_2"), id(PLAY_START - 86400, "1_1")}));
}

TEST(AchievementsFeed, TheGamesAndTheGates) {
  FeedRig rig;
  rig.stats({{{"1", "0"}, PLAY_START + 1}});
  // One row of a running story, not a case of its own: each change applies to the rig as the rows
  // before it left it, so their order matters. `tracked` and `published` are what holds after that
  // row's pass.
  struct Step {
    const char* what;
    std::function<void(FeedRig&)> change;
    bool tracked;
    std::size_t published;
  };
  const Step steps[] = {
      {"no game", [](FeedRig& r) { r.play(std::nullopt); }, false, 0},
      {"a Battle.net game", [](FeedRig& r) { r.play(NowPlaying{"battlenet", "440", {}, {}, PLAY_START * 1000}); }, false, 0},
      {"an id that is no number", [](FeedRig& r) { r.play(NowPlaying{"steam", "-440", {}, {}, PLAY_START * 1000}); }, false, 0},
      {"remote off", [](FeedRig& r) { r.set("remote_enabled", "0"); r.play(steam_game(APP)); }, false, 0},
      {"remote on, achievements \"0\"", [](FeedRig& r) { r.set("remote_enabled", "1"); r.set("remote_achievements", "0"); }, false, 0},
      {"achievements \"yes\" counts as on", [](FeedRig& r) { r.set("remote_achievements", "yes"); }, true, 1},
      {"a Battle.net game drops it", [](FeedRig& r) { r.play(NowPlaying{"battlenet", "Pro", {}, {}, 0}); }, false, 1},
      {"the same play again: its unlock again", [](FeedRig& r) { r.play(steam_game(APP)); }, true, 2},
      {"the same play: nothing new", [](FeedRig&) {}, true, 2},
  };
  for (const auto& s : steps) {
    s.change(rig);
    rig.pass();
    // The two are checked apart because they part ways: leaving the game ends the tracking, while
    // the list keeps its entry. Coming back starts a new TrackedGame that knows of no earlier
    // unlock, so the same stats file, its time unchanged, brings the list from one to two.
    EXPECT_EQ(rig.f->tracked().has_value(), s.tracked) << s.what;
    EXPECT_EQ(rig.published().size(), s.published) << s.what;
  }
  // Re-announced with the same id, after what the channel still held.
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{id(PLAY_START + 1, "1_0"), id(PLAY_START + 1, "1_0")}));

  // Another game, or a new play of the same game, is a new TrackedGame.
  rig.play(steam_game(570));
  rig.pass();
  ASSERT_TRUE(rig.f->tracked());
  EXPECT_EQ(rig.f->tracked()->app_id, 570u);
  rig.play(steam_game(570, PLAY_START + 999));
  rig.pass();
  // The app is the same but the start differs, and that is enough for a new TrackedGame:
  // PLAY_START + 999 - 10.
  EXPECT_EQ(rig.f->tracked()->since, PLAY_START + 989);
  EXPECT_FALSE(rig.f->tracked()->stats_time);  // its stats file does not exist
}

TEST(AchievementsFeed, NoUserOrInstallationMeansNothingIsFollowed) {
  FeedRig rig;
  rig.stats({{{"1", "0"}, PLAY_START + 1}});
  rig.play(steam_game(APP));
  // The first ID is one less than that of account 0, so subtracting the base would wrap around. It
  // has to be refused just like text that is no number.
  const std::pair<const char*, const char*> ids[] = {{"below the base", "76561197960265727"}, {"not a number", "abc"}};
  for (const auto& [what, steam_id] : ids) {
    rig.exec(std::string("UPDATE user SET steam_id = '") + steam_id + "'");
    rig.pass();
    EXPECT_FALSE(rig.f->tracked()) << what;
  }
  rig.exec("DELETE FROM user");
  rig.pass();
  EXPECT_FALSE(rig.f->tracked());
  // The user returns with a leading plus, which the number parser accepts. So from here on only
  // the missing Steam folder can keep the game from being followed.
  rig.exec(std::string("INSERT INTO user (steam_id, persona_name, avatar_url, created_at) VALUES ('+") + STEAM_ID +
           "', 'Ann', 'a', 1)");
  steam_local::set_root_override(rig.steam.dir / "nowhere");
  rig.pass();
  EXPECT_FALSE(rig.f->tracked());
  // Putting the folder back is enough: the next pass looks for the installation again, so an
  // earlier failure does not stick.
  steam_local::set_root_override(rig.steam.root);
  rig.pass();
  ASSERT_TRUE(rig.f->tracked());
  ASSERT_EQ(rig.published().size(), 1u);
  // The links' Steam ID is the stored text.
  EXPECT_NE(rig.published()[0].links.all.find("/profiles/%2B76561198000000001/"), std::string::npos);
}

TEST(AchievementsFeed, TheStatsFileIsReadOnlyWhenItsTimeChanges) {
  FeedRig rig;
  rig.stats({{{"1", "0"}, PLAY_START + 1}});
  rig.play(steam_game(APP));
  rig.pass();
  ASSERT_EQ(rig.published().size(), 1u);
  // From here has_changed() tells whether a later pass sent anything at all, which the list's size
  // alone could not show.
  rig.feed.second.mark_seen();

  // Rewritten without new unlocks: nothing published, the entry stays.
  rig.stats({{{"1", "0"}, PLAY_START + 1}});
  rig.pass();
  EXPECT_FALSE(rig.feed.second.has_changed());
  EXPECT_EQ(rig.published().size(), 1u);

  // A new unlock under the same time is not read; the file is not parsed at all.
  const auto kept = *stats_file_modified(rig.stats_path());
  test::write_kv(rig.stats_path(), test::stats_file({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 2}}));
  // The content now has a second unlock, but the time is put back to the one already seen, so the
  // pass has no reason to open the file.
  test::set_mtime(rig.stats_path(), kept.seconds, kept.nanoseconds);
  rig.pass();
  EXPECT_FALSE(rig.feed.second.has_changed());

  // A damaged file with a new time: nothing, and the time is not kept, so
  // the next pass reads it again.
  test::write_kv(rig.stats_path(), {2, 'x'});
  test::set_mtime(rig.stats_path(), kept.seconds, kept.nanoseconds + 1);
  rig.pass();
  // Still the time of the last good file. Had the pass stored the damaged file's time, the
  // repaired file below would carry a known time and its unlock would be missed.
  EXPECT_EQ(rig.f->tracked()->stats_time, kept);
  test::write_kv(rig.stats_path(), test::stats_file({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 2}}));
  // Exactly the time of the damaged file, so what follows proves a retry and not merely a noticed
  // change.
  test::set_mtime(rig.stats_path(), kept.seconds, kept.nanoseconds + 1);
  rig.pass();
  EXPECT_EQ(rig.ids(), (std::vector<std::string>{id(PLAY_START + 2, "1_1"), id(PLAY_START + 1, "1_0")}));

  // The file gone: nothing happens.
  std::filesystem::remove(rig.stats_path());
  rig.feed.second.mark_seen();
  rig.pass();
  EXPECT_FALSE(rig.feed.second.has_changed());
}

TEST(AchievementsFeed, TheSchemaIsReadWhenNewUnlocksNeedIt) {
  FeedRig rig("german");
  rig.schema({{"1", "0", "ACH_ONE", "Eins", "", {}}, {"1", "1", "ACH_TWO", "Zwei", "", {}}}, "german");
  rig.stats({{{"1", "0"}, PLAY_START + 1}});
  rig.play(steam_game(APP));
  rig.pass();
  EXPECT_EQ(rig.published().at(0).name, "Eins");
  // The schema in memory holds the next unlock: the file is not read again.
  rig.schema({{"1", "0", "ACH_ONE", "Eins (neu)", "", {}}, {"1", "1", "ACH_TWO", "Zwei (neu)", "", {}}}, "german");
  rig.stats({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 2}});
  rig.pass();
  EXPECT_EQ(rig.published().at(0).name, "Zwei");
  // An unlock it lacks: read again; lacking it still, the fallback names.
  rig.stats({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 2}, {{"9", "9"}, PLAY_START + 3}});
  rig.pass();
  ASSERT_EQ(rig.published().size(), 3u);
  EXPECT_EQ(rig.published()[0].api_name, "9_9");
  EXPECT_EQ(rig.published()[0].name, FALLBACK_NAME);
  EXPECT_FALSE(rig.published()[0].points);
  EXPECT_EQ(rig.published()[1].name, "Zwei");  // what was published stays as it was
  // The file was indeed read again, for the schema in memory has the new text. The published
  // "Zwei" above stayed because entries are not named anew.
  EXPECT_EQ(rig.f->tracked()->schema->achievements.at({"1", "0"}).display_name, "Eins (neu)");
  // A schema that cannot be read: every new unlock under its fallback names.
  test::write_kv(schema_file_path(rig.steam.root, APP), {5, 'x', 0});
  rig.stats({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 2}, {{"9", "9"}, PLAY_START + 3},
             {{"1", "7"}, PLAY_START + 4}});
  rig.pass();
  EXPECT_EQ(rig.published()[0].api_name, "1_7");
  // The failed read replaced the good schema with an empty one, so from here names fall back even
  // for achievements that were known before.
  EXPECT_TRUE(rig.f->tracked()->schema->achievements.empty());
}

TEST(AchievementsFeed, WebDataOncePerAppAndDay) {
  FeedRig rig;
  rig.schema({{"1", "0", "ACH_ONE", "One", "", {}}, {"1", "1", "ACH_TWO", "Two", "", {}}});
  rig.stats({{{"1", "0"}, PLAY_START + 1}});
  rig.play(steam_game(APP));
  rig.pass();
  // Ten minutes later another unlock: no second fetch.
  rig.mono += std::chrono::minutes(10);
  rig.wall_ms += 600'000;
  rig.stats({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 601}});
  rig.pass();
  // One request each for two passes that both had new unlocks: the second was served from the
  // cache.
  EXPECT_EQ(rig.api.request_count(), 1u);
  EXPECT_EQ(rig.site.request_count(), 1u);
  ASSERT_EQ(rig.published().size(), 2u);
  EXPECT_FALSE(rig.published()[0].global_percent);  // ACH_TWO has none
  EXPECT_EQ(rig.published()[0].links.guide, endpoints::current().achievement_guides + "/steamgame/440");
  EXPECT_EQ(rig.published()[1].global_percent, 12.5f);
  EXPECT_EQ(rig.f->web_cache().size(), 1u);
  // Without new unlocks nothing is fetched, however long the play.
  rig.mono += std::chrono::hours(48);
  rig.stats({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 601}});
  rig.pass();
  EXPECT_EQ(rig.api.request_count(), 1u);
}

TEST(AchievementsFeed, TheTaskPassesEveryIntervalAndEndsWithTheShutdown) {
  FeedRig rig;
  rig.stats({{{"1", "0"}, PLAY_START + 1}});
  rig.play(steam_game(APP));
  // The task gets channels of its own, because run_with takes the sender over and the test later
  // checks that it is gone. The rig's own feed is not run here.
  auto [shutdown_tx, shutdown_rx] = channel::Watch<bool>::make(false);
  auto [tx, rx] = AchievementsFeed::make({});
  Environment env;
  // The lambda refers to the rig, so the task has to end before the rig does. The shutdown and the
  // wait on `done` below see to that.
  env.now_ms = [&rig] { return rig.wall_ms; };
  env.language = [] { return std::string("english"); };
  // Short enough that several passes fit into the waits below.
  env.interval = std::chrono::milliseconds(20);
  auto done = boost::asio::co_spawn(runtime::global().io(),
                                    run_with(rig.app, std::move(tx), rig.np.second, shutdown_rx, std::move(env)),
                                    boost::asio::use_future);
  // The first pass at once, a later unlock at a later pass.
  EXPECT_TRUE(test::eventually([&] { return rx.borrow().size() == 1; }, std::chrono::seconds(5)));
  rig.stats({{{"1", "0"}, PLAY_START + 1}, {{"1", "1"}, PLAY_START + 2}});
  EXPECT_TRUE(test::eventually([&] { return rx.borrow().size() == 2; }, std::chrono::seconds(5)));
  shutdown_tx.send(true);
  // A limited wait first, so a task that ignored the shutdown would fail the test instead of
  // hanging it. get() then rethrows whatever the task ended with.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  done.get();
  // The sender was moved into the task, so it goes away when the task's coroutine is finished.
  EXPECT_TRUE(rx.sender_gone());
}
