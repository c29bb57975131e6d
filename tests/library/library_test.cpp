/*
 * Exercises the owned-games library from the HTTP reply to the JSON a command returns. A local
 * server plays Steam, the key sits in an in-memory store and the database lives in a temporary
 * folder, while a settable clock decides how old the cached rows are. Most cases load a list once
 * to fill the cache, then change the clock, the route or the store and load again, reading the
 * source field to see which path answered. The last tests check that the directly written text
 * equals the dumped JSON tree.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "auth/user.hpp"
#include "library/game_cache.hpp"
#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "key_store/key_store.hpp"
#include "library/commands.hpp"
#include "library/library.hpp"
#include "platform/secret_service.hpp"
#include "support/fake_shell.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using qm::Json;
using qm::library::Source;
using qm::test::Reply;

constexpr const char* OWNED = "/IPlayerService/GetOwnedGames/v1/";
constexpr const char* ME = "76561197960287930";

// The name is pasted in without escaping, so it must already be valid inside a JSON string. Extra
// fields have to begin with their own comma.
std::string game(std::uint32_t appid, const std::string& name, const std::string& extra = "") {
  return R"({"appid":)" + std::to_string(appid) + R"(,"name":")" + name + R"(")" + extra + "}";
}

// game_count always equals the number of games given here. Tests that need the count missing, or a
// game that cannot be decoded, write their JSON by hand.
std::string reply(const std::vector<std::string>& games) {
  std::string list;
  for (const auto& g : games) list += (list.empty() ? "" : ",") + g;
  return R"({"response":{"game_count":)" + std::to_string(games.size()) + R"(,"games":[)" + list + "]}}";
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::endpoints::Endpoints e;
    e.steam_api = steam.base_url();
    e.steam_media = "https://media.example";
    qm::endpoints::set(e);
    secrets = std::make_shared<qm::platform::MemorySecretBackend>();
    // The backend is swapped and the cached keys dropped before the key is set below, so that
    // "KEY" lands in this test's own store.
    qm::key_store::set_backend_for_tests(secrets);
    qm::key_store::reset_cache_for_tests();
    ASSERT_TRUE(qm::key_store::set(qm::key_store::STEAM_API_KEY, "KEY"));
    auto conn = qm::db::open(dir.path());
    ASSERT_TRUE(conn);
    database = std::make_shared<qm::db::Db>(std::move(*conn));
    // The app shares this same database object, so rows a test writes directly are the ones a
    // command sees.
    app.manage(database);
  }
  void TearDown() override {
    // Backend, cached keys and endpoints are process-wide, and a later test would inherit whatever
    // is left set here.
    qm::key_store::set_backend_for_tests(nullptr);
    qm::key_store::reset_cache_for_tests();
    qm::endpoints::reset();
  }

  // The clock is passed as a function that reads the fixture's now at call time, so changing now
  // between two loads is enough to age the cache.
  std::expected<qm::library::OwnedGames, qm::library::LibraryError> load(const std::string& id, bool force = false) {
    return qm::library::load_owned_games(*database, id, force, [this] { return now; });
  }

  std::vector<std::uint32_t> ids(const std::vector<qm::db::CachedGame>& games) {
    std::vector<std::uint32_t> out;
    for (const auto& g : games) out.push_back(g.app_id);
    return out;
  }
  std::vector<std::uint32_t> cached_ids(const std::string& id) { return ids(qm::db::load_game_cache(*database, id).value()); }

  std::vector<std::pair<std::int64_t, std::int64_t>> first_seen() {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    auto conn = database->lock();
    // A step that fails ends the loop just as the last row does, so a read error would show up as
    // a list that is too short.
    auto st = (*conn)->prepare("SELECT app_id, first_seen FROM game_first_seen ORDER BY app_id");
    while (st->step().value_or(false)) out.emplace_back(st->col_i64(0).value(), st->col_i64(1).value());
    return out;
  }

  // The assertion inside a helper only leaves the helper: the test records the failure but carries
  // on without a user.
  void sign_in() { ASSERT_TRUE(qm::db::replace_user(*database, qm::db::User{ME, "Me", "a", false, 1})); }

  qm::test::HttpServer steam;
  qm::test::TempDir dir;
  std::shared_ptr<qm::platform::MemorySecretBackend> secrets;
  std::shared_ptr<qm::db::Db> database;
  qm::test::FakeShell shell;
  qm::AppHandle app{shell};
  std::int64_t now = 1'700'000'000;
};

TEST_F(Library, FreshFetchIsDecodedCachedAndKeptInReplyOrder) {
  // The three games cover a full entry with an unknown field, an entry with an empty icon and a
  // zero date, and an entry with nothing but its id.
  steam.route("GET", OWNED,
              Reply::json(reply({game(20, "beta", R"(,"playtime_forever":90,"img_icon_url":"abc","rtime_last_played":1600000000,"playtime_2weeks":5,"extra":[1])"),
                                 game(10, "Alpha", R"(,"img_icon_url":"","rtime_last_played":0)"),
                                 R"({"appid":30})"})));
  auto got = load(ME);
  ASSERT_TRUE(got) << qm::library::error_code(got.error());
  EXPECT_EQ(got->source, Source::Fresh);
  EXPECT_EQ(got->fetched_at, now);
  EXPECT_EQ(ids(got->games), (std::vector<std::uint32_t>{20, 10, 30}));
  const qm::db::CachedGame beta{20, "beta", 90, "https://media.example/steamcommunity/public/images/apps/20/abc.jpg",
                                now, 1600000000, 5};
  // An empty icon hash and a last-played time of 0 both become absent values, whereas missing
  // playtimes become 0.
  const qm::db::CachedGame alpha{10, "Alpha", 0, std::nullopt, now, std::nullopt, 0};
  const qm::db::CachedGame nameless{30, "", 0, std::nullopt, now, std::nullopt, 0};
  EXPECT_EQ(got->games[0], beta);
  EXPECT_EQ(got->games[1], alpha);
  EXPECT_EQ(got->games[2], nameless);

  ASSERT_EQ(steam.request_count(), 1u);
  // The raw query is compared, so the order of the parameters counts as well as their values.
  EXPECT_EQ(steam.requests()[0].raw_query,
            std::string("key=KEY&steamid=") + ME + "&include_appinfo=1&include_played_free_games=1&include_free_sub=1");
  // The cache holds the same rows, read back by name without case.
  EXPECT_EQ(cached_ids(ME), (std::vector<std::uint32_t>{30, 10, 20}));
}

// A list is young while its age is below 3600 seconds: at 3599 the cache answers, at 3600 Steam is
// asked.
TEST_F(Library, CacheAgeDecidesWhetherSteamIsAsked) {
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a")})));
  const std::int64_t written = now;
  ASSERT_EQ(load(ME)->source, Source::Fresh);
  struct Case {
    std::int64_t at;
    Source source;
  };
  // Each case starts from the list written at `written` (a fresh fetch rewrites it below).
  const Case cases[] = {
      {written + 3599, Source::Cache},
      {written - 100'000, Source::Cache},  // the clock was set back: a future maximum is young
      {written, Source::Cache},
      {written + 3600, Source::Fresh},
  };
  // The fresh case has to stay last. It rewrites the rows with the time written + 3600, and a
  // cache case after it would no longer find `written` as the fetch time.
  for (const auto& c : cases) {
    now = c.at;
    const std::size_t before = steam.request_count();
    auto got = load(ME);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->source, c.source) << c.at - written;
    EXPECT_EQ(steam.request_count() - before, c.source == Source::Fresh ? 1u : 0u) << c.at - written;
    if (c.source == Source::Cache) {
      // A cached answer reports when the list was fetched, not when it was asked for.
      EXPECT_EQ(got->fetched_at, written);
    }
  }
}

TEST_F(Library, ForcedRefreshReplacesTheWholeList) {
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a"), game(2, "b")})));
  ASSERT_TRUE(load(ME));
  steam.route("GET", OWNED, Reply::json(reply({game(3, "c")})));
  // The clock has not moved since the first load, so without force this call would be answered
  // from the cache.
  auto got = load(ME, /*force=*/true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, Source::Fresh);
  EXPECT_EQ(cached_ids(ME), (std::vector<std::uint32_t>{3}));
}

