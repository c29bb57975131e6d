/*
 * Checks the update watcher from its small text and selection helpers up to its background thread.
 * The check tests set the installed games in CheckFixture, run check_once against a real database,
 * and read back the toasts, the stored list of announced keys and the error log. That stored row
 * carries state from one check to the next, so the order of steps inside a test matters. The art
 * tests send picture downloads to a local HTTP server, and the watcher tests run the real thread
 * with short waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../launch/fixture.hpp"
#include "core/endpoints.hpp"
#include "settings/settings.hpp"
#include "steam_local/fixture.hpp"
#include "support/db_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/http_server.hpp"
#include "support/recording_notifier.hpp"
#include "update_watch/update_watch.hpp"

using namespace qm;
using namespace qm::update_watch;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Records = std::vector<std::pair<std::string, std::string>>;

namespace {

// In the flags used below, 6 is 4 | 2 and marks a game as pending, because bit 2 is the update
// flag; 4 alone is a game without an update.
steam_local::InstalledGame steam_game(std::uint32_t id, std::string name, std::uint64_t flags,
                                      std::optional<std::uint64_t> build, bool full = true) {
  steam_local::InstalledGame g;
  g.app_id = id;
  g.name = std::move(name);
  g.state_flags = flags;
  g.build_id = build;
  g.fully_installed = full;
  return g;
}

// The uid and build end up in the key of an announced update: "prometheus" with build "abc" gives
// "bnet:prometheus:abc".
battlenet::BattlenetGame bnet_game(std::string uid, std::string name, std::string build, bool pending) {
  battlenet::BattlenetGame g;
  g.uid = std::move(uid);
  g.name = std::move(name);
  g.build_config = std::move(build);
  g.update_pending = pending;
  return g;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return f();
}

// One check's world: a real database, the recording notifier, the error
// log, and scans and a clock that the test sets.
struct CheckFixture {
  // The order of these members matters: the shell uses the database's folder, the app uses the
  // shell and the log capture uses the app.
  test::DbFixture dbf;
  test::FakeShell shell{dbf.dir.path()};
  AppHandle app{shell};
  test::ErrorLogCapture log{app};
  test::RecordingNotifier* notifier = &shell.notifier;

  // An empty list is a scan that found no games, while nullopt is a scan that failed. A check
  // treats the two differently: the first drops old Steam keys, the second keeps them.
  std::optional<std::vector<steam_local::InstalledGame>> steam = std::vector<steam_local::InstalledGame>{};
  std::vector<battlenet::BattlenetGame> bnet;
  // Uids whose state the scan could not find out; their stored keys survive the check.
  std::vector<std::string> bnet_unknown;
  int steam_scans = 0, bnet_scans = 0;
  std::vector<std::uint32_t> art_asked;
  std::int64_t now = 1'700'000'000;

  // The callbacks hold this and read the fields when they are called, so a test can change the
  // games or the time between checks. The environment must not outlive the fixture.
  CheckEnv env() {
    CheckEnv e;
    e.db = dbf.db;
    e.notifier = notifier;
    e.steam_scan = [this] {
      ++steam_scans;
      return steam;
    };
    e.battlenet_scan = [this](std::stop_token, std::vector<std::string>& unknown) {
      ++bnet_scans;
      unknown = bnet_unknown;
      return bnet;
    };
    e.header_image = [this](std::uint32_t id) -> std::optional<ToastImage> {
      art_asked.push_back(id);
      return ToastImage::hero("/art dir/" + std::to_string(id) + ".jpg");
    };
    e.now = [this] { return now; };
    return e;
  }
  void check() { check_once(env()); }

  // Empty when there is no row yet. A failed read also gives empty, but fails the test as well.
  std::optional<std::string> row() {
    auto r = settings::read(*dbf.db, NOTIFIED_KEY);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
  // Reads the time stamp with SQL, holding the database lock until it returns. A null column gives
  // -1, which no test here expects.
  std::int64_t row_time() {
    auto c = dbf.db->lock();
    auto st = (*c)->prepare("SELECT updated_at FROM settings WHERE key = 'update_notified'");
    EXPECT_TRUE(st.has_value());
    auto stepped = st->step();
    EXPECT_TRUE(stepped.has_value() && *stepped);
    return st->col_i64(0).value_or(-1);
  }
  std::vector<std::pair<std::string, std::string>> toasts() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : notifier->shown()) out.emplace_back(n.title, n.body);
    return out;
  }
};

}  // namespace

// ---- the pieces ----

TEST(UpdateWatchText, ToastTextForAnyNumberOfUpdates) {
  // Filled completely before text takes pointers into it, since a later push_back could move the
  // elements.
  std::vector<PendingUpdate> all;
  for (const char* t : {"A", "B", "C", "D", "E"}) all.push_back({t, t, 0});
  auto text = [&](std::size_t n) {
    std::vector<const PendingUpdate*> p;
    for (std::size_t i = 0; i < n; ++i) p.push_back(&all[i]);
    return toast_text(p);
  };
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(text(0), std::nullopt);
  EXPECT_EQ(text(1), (P{"Update available", "A"}));
  EXPECT_EQ(text(2), (P{"2 game updates available", "A, B"}));
  EXPECT_EQ(text(3), (P{"3 game updates available", "A, B, C"}));
  EXPECT_EQ(text(4), (P{"4 game updates available", "A, B, C and 1 more"}));
  // Three names at most are spelled out and the rest are counted: 5 updates leave 5 - 3 = 2 more.
  EXPECT_EQ(text(5), (P{"5 game updates available", "A, B, C and 2 more"}));
}

TEST(UpdateWatchText, FileUrls) {
  EXPECT_EQ(file_url("/home/u/.local/share/dev.hestmoor.quillmarsh/notification-art/10.jpg"),
            "file:///home/u/.local/share/dev.hestmoor.quillmarsh/notification-art/10.jpg");
  // Slashes stay as separators while the percent sign itself is encoded, so "100%" becomes
  // "100%25". The accented letter is two bytes in UTF-8 and each is encoded alone, giving %C3%A9.
  EXPECT_EQ(file_url("/a b/100%/x&y#z?\xC3\xA9.jpg"), "file:///a%20b/100%25/x%26y%23z%3F%C3%A9.jpg");
  // A relative path becomes the absolute one.
  EXPECT_EQ(file_url("rel.png"), file_url(fs::current_path() / "rel.png"));
}

TEST(UpdateWatchCandidates, OnlyFullyInstalledGamesWithABuildAndTheUpdateFlag) {
  struct Case {
    const char* name;
    steam_local::InstalledGame game;
    std::optional<PendingUpdate> want;
  };
  // The key is app id and build, as in "10:5", and a game without a name is called by its id. In
  // the last case 4 | 1024 sets another flag but not bit 2, so nothing is pending.
  const Case cases[] = {
      {"update required", steam_game(10, "Ten", 4 | 2, 5), PendingUpdate{"10:5", "Ten", 10}},
      {"nameless", steam_game(20, "", 6, 7), PendingUpdate{"20:7", "App 20", 20}},
      {"no build id", steam_game(10, "Ten", 6, std::nullopt), std::nullopt},
      {"not fully installed", steam_game(10, "Ten", 6, 5, false), std::nullopt},
      {"no update flag", steam_game(10, "Ten", 4, 5), std::nullopt},
      {"other flags", steam_game(10, "Ten", 4 | 1024, 5), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(steam_candidate(c.game), c.want) << c.name;

  std::vector<PendingUpdate> cands{{"1:1", "A", 1}, {"2:2", "B", 2}, {"3:3", "C", 3}};
  // Keys are compared whole: the stored "1:0" does not hold back "1:1", which is another build of
  // the same game.
  auto fresh = select_new(cands, {"2:2", "1:0"});
  ASSERT_EQ(fresh.size(), 2u);
  // The result points into cands and keeps its order, so the candidates must stay alive and
  // unmoved while it is used.
  EXPECT_EQ(fresh[0], &cands[0]);
  EXPECT_EQ(fresh[1], &cands[2]);
}

// ---- one check ----

TEST(UpdateWatchCheck, AnnouncesEachUpdateOnceSteamFirst) {
  CheckFixture f;
  // Thirty has flags 4, without the update bit, so it appears neither in the toast nor in the row.
  f.steam = {{steam_game(10, "Ten", 6, 5), steam_game(30, "Thirty", 4, 1), steam_game(20, "Twenty", 6, 9)}};
  f.bnet = {bnet_game("prometheus", "Overwatch 2", "abc", true), bnet_game("s2", "StarCraft II", "x", false)};
  f.check();

  // The first check ever (no row): everything pending is announced.
  ASSERT_EQ(f.notifier->shown().size(), 2u);
  const auto steam = f.notifier->shown()[0];
  EXPECT_EQ(steam.title, "2 game updates available");
  EXPECT_EQ(steam.body, "Ten, Twenty");
  EXPECT_EQ(steam.launch, "steam://open/downloads");
  ASSERT_TRUE(steam.picture);
  EXPECT_EQ(steam.picture->kind, platform::NotificationPicture::Kind::Hero);
  EXPECT_EQ(steam.picture->uri, "file:///art%20dir/10.jpg");
  // One toast covers both Steam games and carries one picture, so art is fetched for the first
  // game alone.
  EXPECT_EQ(f.art_asked, std::vector<std::uint32_t>{10});
  const auto bn = f.notifier->shown()[1];
  EXPECT_EQ(bn.title, "Battle.net: Update available");
  EXPECT_EQ(bn.body, "Overwatch 2");
  EXPECT_EQ(bn.launch, "battlenet://");
  EXPECT_FALSE(bn.picture);
  // Steam keys come first in scan order, then those of Battle.net.
  EXPECT_EQ(f.row(), R"(["10:5","20:9","bnet:prometheus:abc"])");
  EXPECT_EQ(f.row_time(), 1'700'000'000);

  // Still pending at the next check: nothing new. A second game's update: that one only.
  f.notifier->clear();
  f.now += 1800;
  f.check();
  EXPECT_TRUE(f.notifier->shown().empty());
  // Only the new key 40:2 is missing from the stored list, so the toast names Forty and leaves out
  // the two games still pending.
  f.steam->push_back(steam_game(40, "Forty", 6, 2));
  f.check();
  EXPECT_EQ(f.toasts(), (std::vector<std::pair<std::string, std::string>>{{"Update available", "Forty"}}));
  EXPECT_EQ(f.art_asked, (std::vector<std::uint32_t>{10, 40}));
  EXPECT_EQ(f.row(), R"(["10:5","20:9","40:2","bnet:prometheus:abc"])");
  // The time is 1'700'000'000 + 1800, the clock value of the later checks, so the row was written
  // again after the first one.
  EXPECT_EQ(f.row_time(), 1'700'001'800);

  // A new build of a game is a new key and a new toast; a finished update drops out.
  f.notifier->clear();
  // Build 6 turns the key into "10:6", which the stored "10:5" does not cover.
  f.steam = {{steam_game(10, "Ten", 6, 6)}};
  f.bnet.clear();
  f.check();
  EXPECT_EQ(f.toasts(), (std::vector<std::pair<std::string, std::string>>{{"Update available", "Ten"}}));
  // The row is rebuilt from what is pending now, so the keys of finished updates go and the list
  // does not keep growing.
  EXPECT_EQ(f.row(), R"(["10:6"])");
  EXPECT_TRUE(f.log.records().empty());
}

TEST(UpdateWatchCheck, SwitchedOffScansNothingAndKeepsTheRow) {
  CheckFixture f;
  ASSERT_TRUE(settings::put(*f.dbf.db, NOTIFIED_KEY, R"(["1:1"])", 5).has_value());
  ASSERT_TRUE(settings::put(*f.dbf.db, "update_notifications", "0", 5).has_value());
  f.steam = {{steam_game(10, "Ten", 6, 5)}};
  f.check();
  // The setting is looked at before any scan, so a switched-off check costs no work and leaves
  // even the row's time stamp of 5 alone.
  EXPECT_EQ(f.steam_scans, 0);
  EXPECT_EQ(f.bnet_scans, 0);
  EXPECT_TRUE(f.notifier->shown().empty());
  EXPECT_EQ(f.row(), R"(["1:1"])");
  EXPECT_EQ(f.row_time(), 5);

  // Any other stored text counts as on.
  ASSERT_TRUE(settings::put(*f.dbf.db, "update_notifications", "yes", 5).has_value());
  f.check();
  EXPECT_EQ(f.steam_scans, 1);
  // The stored list still holds just "1:1", so 10:5 is new and is announced once checks are on
  // again.
  EXPECT_EQ(f.toasts().size(), 1u);
}

TEST(UpdateWatchCheck, NothingPendingRewritesTheRowEmpty) {
  CheckFixture f;
  ASSERT_TRUE(settings::put(*f.dbf.db, NOTIFIED_KEY, R"(["1:1","bnet:x:y"])", 5).has_value());
  // Both scans succeed and find nothing, so the old keys are known to be finished and are dropped.
  f.check();
  EXPECT_TRUE(f.notifier->shown().empty());
  EXPECT_EQ(f.row(), "[]");
}

TEST(UpdateWatchCheck, UnreadableStoredListAnnouncesEverythingAgain) {
  // The third list contains the pending key 10:5 and the toast still appears: one element that is
  // not a string makes the whole list count as empty. Each value gets a new fixture, so no row
  // carries over.
  for (const char* stored : {"not json", R"({"a":1})", R"(["10:5",3])", ""}) {
    CheckFixture f;
    ASSERT_TRUE(settings::put(*f.dbf.db, NOTIFIED_KEY, stored, 5).has_value());
    f.steam = {{steam_game(10, "Ten", 6, 5)}};
    f.check();
    EXPECT_EQ(f.toasts().size(), 1u) << stored;
    EXPECT_EQ(f.row(), R"(["10:5"])") << stored;
  }
}

// The notifier takes plain text (it encodes for its service itself).
TEST(UpdateWatchCheck, MarkupInNamesReachesTheNotifierAsWritten) {
  CheckFixture f;
  f.steam = {{steam_game(10, R"(Tom & Jerry's <"Big"> Day)", 6, 5)}};
  // The second name already looks encoded; it must be neither decoded nor encoded again.
  f.bnet = {bnet_game("w1r", "Warcraft: Orcs & Humans", "b", true), bnet_game("odin", "<b>&amp;</b>", "c", true)};
  f.check();
  EXPECT_EQ(f.toasts(), (std::vector<std::pair<std::string, std::string>>{
                            {"Update available", R"(Tom & Jerry's <"Big"> Day)"},
                            {"Battle.net: 2 game updates available", "Warcraft: Orcs & Humans, <b>&amp;</b>"}}));
}

TEST(UpdateWatchCheck, KeysOfWhatCouldNotBeLookedAtAreKept) {
  CheckFixture f;
  f.steam = {{steam_game(10, "Ten", 6, 5)}};
  f.bnet = {bnet_game("prometheus", "Overwatch 2", "abc", true), bnet_game("s2", "StarCraft II", "x", true)};
  f.check();
  EXPECT_EQ(f.row(), R"(["10:5","bnet:prometheus:abc","bnet:s2:x"])");
  EXPECT_EQ(f.notifier->shown().size(), 2u);

  // The Steam scan fails and one Battle.net answer is unknown: their keys stay.
  f.notifier->clear();
  // Now the optional is empty, which means a failed scan and not a machine without games.
  f.steam.reset();
  // Overwatch 2 is reported as not pending, but its uid is also listed as unknown below, so the
  // check must not take that as a finished update.
  f.bnet = {bnet_game("prometheus", "Overwatch 2", "abc", false), bnet_game("s2", "StarCraft II", "x", true)};
  f.bnet_unknown = {"prometheus"};
  f.check();
  EXPECT_TRUE(f.notifier->shown().empty());
  // Keys found by this check come ahead of the Battle.net key that was merely kept, hence the
  // changed order.
  EXPECT_EQ(f.row(), R"(["10:5","bnet:s2:x","bnet:prometheus:abc"])");

  // Both answer again with the same updates: nothing is announced twice.
  f.steam = {{steam_game(10, "Ten", 6, 5)}};
  f.bnet = {bnet_game("prometheus", "Overwatch 2", "abc", true), bnet_game("s2", "StarCraft II", "x", true)};
  f.bnet_unknown.clear();
  f.check();
  EXPECT_TRUE(f.notifier->shown().empty());
  // With both sources answering, the list is back in scan order and the kept keys were not
  // doubled.
  EXPECT_EQ(f.row(), R"(["10:5","bnet:prometheus:abc","bnet:s2:x"])");
}

TEST(UpdateWatchCheck, FailuresAreLogged) {
  CheckFixture f;
  f.notifier->set_failure("no service");
  f.steam = {{steam_game(10, "Ten", 6, 5)}};
  f.bnet = {bnet_game("s2", "StarCraft II", "x", true)};
  f.check();
  // One record for Steam's toast and one for Battle.net's: the first failure does not stop the
  // second attempt.
  EXPECT_EQ(f.log.records(), (Records{{"update_notify_error", "update_watch"}, {"update_notify_error", "update_watch"}}));

  // A database without the settings table: reads count as on and empty, the write fails.
  CheckFixture g;
  g.dbf.exec("DROP TABLE settings");
  g.steam = {{steam_game(10, "Ten", 6, 5)}};
  g.check();
  // The toast goes out although the list cannot be stored. The log then holds the failed write
  // alone, with no record for the failed reads.
  EXPECT_EQ(g.toasts().size(), 1u);
  EXPECT_EQ(g.log.records(), (Records{{"update_notified_write_error", "update_watch"}}));
}

TEST(UpdateWatchToast, WithoutANotifierTheFailureIsLogged) {
  CheckFixture f;
  // Copies the shell's facilities and takes away the notifier, so the failure comes from its
  // absence and not from a notifier that refuses.
  shell::Facilities without = f.shell.facilities();
  without.notifier = nullptr;
  AppHandle bare(without);
  show_toast(bare, "t", "b", std::nullopt, "battlenet://");
  EXPECT_EQ(f.log.records(), (Records{{"update_notify_error", "update_watch"}}));
  // Title and launch address pass through unchanged, including the angle brackets and the
  // ampersand, while the logo's path is turned into a file URL.
  show_toast(f.app, "Poll <closed>", "b", ToastImage::logo("/x/update-badge.png"), "https://x.invalid/p?a=1&b=2");
  ASSERT_EQ(f.notifier->shown().size(), 1u);
  EXPECT_EQ(f.notifier->shown()[0].title, "Poll <closed>");
  EXPECT_EQ(f.notifier->shown()[0].launch, "https://x.invalid/p?a=1&b=2");
  EXPECT_EQ(f.notifier->shown()[0].picture->kind, platform::NotificationPicture::Kind::Logo);
  EXPECT_EQ(f.notifier->shown()[0].picture->uri, "file:///x/update-badge.png");
}

// ---- art ----

namespace {

// Only the opening bytes look like a JPEG and the rest is plain text, so the art code accepts a
// picture in these tests without decoding it.
const std::string JPEG = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body";

struct ArtFixture {
  test::SteamTree steam;
  test::HttpServer images;
  // Built from steam.dir, so it must stay declared after steam.
  fs::path folder = steam.dir / "data" / "notification-art";
  // The endpoints are global to the process. The fixture changes only the asset address and the
  // destructor restores them, or later tests would ask a server that is gone.
  ArtFixture() {
    auto e = endpoints::current();
    e.steam_assets = images.base_url();
    endpoints::set(e);
  }
  ~ArtFixture() { endpoints::reset(); }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before a test compares them.
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace

TEST(UpdateWatchArt, LibraryArtThenCachedThenDownloadedJpeg) {
  ArtFixture f;
  f.images.route("GET", "/steam/apps/10/header.jpg", test::Reply::text(200, JPEG));

  // The Steam client's own art comes first; nothing is downloaded.
  const fs::path local = f.steam.root / "appcache" / "librarycache" / "10" / "library_header.jpg";
  test::write_file(local, JPEG);
  EXPECT_EQ(art::header_image_in(f.folder, 10), ToastImage::hero(local));
  EXPECT_EQ(f.images.request_count(), 0u);
  // With the client's copy gone, the next call has to go on to the cache folder and then to the
  // server.
  fs::remove(local);

  // Downloaded once into the folder, then reused.
  EXPECT_EQ(art::header_image_in(f.folder, 10), ToastImage::hero(f.folder / "10.jpg"));
  EXPECT_EQ(test::read_file(f.folder / "10.jpg"), JPEG);
  EXPECT_EQ(art::header_image_in(f.folder, 10), ToastImage::hero(f.folder / "10.jpg"));
  // Two calls and one request: the second was answered from the file in the folder.
  EXPECT_EQ(f.images.request_count(), 1u);
  EXPECT_EQ(f.images.requests()[0].target, "/steam/apps/10/header.jpg");

  // A cached file that is empty or not a JPEG counts as absent and is replaced.
  for (const std::string& bad : {std::string(), std::string("<html>error</html>")}) {
    test::write_file(f.folder / "10.jpg", bad);
    EXPECT_EQ(art::header_image_in(f.folder, 10), ToastImage::hero(f.folder / "10.jpg"));
    EXPECT_EQ(test::read_file(f.folder / "10.jpg"), JPEG);
  }
  // The downloads left no partial or temporary file beside the picture.
  EXPECT_EQ(f.files(), std::vector<fs::path>{"10.jpg"});
}

TEST(UpdateWatchArt, FailedOrWrongDownloadsGiveTheBadgeWrittenOnce) {
  ArtFixture f;
  f.images.route("GET", "/steam/apps/20/header.jpg", test::Reply::text(200, "<html>not a picture</html>"));
  // The body is a good JPEG here and only the status is wrong, while app 20 has the right status
  // and a wrong body. Together they show that both are checked.
  f.images.route("GET", "/steam/apps/30/header.jpg", test::Reply::text(500, JPEG));
  // 40: no route, 404.

  EXPECT_EQ(art::header_image_in(f.folder, 40), ToastImage::logo(f.folder / "update-badge.png"));
  const std::string badge = test::read_file(f.folder / "update-badge.png");
  EXPECT_EQ(badge, std::string(reinterpret_cast<const char*>(art::BADGE_PNG.data()), art::BADGE_PNG.size()));
  // A PNG of 256 x 256 pixels, 8-bit RGBA.
  ASSERT_GT(badge.size(), 26u);
  EXPECT_EQ(badge.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(badge.substr(12, 4), "IHDR");
  // Width and height as four bytes each, highest first: 00 00 01 00 is 256. The explicit length is
  // needed because the text contains zero bytes.
  EXPECT_EQ(badge.substr(16, 8), std::string("\0\0\x01\0\0\0\x01\0", 8));
  EXPECT_EQ(badge[24], 8);
  EXPECT_EQ(badge[25], 6);

  const auto written = fs::last_write_time(f.folder / "update-badge.png");
  // Sets the file's time back by an hour, so a rewrite would show even on a file system with
  // coarse time stamps.
  fs::last_write_time(f.folder / "update-badge.png", written - 1h);
  EXPECT_EQ(art::header_image_in(f.folder, 20), ToastImage::logo(f.folder / "update-badge.png"));
  EXPECT_EQ(art::header_image_in(f.folder, 30), ToastImage::logo(f.folder / "update-badge.png"));
  EXPECT_EQ(fs::last_write_time(f.folder / "update-badge.png"), written - 1h);  // not written again
  // Nothing but the badge was kept.
  EXPECT_EQ(f.files(), std::vector<fs::path>{"update-badge.png"});
}

TEST(UpdateWatchArt, NoFolderNoPicture) {
  ArtFixture f;
  // A plain file in the parent's place stops the folder from being created whatever rights the
  // test runs with. App 40 has no route either, so there is no download and no place for the
  // badge.
  test::write_file(f.steam.dir / "data" / "file", "x");
  // The art folder's parent is a file: nothing can be written there.
  EXPECT_EQ(art::header_image_in(f.steam.dir / "data" / "file" / "notification-art", 40), std::nullopt);
}

// ---- the watcher ----

TEST(UpdateWatcher, WaitsThenChecksAfterEachCheckEndsAndStops) {
  std::atomic<int> running{0}, overlap{0};
  std::atomic<int> calls{0};
  auto w = Watcher::create(
      [&](std::stop_token) {
        // fetch_add returns the value before the addition, so anything but 0 means that another
        // check is still inside.
        if (running.fetch_add(1) != 0) overlap++;
        std::this_thread::sleep_for(10ms);
        calls++;
        running--;
      },
      {30ms, 20ms});
  w->start();
  w->start();  // a second start changes nothing
  // With a first wait of 30 ms and 20 ms between checks of about 10 ms, three checks normally take
  // a small part of the 5 s limit.
  EXPECT_TRUE(eventually([&] { return w->checks() >= 3; }));
  w->stop();
  const int after = calls.load();
  // Several times the 20 ms interval, so a thread still alive after stop would have added to
  // calls.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls.load(), after);
  EXPECT_EQ(overlap.load(), 0);
}

TEST(UpdateWatcher, FirstCheckOnlyAfterTheFirstWait) {
  std::atomic<int> calls{0};
  auto w = Watcher::create([&](std::stop_token) { calls++; }, {10s, 10s});
  w->start();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(calls.load(), 0);
  w->stop();  // cancels the pending wait at once
  // A wait that was cut short does not count as a check.
  EXPECT_EQ(w->checks(), 0u);
}

TEST(UpdateWatcher, StopAsksTheRunningCheckToEndAndWaitsForIt) {
  std::atomic<bool> inside{false}, saw_stop{false};
  auto w = Watcher::create(
      [&](std::stop_token stop) {
        inside = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        // The check lingers after seeing the stop, so saw_stop is true afterwards only if stop
        // waits for the check to end and does not merely ask.
        std::this_thread::sleep_for(20ms);
        saw_stop = true;
      },
      {1ms, 1h});
  w->start();
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  w->stop();
  EXPECT_TRUE(saw_stop.load());
  // The interrupted check is counted, and the hour until the next one rules out a second.
  EXPECT_EQ(w->checks(), 1u);
}

TEST(UpdateWatcher, ACheckThatThrowsDoesNotEndTheWatcher) {
  std::atomic<int> calls{0};
  auto w = Watcher::create(
      [&](std::stop_token) {
        calls++;
        // An exception leaving a thread's function would end the whole test program through
        // std::terminate. Reaching two calls shows that it is caught and that the next wait still
        // follows.
        throw std::runtime_error("boom");
      },
      {1ms, 5ms});
  w->start();
  EXPECT_TRUE(eventually([&] { return calls.load() >= 2; }));
  w->stop();
}
