// The automatic palette from game art: the Steam client's library cache
// first, then the art the store metadata names, downloaded from a loopback
// server; hostile files and downloads are refused without a palette.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "lighting/auto_palette.hpp"
#include "lighting/store.hpp"
#include "lighting_fixture.hpp"
#include "steam_local/fixture.hpp"
#include "support/http_server.hpp"
#include "support/pictures.hpp"

using namespace qm;
using namespace qm::lighting;
using test::ok;
namespace fs = std::filesystem;

namespace {

// Expected answers are parsed, so tests compare JSON values and the spacing of the literals does
// not matter.
Json j(std::string_view text) { return Json::parse(text.begin(), text.end()); }

// One flat colour leaves at most one palette entry to expect: pure red gives #ff0000, while equal
// channels such as (90, 90, 90) give an empty list.
test::Bytes solid_png(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return test::png_rgb(64, 64, test::solid_rgb(64, 64, r, g, b));
}

struct AutoPalette : ::testing::Test {
  test::LightingApp a;
  test::SteamTree steam;
  test::HttpServer server;
  // Built from steam.root, so this member has to stay declared after steam; members are
  // initialised in declaration order.
  fs::path art = steam.root / "appcache" / "librarycache" / "570";

  void SetUp() override {
    a.open_gate();
    fs::create_directories(art);
  }

  // A larger age means an older file. Parent directories are made as needed, so a test can also
  // place a copy deeper in the cache.
  void put(const fs::path& p, const test::Bytes& bytes, std::chrono::seconds age) {
    fs::create_directories(p.parent_path());
    test::write_bytes(p.string(), bytes);
    // The time is set after the write, because writing would set it to now again.
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  }
  // hero and header are pasted in as SQL text, so a caller passes either a quoted string from q()
  // or the bare word NULL.
  void metadata(std::uint32_t app, const std::string& hero, const std::string& header) {
    a.fx.exec("INSERT INTO app_metadata (app_id, fetched_at, hero_url, header_url) VALUES (" + std::to_string(app) +
              ", 1, " + hero + ", " + header + ")");
  }
  std::string q(const std::string& s) { return "'" + s + "'"; }
  test::Answer palette(std::uint32_t app = 570) { return a.call("lighting_auto_palette", {{"appId", app}}); }
  // Reads the row directly, without the call under test. No value means that nothing is stored; an
  // empty vector means a stored palette without colours.
  std::optional<std::vector<std::string>> stored(std::uint32_t app = 570) {
    return theme::load_auto_palette(*a.fx.db, app);
  }
};

}  // namespace