TEST_F(Library, HiddenGameDetailsEmptyTheCache) {
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a")})));
  ASSERT_TRUE(load(ME));
  ASSERT_TRUE(load("76561190000000001"));  // someone else's list stays
  // 4000 seconds is past the 3600 limit, so the next load asks Steam without being forced.
  now += 4000;
  // There is no game_count in this reply, and that alone marks the details as hidden: the game it
  // does list is ignored, and the result is a fresh empty list rather than an error.
  steam.route("GET", OWNED, Reply::json(R"({"response":{"games":[{"appid":5,"name":"x"}]}})"));
  auto got = load(ME);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, Source::Fresh);
  EXPECT_TRUE(got->games.empty());
  EXPECT_TRUE(cached_ids(ME).empty());
  EXPECT_EQ(cached_ids("76561190000000001"), (std::vector<std::uint32_t>{1}));
  // Nothing cached: every later call asks again.
  const std::size_t before = steam.request_count();
  ASSERT_TRUE(load(ME));
  // The clock stands still here. An account without rows has no fetch time to judge by, so an
  // empty list is never considered young.
  EXPECT_EQ(steam.request_count(), before + 1);

  // A count of 0 without a games array is a valid empty library too, not a decoding failure.
  steam.route("GET", OWNED, Reply::json(R"({"response":{"game_count":0}})"));
  got = load(ME);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source, Source::Fresh);
  EXPECT_TRUE(got->games.empty());
}

TEST_F(Library, FailedFetchFallsBackToStaleRows) {
  steam.route("GET", OWNED, Reply::json(reply({game(1, "b"), game(2, "A"), game(3, "c")})));
  ASSERT_TRUE(load(ME));
  const std::int64_t written = now;
  now += 100'000;
  // Two HTTP errors, a body that is not JSON and a game without an appid all count as a failed
  // fetch. The rows keep their old fetch time, so every pass finds them too old and asks again.
  for (const Reply& failure : {Reply::json("{}", 500), Reply::json("{}", 403), Reply::text(200, "<html>"),
                               Reply::json(R"({"response":{"game_count":1,"games":[{"name":"no id"}]}})")}) {
    steam.route("GET", OWNED, failure);
    auto got = load(ME);
    ASSERT_TRUE(got) << failure.body;
    EXPECT_EQ(got->source, Source::StaleCache);
    EXPECT_EQ(got->fetched_at, written);
    // The stale list comes in cache order, by name without case: "A" is 2, "b" is 1, "c" is 3.
    EXPECT_EQ(ids(got->games), (std::vector<std::uint32_t>{2, 1, 3}));
  }
  EXPECT_EQ(cached_ids(ME).size(), 3u);  // a failed fetch never changes the table
}

TEST_F(Library, AGameListedTwiceIsKeptOnceAsFirstListed) {
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a")})));
  ASSERT_TRUE(load(ME));
  // Game 1 is cached beforehand so that a write tripping over the repeated 7 would be noticed: the
  // answer would then be the stale list instead of a fresh one.
  steam.route("GET", OWNED, Reply::json(reply({game(7, "first"), game(8, "b"), game(7, "second")})));
  auto got = load(ME, /*force=*/true);
  ASSERT_TRUE(got) << qm::library::error_code(got.error());
  EXPECT_EQ(got->source, Source::Fresh);
  EXPECT_EQ(ids(got->games), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(got->games[0].name, "first");
  EXPECT_EQ(cached_ids(ME), (std::vector<std::uint32_t>{8, 7}));
}

TEST_F(Library, AFailedCacheWriteFallsBackToStaleRows) {
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a"), game(2, "b")})));
  ASSERT_TRUE(load(ME));
  const std::int64_t written = now;
  {
    auto conn = database->lock();
    // The trigger lets the fetch succeed and refuses the rows being stored. The lock is given up
    // at the end of this block, before the next load uses the database.
    ASSERT_TRUE((*conn)->execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON game_cache BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  now += 10;
  steam.route("GET", OWNED, Reply::json(reply({game(3, "c")})));
  auto got = load(ME, /*force=*/true);
  ASSERT_TRUE(got) << qm::library::error_code(got.error());
  // The rows are only ten seconds old, yet the source is the stale cache, because a forced refresh
  // was attempted and could not be completed.
  EXPECT_EQ(got->source, Source::StaleCache);
  EXPECT_EQ(got->fetched_at, written);
  EXPECT_EQ(ids(got->games), (std::vector<std::uint32_t>{1, 2}));
  // The old rows survive the refused insert, so replacing a list is all or nothing: a deletion
  // without the new rows would leave this empty.
  EXPECT_EQ(cached_ids(ME), (std::vector<std::uint32_t>{1, 2}));
  // Without cached rows the failure is the database's.
  auto other = load("76561190000000001");
  // This account's fetch succeeds as well, but its write is refused and it has no earlier rows to
  // fall back on.
  ASSERT_FALSE(other);
  EXPECT_EQ(qm::library::error_code(other.error()), "db_error");
}

TEST(LibraryIcon, OnlyAHexHashMakesAnIconUrl) {
  qm::endpoints::Endpoints e;
  e.steam_media = "https://media.example";
  qm::endpoints::set(e);
  // Upper and lower case hex digits both pass and are copied unchanged into the URL.
  EXPECT_EQ(qm::library::icon_url(7, "0123456789abcdefABCDEF"),
            "https://media.example/steamcommunity/public/images/apps/7/0123456789abcdefABCDEF.jpg");
  // The hash becomes part of a path, so one character outside the hex digits is enough to give no
  // URL at all, as does an empty hash.
  for (std::string_view bad : {"", "../../../evil?#", "abc/def", "abc.jpg", "ab cd", "g", "%2e%2e", "abc?x=1"})
    EXPECT_EQ(qm::library::icon_url(7, bad), std::nullopt) << bad;
  qm::endpoints::reset();
}

TEST_F(Library, FailedFetchWithoutRowsGivesTheCode) {
  struct Case {
    Reply reply;
    const char* code;
  };
  // Failures store nothing, so the cache is still empty on each pass and the error itself comes
  // back instead of stale rows.
  for (const auto& c : {Case{Reply::json("{}", 500), "steam_error"}, Case{Reply::json("{}", 401), "invalid_api_key"},
                        Case{Reply::text(200, "<html>"), "network_error"}}) {
    steam.route("GET", OWNED, c.reply);
    auto got = load(ME);
    ASSERT_FALSE(got);
    EXPECT_EQ(qm::library::error_code(got.error()), c.code);
  }
}

TEST_F(Library, KeyIsReadOnlyWhenAFetchIsNeeded) {
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a")})));
  ASSERT_TRUE(load(ME));
  ASSERT_TRUE(qm::key_store::remove(qm::key_store::STEAM_API_KEY));
  // The remembered key must go too, otherwise the later loads could use it and not reach the
  // failing store.
  qm::key_store::reset_cache_for_tests();
  secrets->set_failure(qm::platform::SecretStoreError{qm::platform::SecretStoreError::Kind::NoAccess, "x", {}});
  EXPECT_EQ(load(ME)->source, Source::Cache);  // young: no key needed
  // Adding 3600 brings the list exactly to the age limit, so the key is now needed.
  now += 3600;
  auto got = load(ME);
  // Rows are still cached here, but a key that cannot be read is reported and not hidden behind
  // the stale list.
  ASSERT_FALSE(got);
  EXPECT_EQ(qm::library::error_code(got.error()), "key_store_error");
  secrets->set_failure(std::nullopt);
  got = load(ME);
  ASSERT_FALSE(got);
  // The store answers again, but the key was removed above, so this is a missing key and no longer
  // a store failure. It does not fall back to stale rows either.
  EXPECT_EQ(qm::library::error_code(got.error()), "no_api_key");
}

TEST_F(Library, FirstSeenDates) {
  sign_in();
  auto get = [&](bool force) { return qm::library::library_for_current_user(*database, force, [this] { return now; }); };
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a"), game(2, "b")})));
  ASSERT_TRUE(get(false));
  // With no dates recorded yet, the first list gets 0 instead of the current time: when those
  // games were added is unknown.
  EXPECT_EQ(first_seen(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {2, 0}}));

  now += 10;
  steam.route("GET", OWNED, Reply::json(reply({game(2, "b"), game(3, "c")})));
  ASSERT_TRUE(get(true));
  // Game 1 has left the library but keeps its row. Only 3 is new, and since the table already has
  // dates it gets the current time.
  EXPECT_EQ(first_seen(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {2, 0}, {3, now}}));

  const std::int64_t third = now;
  now += 10;
  steam.route("GET", OWNED, Reply::json(reply({game(1, "a"), game(3, "c"), game(4, "d")})));
  ASSERT_TRUE(get(true));
  // Game 1 is back and still has its 0, so returning does not count as being seen for the first
  // time.
  EXPECT_EQ(first_seen(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {2, 0}, {3, third}, {4, now}}));

  // A cached answer records too.
  now += 10;
  {
    auto conn = database->lock();
    // Game 5 is put straight into the cache. The other rows were fetched ten seconds ago, so the
    // list is young and Steam is not asked.
    ASSERT_TRUE((*conn)->execute("INSERT INTO game_cache (steam_id, app_id, name, fetched_at) VALUES (?, 5, 'e', ?)",
                                 ME, now - 20));
  }
  auto cached = get(false);
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["source"], "cache");
  EXPECT_EQ(first_seen().back(), (std::pair<std::int64_t, std::int64_t>{5, now}));
}