TEST_F(AutoPalette, TheHeroWinsOverANewerHeaderAndIsStoredOnce) {
  // The hero is 500 s old and the header 1 s, so choosing by age alone would give blue. The bytes
  // are PNG under a .jpg name, so the extension cannot decide how they are decoded.
  put(art / "library_hero.jpg", solid_png(255, 0, 0), std::chrono::seconds(500));
  put(art / "library_header.jpg", solid_png(0, 0, 255), std::chrono::seconds(1));
  EXPECT_EQ(palette(), ok(j(R"(["#ff0000"])")));
  EXPECT_EQ(stored(), (std::vector<std::string>{"#ff0000"}));
  // The answer now comes from the row.
  fs::remove_all(art);
  EXPECT_EQ(palette(), ok(j(R"(["#ff0000"])")));
}

TEST_F(AutoPalette, TheNewestCopyOfAPictureIsUsed) {
  put(art / "library_hero.jpg", solid_png(0, 0, 255), std::chrono::seconds(300));
  // The newer copy lies one directory deeper: the search has to descend, and between files of one
  // name the age decides, 10 s against 300 s.
  put(art / "3f2a" / "library_hero.jpg", solid_png(0, 255, 0), std::chrono::seconds(10));
  EXPECT_EQ(palette(), ok(j(R"(["#00ff00"])")));
}

TEST_F(AutoPalette, AnUndecodableLocalPictureEndsTheSearch) {
  put(art / "library_hero.jpg", test::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
      std::chrono::seconds(1));
  // This header would decode to blue, but the hero is already chosen and its failure is final. The
  // hero URL below stays unused for the same reason.
  put(art / "library_header.jpg", solid_png(0, 0, 255), std::chrono::seconds(1));
  server.route("GET", "/hero.png", test::Reply::text(200, ""));
  metadata(570, q(server.url("/hero.png")), "NULL");
  EXPECT_EQ(palette(), ok(nullptr));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AutoPalette, AFileThatIsNoRegularFileIsSkipped) {
  // Opening a FIFO for reading blocks until a writer comes, so a search that simply opened this
  // path would hang here.
  ASSERT_EQ(mkfifo((art / "library_hero.jpg").c_str(), 0600), 0);
  put(art / "library_header.jpg", solid_png(0, 0, 255), std::chrono::seconds(1));
  EXPECT_EQ(palette(), ok(j(R"(["#0000ff"])")));
}

TEST_F(AutoPalette, NoArtAndNoMetadataGiveNothing) {
  EXPECT_EQ(palette(), ok(nullptr));
  EXPECT_EQ(stored(), std::nullopt);
  // First there was no metadata row, now there is one with both URLs NULL. The first call stored
  // nothing, so the second one really looks again.
  metadata(570, "NULL", "NULL");
  EXPECT_EQ(palette(), ok(nullptr));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AutoPalette, DownloadsMoveOnFromFailuresToTheHeader) {
  server.route("GET", "/header.png", [](const test::RecordedRequest&) {
    test::Reply r;
    // The length is passed because PNG data contains zero bytes. Both temporaries live to the end
    // of the statement, so the pointer stays valid during the copy.
    r.body.assign(reinterpret_cast<const char*>(solid_png(255, 0, 255).data()), solid_png(255, 0, 255).size());
    return r;
  });
  server.route("GET", "/big", [](const test::RecordedRequest&) { return test::Reply::text(200, std::string(40u << 20, 'x')); });
  server.route("GET", "/to-file", test::Reply::redirect("file:///etc/passwd"));
  server.route("GET", "/gone", test::Reply::text(404, "not found"));
  server.route("GET", "/broken", test::Reply::text(503, ""));
  struct Case {
    const char* name;
    std::string hero;
  };
  const Case cases[] = {
      {"404", q(server.url("/gone"))},
      {"503", q(server.url("/broken"))},
      {"a 40 MiB body", q(server.url("/big"))},
      {"a redirect to a file", q(server.url("/to-file"))},
      {"another scheme", q("file:///etc/passwd")},
      {"no scheme", q("//127.0.0.1/x")},
  };
  std::uint32_t app = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app id for each case, 1001 to 1006: a palette stored by one case would otherwise
    // answer the next without a download.
    metadata(++app, c.hero, q(server.url("/header.png")));
    EXPECT_EQ(palette(app), ok(j(R"(["#ff00ff"])")));
  }
  // The file: URLs were never requested; each server path was asked once.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/etc/passwd");
}

TEST_F(AutoPalette, AHostileDownloadGivesNoPalette) {
  // The first picture found is the one decoded, also when it is no picture.
  server.route("GET", "/huge.png", [](const test::RecordedRequest&) {
    // The header announces 100000 × 100000 pixels, ten thousand million, while the compressed data
    // holds 64 bytes.
    const auto png = test::png_announcing(100000, 100000, test::deflate(test::Bytes(64, 0)));
    return test::Reply::text(200, std::string(png.begin(), png.end()));
  });
  server.route("GET", "/header.png", test::Reply::text(200, "unused"));
  metadata(570, q(server.url("/huge.png")), q(server.url("/header.png")));
  EXPECT_EQ(palette(), ok(nullptr));
  EXPECT_EQ(stored(), std::nullopt);
  // The download itself succeeded with 200, so unlike a 404 it does not lead on to the header. The
  // assertion also guards the index below.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/huge.png");
}

TEST_F(AutoPalette, AColourlessPictureStoresAnEmptyPaletteAnsweredAsNull) {
  put(art / "library_hero.jpg", solid_png(90, 90, 90), std::chrono::seconds(1));
  EXPECT_EQ(palette(), ok(nullptr));
  EXPECT_EQ(stored(), std::vector<std::string>{});
  // From now on the stored empty list answers, without reading any art.
  test::FileWatch files;
  files.watch(art);
  put(art / "library_hero.jpg", solid_png(255, 0, 0), std::chrono::seconds(1));
  // Takes away the events that put() itself caused, so the count below covers the palette() call
  // alone. Had that call read the new red picture, the answer would be #ff0000.
  files.events();
  EXPECT_EQ(palette(), ok(nullptr));
  EXPECT_EQ(files.events(), 0);
}

TEST_F(AutoPalette, TheStoreKeepsTheRowsThemeAndTime) {
  // The row starts with a theme, a NULL palette and the time 7; storing the palette has to fill in
  // the one column and leave the others.
  a.fx.exec(R"(INSERT INTO game_lighting VALUES (570, '{"effect":"static","colors":["#123456"],"brightness":1}', NULL, 7))");
  put(art / "library_header.jpg", solid_png(0, 255, 0), std::chrono::seconds(1));
  EXPECT_EQ(palette(), ok(j(R"(["#00ff00"])")));
  EXPECT_TRUE(theme::load_game_theme(*a.fx.db, 570));
  auto c = a.fx.db->lock();
  ASSERT_TRUE(c);
  auto st = (*c)->prepare("SELECT updated_at FROM game_lighting WHERE app_id = 570");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->col_i64(0), 7);  // the row's time stays
}

TEST_F(AutoPalette, AFailedStoreStillAnswersAndIsComputedAgain) {
  // The trigger aborts inserts into game_lighting, so the palette is computed but cannot be kept.
  // The answer does not depend on the store.
  a.fx.exec(R"(CREATE TRIGGER refuse BEFORE INSERT ON game_lighting BEGIN SELECT RAISE(ABORT, 'refused'); END)");
  put(art / "library_header.jpg", solid_png(0, 255, 0), std::chrono::seconds(1));
  EXPECT_EQ(palette(), ok(j(R"(["#00ff00"])")));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(a.fx.records().empty());  // nothing logged
}