// Only the ids without a date get one: known ids inside, below and above the
// list's range keep theirs, repeated ids are written once.
TEST_F(Library, FirstSeenWritesOnlyTheUnknownIds) {
  using Dates = std::vector<std::pair<std::int64_t, std::int64_t>>;
  {
    auto conn = database->lock();
    ASSERT_TRUE((*conn)->exec("INSERT INTO game_first_seen VALUES (1, 50), (5, 100), (10, 200), (15, 300), (1000, 400)"));
  }
  qm::library::record_first_seen(*database, {15, 7, 10, 7, 12, 2000, 3, 4294967295u}, 999);
  // Of the eight ids passed, 10 and 15 are known and 7 comes twice, which leaves five new rows: 3,
  // 7, 12, 2000 and the largest u32.
  EXPECT_EQ(first_seen(), (Dates{{1, 50}, {3, 999}, {5, 100}, {7, 999}, {10, 200}, {12, 999}, {15, 300}, {1000, 400},
                                 {2000, 999}, {4294967295, 999}}));
  const auto before = first_seen();
  // Known ids alone, and then an empty list, must leave the table as it is; a date of 5000 would
  // reveal a write.
  qm::library::record_first_seen(*database, {1000, 3, 15}, 5000);
  qm::library::record_first_seen(*database, {}, 5000);
  EXPECT_EQ(first_seen(), before);
}

// Ids already recorded are remembered with the connection, but only once
// their rows are in: a write that failed is tried again on the next call.
TEST_F(Library, FirstSeenRetriesAFailedWrite) {
  auto exec = [&](const char* sql) {
    auto conn = database->lock();
    ASSERT_TRUE((*conn)->exec(sql));
  };
  exec("INSERT INTO game_first_seen VALUES (1, 50)");
  exec("CREATE TRIGGER refuse BEFORE INSERT ON game_first_seen WHEN NEW.app_id = 77 BEGIN SELECT RAISE(ABORT, 'no'); END");
  qm::library::record_first_seen(*database, {1, 77, 80}, 999);
  // Only 77 is refused, yet 80 is missing as well: the new ids of one call are stored together or
  // not at all.
  EXPECT_EQ(first_seen(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 50}}));
  exec("DROP TRIGGER refuse");
  qm::library::record_first_seen(*database, {1, 77, 80}, 1000);
  // The retried ids carry the time of the call that succeeded, 1000, not that of the failed one.
  EXPECT_EQ(first_seen(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 50}, {77, 1000}, {80, 1000}}));
}

TEST_F(Library, CommandAnswersWithTheDocumentedShape) {
  sign_in();
  steam.route("GET", OWNED,
              Reply::json(reply({game(7, "Seven", R"(,"playtime_forever":3,"img_icon_url":"0f","rtime_last_played":9)")})));
  const Json args{{"forceRefresh", false}};
  qm::commands::Call call(app, "library_get", args);
  auto out = qm::library::library_get(call);
  ASSERT_TRUE(out) << out.error();
  // The command is not given the test's clock, so its fetch time is taken from the answer and put
  // into the expected text. Everything else, including the order of the fields, is compared
  // literally.
  const std::string t = std::to_string(qm::unraw_json(*out)["fetched_at"].get<std::int64_t>());
  EXPECT_EQ(qm::dump_json(*out),
            R"({"games":[{"app_id":7,"name":"Seven","playtime_minutes":3,"icon_url":"https://media.example/steamcommunity/public/images/apps/7/0f.jpg","fetched_at":)" +
                t + R"(,"last_played":9,"playtime_2weeks":0}],"fetched_at":)" + t + R"(,"source":"fresh"})");
}

TEST_F(Library, CommandRejections) {
  // The flag is missing, a string and null in turn; none of these is read as false.
  for (const Json& args : {Json::object(), Json{{"forceRefresh", "yes"}}, Json{{"forceRefresh", nullptr}}}) {
    qm::commands::Call call(app, "library_get", args);
    auto out = qm::library::library_get(call);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error(), "not_signed_in");  // the frame's argument error comes first
  }
  const Json args{{"forceRefresh", true}};
  qm::commands::Call call(app, "library_get", args);
  auto out = qm::library::library_get(call);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "not_signed_in");
  // A forced refresh without a signed-in user is turned down before any request goes out.
  EXPECT_EQ(steam.request_count(), 0u);
}

TEST(LibraryError, Codes) {
  using qm::library::LibraryError;
  EXPECT_EQ(qm::library::error_code(LibraryError::not_signed_in()), "not_signed_in");
  EXPECT_EQ(qm::library::error_code(LibraryError::no_api_key()), "no_api_key");
  EXPECT_EQ(qm::library::error_code(LibraryError::steam_api(qm::steam_api::SteamApiError::invalid_api_key())),
            "invalid_api_key");
  EXPECT_EQ(qm::library::error_code(LibraryError::database(qm::db::DbError::poisoned())), "db_error");
  // A missing entry that arrives as a key store error keeps the store's code; no_api_key comes
  // from its own kind of error.
  EXPECT_EQ(qm::library::error_code(LibraryError::key_store(qm::key_store::KeyStoreError::no_entry())),
            "key_store_error");
}

}  // namespace

// The answer written as text is the text of the tree, for rows with every
// kind of value: non-ASCII and escaped names, absent icons and dates, the
// largest numbers each column can hold.
TEST(OwnedGamesText, SameTextAsTheTree) {
  using qm::db::CachedGame;
  qm::library::OwnedGames owned;
  // The stray \xff byte is not valid UTF-8, so both writers must treat bad input alike, not just
  // escape quotes, backslashes and control characters the same way.
  owned.games = {
      CachedGame{10, "Pok\xc3\xa9mon\xe2\x84\xa2 \xe6\x97\xa5\xe6\x9c\xac \"quoted\" \\ \t\x01", 0,
                 std::string("https://media/icon.jpg"), 1'700'000'000, 1'699'999'000, 5},
      CachedGame{4'294'967'295u, "", 4'294'967'295u, std::nullopt, std::numeric_limits<std::int64_t>::max(),
                 std::nullopt, 4'294'967'295u},
      CachedGame{7, "bad \xff byte", 1, std::string(""), std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::min(), 0},
      CachedGame{8, "plain name", 2, std::string("https://media/\"odd\"\n\xe6\x97\xa5.jpg"), 3, 4, 5},
  };
  for (auto source : {Source::Fresh, Source::Cache, Source::StaleCache}) {
    owned.source = source;
    owned.fetched_at = -1;
    // The text and the tree are built by separate functions. A field added, renamed or reordered
    // in one has to change in the other too, or this comparison fails.
    EXPECT_EQ(qm::library::owned_games_text(owned), qm::dump_json(qm::library::owned_games_json(owned)));
  }
  EXPECT_EQ(qm::library::owned_games_text({}), qm::dump_json(qm::library::owned_games_json({})));
}

// From a young cache the answer is written while the rows are read; it is the
// text of the tree the same call builds, and the first-seen dates are recorded.
TEST(LibraryText, YoungCacheAnswerIsTheTreeText) {
  qm::test::TempDir dir;
  auto conn = qm::db::open(dir.path());
  ASSERT_TRUE(conn);
  qm::db::Db db(std::move(*conn));
  constexpr std::int64_t NOW = 1'700'000'000;
  // The newest row was fetched at NOW, which makes the list 60 seconds old. The row for game 10 is
  // 1000 seconds older, but the newest one decides.
  const qm::library::NowFn now = [] { return NOW + 60; };
  EXPECT_EQ(qm::library::library_text_for_current_user(db, false, now).error().kind,
            qm::library::LibraryError::Kind::NotSignedIn);
  ASSERT_TRUE(qm::db::replace_user(db, qm::db::User{"76561197960287930", "Me", "https://a", false, NOW}));
  {
    auto c = db.lock();
    ASSERT_TRUE(c);
    // The rows hold NULLs, the largest values, a negative date, an empty icon and control
    // characters. The row of account 'other' must not appear in the answer.
    ASSERT_TRUE((*c)->exec(R"(
      INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, icon_url, fetched_at, last_played, playtime_2weeks)
      VALUES ('76561197960287930', 4294967295, 'zeta "q" \ é™ 日本', 4294967295, NULL, 1700000000, NULL, NULL),
             ('76561197960287930', 10, 'Alpha', 0, 'https://icon/10.jpg', 1699999000, 9223372036854775807, 3),
             ('76561197960287930', 20, 'beta' || char(1) || char(10), 7, '', 1700000000, -5, 4294967295),
             ('other', 30, 'Other', 1, NULL, 1700000000, NULL, 0);
    )"));
  }
  auto text = qm::library::library_text_for_current_user(db, false, now);
  ASSERT_TRUE(text);
  auto tree = qm::library::library_for_current_user(db, false, now);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*text, qm::dump_json(*tree));
  EXPECT_NE(text->find(R"("source":"cache")"), std::string::npos) << *text;
  EXPECT_EQ((*tree)["games"].size(), 3u);
  // The connection is locked only after both library calls, which need it themselves.
  auto c = db.lock();
  ASSERT_TRUE(c);
  auto st = (*c)->prepare("SELECT COUNT(*) FROM game_first_seen WHERE first_seen = 0");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  // The table started empty, so the three games of this user are dated 0; game 30 belongs to the
  // other account and is not recorded.
  EXPECT_EQ(*st->col_i64(0), 3);
}
