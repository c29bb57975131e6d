/*
 * Exercises the reading of product.db and aggregate.json, from single varints up to the joined
 * list of installed games, and then the Wine paths and the detection of a running game. Bytes come
 * from the fixture's encoder; the later tests write them into an Agent folder and read them back
 * through installed_games or running_game_uid. The Wine prefix, box art base and process root are
 * shared settings, so a test that changes one has to put it back. Damaged product.db data can
 * still yield the records before the damage, while aggregate.json is accepted or refused whole.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "battlenet/battlenet.hpp"
#include "battlenet/wire.hpp"
#include "fixture.hpp"
#include "platform/proc.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::battlenet;

namespace {
using namespace qm::test::bnet;
}  // namespace

TEST(BattlenetWire, Varints) {
  auto read = [](const std::string& s) {
    std::size_t pos = 0;
    return read_varint(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), pos);
  };
  EXPECT_EQ(read(varint(0)), 0u);
  EXPECT_EQ(read(varint(300)), 300u);
  EXPECT_EQ(read(varint(UINT64_MAX)), UINT64_MAX);
  // Nine 0xff bytes fill bits 0 to 62; the tenth carries seven more, of which the lowest becomes
  // bit 63 and six are lost.
  EXPECT_EQ(read(std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f")), UINT64_MAX);  // bits past 64 dropped
  EXPECT_EQ(read(std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")), std::nullopt);  // 11 bytes
  EXPECT_EQ(read(std::string("\x80")), std::nullopt);  // runs past the end
  EXPECT_EQ(read(""), std::nullopt);
}

TEST(BattlenetWire, FieldsAndDamage) {
  // Field numbers have no upper bound; wire types 1 and 5 are passed over.
  std::string s = num(1u << 28, 5) + key(2, 1) + std::string(8, 'x') + key(3, 5) + std::string(4, 'y') + len(4, "ab");
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  std::size_t pos = 0;
  auto f = next_field(bytes, pos);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->number, 1u << 28);
  EXPECT_EQ(f->varint, 5u);
  ASSERT_TRUE(next_field(bytes, pos));
  ASSERT_TRUE(next_field(bytes, pos));
  f = next_field(bytes, pos);
  ASSERT_TRUE(f);
  EXPECT_EQ(std::string(f->bytes.begin(), f->bytes.end()), "ab");
  EXPECT_FALSE(next_field(bytes, pos));

  // Refused are wire types 3, 4, 6 and 7, fixed fields with seven of eight or two of four bytes,
  // and lengths beyond the data. UINT64_MAX as a length would wrap round if it were added to the
  // position.
  for (const std::string& bad : {key(1, 3), key(1, 4), key(1, 6), key(1, 7), key(1, 1) + "1234567",
                                 key(1, 5) + "12", key(1, 2) + varint(5) + "abc", key(1, 2) + varint(UINT64_MAX)}) {
    auto b = std::span(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size());
    std::size_t p = 0;
    EXPECT_FALSE(next_field(b, p));
  }
}

TEST(BattlenetProductDb, ReadsRecordsAndDamage) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse(num(2, 1) + len(3, "x")).empty());

  // Repeated fields take the last value; a repeated sub-message fills the same record.
  const std::string wow = len(1, len(1, "wow") + len(3, settings("C:\\Games\\WoW", "eu")) +
                                      len(4, len(1, base(true, "1.0", "abc", 1999))) + len(3, len(13, "_retail_")) +
                                      len(4, len(1, len(7, "2.0"))) + len(1, "wow") + num(99, 1));
  auto r = parse(wow);
  ASSERT_EQ(r.size(), 1u);
  // The path and region come from the first settings message and "_retail_" from the second. The
  // second version "2.0" replaces "1.0", while build and play time stay because the later message
  // does not carry them.
  EXPECT_EQ(r[0], (BattlenetInstall{"wow", "C:\\Games\\WoW", "eu", "_retail_", "2.0", "abc", 1999, true}));

  // A damaged install settings message (wire type 3 inside) keeps what came
  // before the damage and the fields after the damaged message.
  const std::string damaged = len(1, len(1, "s2") + len(3, len(1, "C:\\SC2") + key(5, 3) + len(2, "us")) +
                                         len(4, len(1, base(true, "5.0"))));
  r = parse(damaged);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].install_path, "C:\\SC2");
  // The region "us" stands after the damage within the same message, so it is lost, while the
  // version in the next message is read.
  EXPECT_EQ(r[0].region, "");
  EXPECT_EQ(r[0].version, "5.0");
  EXPECT_TRUE(r[0].installed);

  // Cut short in the middle of the second record: only the first stands.
  const std::string two = wow + record("s1", settings("C:\\S1"), base(true));
  // Dropping three bytes leaves the outer length of the "s1" record pointing past the end, so
  // nothing of that record is taken.
  r = parse(two.substr(0, two.size() - 3));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].uid, "wow");

  // Invalid UTF-8 becomes U+FFFD; a field with another wire type is passed over.
  r = parse(len(1, len(1, std::string("a\xff" "b")) + num(1, 7)));
  ASSERT_EQ(r.size(), 1u);
  // The literals are split because "b" is a hex digit and would otherwise join the escape before
  // it.
  EXPECT_EQ(r[0].uid, "a\xEF\xBF\xBD" "b");
}

TEST(BattlenetAggregate, StrictReading) {
  auto ok = parse_aggregate(
      R"({"other":1,"installed":[{"product_id":"x","name":null,"extra":[1]},{"product_id":"y","name":"Y","box_art_uri":"https://a/b.png"}]})");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->installed.size(), 2u);
  EXPECT_EQ(ok->installed[0].name, std::nullopt);
  EXPECT_EQ(ok->installed[1].box_art_uri, "https://a/b.png");
  auto none = parse_aggregate(" {\"a\":{}}\n\t");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->installed.empty());

  const char* bad[] = {
      "\xEF\xBB\xBF{\"installed\":[]}",                                       // byte-order mark
      R"({"installed":[],"installed":[]})",                                  // duplicate key at the root
      R"({"installed":[{"product_id":"a","product_id":"b"}]})",             // duplicate inside an entry
      R"({"installed":[{"product_id":"a"}],"x":{"k":1,"k":2}})",            // duplicate in an ignored object
      R"([{"product_id":"a"}])",                                             // entries not under "installed"
      R"({"installed":{}})",
      R"({"installed":null})",
      R"({"installed":[{"product_id":"a"},{"name":"b"}]})",                  // one entry lacks product_id
      R"({"installed":[{"product_id":5}]})",
      R"({"installed":[{"product_id":"a","name":5}]})",
      R"({"installed":[{"product_id":"a","box_art_uri":true}]})",
      R"({"installed":["a"]})",
      R"({"installed":[]} x)",                                               // trailing content
      R"({"installed":[)",
      "",
  };
  for (const char* b : bad) EXPECT_FALSE(parse_aggregate(b)) << b;
}

TEST(BattlenetGames, JoinsRecordsWithKnownProductsAndAggregate) {
  Agent a;
  set_box_art_base("https://art.test/");
  // Of these eleven records five become games: "noinstall" is not installed, "nopath" has no
  // folder, "agent", "battle.net" and "bna" belong to the launcher, and the slashes in "evil/../x"
  // make its uid invalid.
  a.product_db(record("prometheus", settings("C:/Games/Overwatch"), base(true, "2.1", "cfg", 1999)) +
               record("wlby", settings("D:\\Crash\\", "", "game"), base(true)) +
               record("custom", settings("C:\\Custom", "kr", "sub"), base(true, "", "", 999)) +
               record("plain", settings("C:\\Plain"), base(true)) +
               record("noinstall", settings("C:\\X"), base(false)) +
               record("nopath", settings(""), base(true)) +
               record("agent", settings("C:\\Agent"), base(true)) +
               record("battle.net", settings("C:\\Battle.net"), base(true)) +
               record("bna", settings("C:\\Bna"), base(true)) +
               record("evil/../x", settings("C:\\Evil"), base(true)) +
               record("bad_art", settings("C:\\Art"), base(true)));
  // The "prometheus" entry must lose to the built-in name and cover, and the second "custom" entry
  // must replace the first as a whole, its null name included.
  a.aggregate(R"({"installed":[)"
              R"({"product_id":"prometheus","name":"Ignored","box_art_uri":"https://ignored"},)"
              R"({"product_id":"custom","name":"Old","box_art_uri":"https://old"},)"
              R"({"product_id":"custom","name":null,"box_art_uri":"https://cdn.test/custom.webp"},)"
              R"j({"product_id":"bad_art","name":"Art","box_art_uri":"javascript:alert(1)"}]})j");

  auto games = installed_games();
  ASSERT_EQ(uids(games), (std::vector<std::string>{"prometheus", "wlby", "custom", "plain", "bad_art"}));
  // Play time is divided by 1000 with the remainder dropped: 1999 gives 1, and 999 for "custom"
  // gives 0.
  EXPECT_EQ(games[0], (BattlenetGame{"prometheus", "Overwatch 2", "2.1", "C:/Games/Overwatch", "", "cfg", 1,
                                     "https://art.test/pro/box-enUS.webp", true, false}));
  EXPECT_EQ(games[1].name, "Crash Bandicoot 4: It's About Time");
  EXPECT_FALSE(games[1].multiplayer);
  EXPECT_EQ(games[1].install_dir, "D:\\Crash\\game");
  EXPECT_EQ(games[1].last_played, std::nullopt);
  EXPECT_EQ(games[2].name, "custom");  // later entry wins, its name is null
  EXPECT_EQ(games[2].cover_url, "https://cdn.test/custom.webp");
  EXPECT_FALSE(games[2].multiplayer);
  EXPECT_EQ(games[2].install_dir, "C:\\Custom\\sub");
  EXPECT_EQ(games[2].last_played, 0);
  EXPECT_EQ(games[2].region, "kr");
  EXPECT_EQ(games[3].name, "plain");
  EXPECT_EQ(games[3].cover_url, std::nullopt);
  EXPECT_EQ(games[4].cover_url, std::nullopt);  // not a web address
  EXPECT_EQ(dump_json(to_json(games[0])),
            R"({"uid":"prometheus","name":"Overwatch 2","version":"2.1","install_dir":"C:/Games/Overwatch",)"
            R"("last_played":1,"cover_url":"https://art.test/pro/box-enUS.webp","multiplayer":true,"update_pending":false})");

  // The raw records keep everything, the launcher's own included.
  EXPECT_EQ(read_product_db(a.folder).size(), 11u);

  // A broken aggregate.json only loses names and covers.
  a.aggregate(R"({"installed":[{"product_id":"custom","name":"C"}],"installed":[]})");
  games = installed_games();
  EXPECT_EQ(games[2].name, "custom");
  EXPECT_EQ(games[2].cover_url, std::nullopt);
  // Agent's destructor resets only the Wine prefix, so the art base has to be set back here or
  // later tests in the process would see the test address.
  set_box_art_base("https://box-art.battle.net");
}

TEST(BattlenetGames, ProductCodesWithDashesAndDotsAreGames) {
  Agent a;
  a.product_db(record("wow-beta", settings("C:\\Beta"), base(true)) + record("d3.ptr", settings("C:\\Ptr"), base(true)) +
               record(".", settings("C:\\Dot"), base(true)) + record("..", settings("C:\\Up"), base(true)) +
               record("a/b", settings("C:\\Slash"), base(true)) + record("a b", settings("C:\\Space"), base(true)));
  EXPECT_EQ(uids(installed_games()), (std::vector<std::string>{"wow-beta", "d3.ptr"}));
  // The explicit length 3 keeps the NUL inside the view, which a plain literal would end at. An
  // empty uid passes this check, though version_url refuses one.
  const std::pair<std::string_view, bool> cases[] = {
      {"wow-beta", true}, {"d3.ptr", true}, {"W_3", true}, {"..x", true}, {"", true},
      {".", false},       {"..", false},    {"a/b", false}, {"a\\b", false}, {"a b", false},
      {"a:b", false},     {"a%2f", false},  {std::string_view("a\0b", 3), false}, {"\xC3\xA9", false},
  };
  for (const auto& [uid, ok] : cases) EXPECT_EQ(is_valid_uid(uid), ok) << uid;
}

TEST(BattlenetPaths, AgentIsLookedForInWinePrefixFirst) {
  test::TempDir dir;
  const auto agent = [](const std::filesystem::path& prefix) {
    return prefix / "drive_c" / "ProgramData" / "Battle.net" / "Agent";
  };
  // setenv may invalidate the pointer from getenv, so the value is copied first; later old_home
  // only tells whether HOME was set.
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("WINEPREFIX", (dir / "games").c_str(), 1);
  EXPECT_EQ(wine_prefix(), dir / "home" / ".wine");  // no agent there: the default
  std::filesystem::create_directories(agent(dir / "games"));
  EXPECT_EQ(wine_prefix(), dir / "games");
  EXPECT_EQ(agent_dir(), agent(dir / "games"));
  ::setenv("WINEPREFIX", "relative/games", 1);
  EXPECT_EQ(wine_prefix(), dir / "home" / ".wine");
  set_wine_prefix(dir / "other");  // the setting still comes first
  EXPECT_EQ(wine_prefix(), dir / "other");
  set_wine_prefix(std::nullopt);
  ::unsetenv("WINEPREFIX");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST(BattlenetAggregate, DeeplyNestedTextIsRefused) {
  // The brackets balance, so the text is well-formed JSON and the refusal can only come from its
  // depth of 100,000.
  const std::string deep = R"({"installed":[],"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  EXPECT_FALSE(parse_aggregate(deep).has_value());
}

TEST(BattlenetGames, NothingInstalled) {
  Agent a;
  EXPECT_TRUE(installed_games().empty());
  EXPECT_EQ(running_game_uid(), std::nullopt);
  // 0x0a opens field 1 as a length-delimited message and 0x05 promises five bytes, but two follow.
  a.product_db("\x0a\x05" "ab");  // cut short at the top level
  EXPECT_TRUE(read_product_db(a.folder).empty());
}

TEST(BattlenetPaths, NormalizeAndWineImagePaths) {
  // Slashes become backslashes and ASCII letters lower case; the two bytes of the capital É stay,
  // so paths differing in the case of such letters do not match.
  EXPECT_EQ(normalize_path("C:/Games/OverWatch/\xC3\x89x.EXE"), "c:\\games\\overwatch\\\xC3\x89x.exe");
  const std::filesystem::path prefix = "/home/u/.wine";
  using Args = std::vector<std::string>;
  EXPECT_EQ(windows_image_path(Args{"C:\\Games\\a.exe", "-x"}, prefix), "C:\\Games\\a.exe");
  EXPECT_EQ(windows_image_path(Args{"d:/x/a.exe"}, prefix), "d:/x/a.exe");
  // drive_c under the prefix stands for C:, but a path with ".." is refused even though it begins
  // with that folder.
  EXPECT_EQ(windows_image_path(Args{"/home/u/.wine/drive_c/Games/a.exe"}, prefix), "C:\\Games\\a.exe");
  EXPECT_EQ(windows_image_path(Args{"/home/u/.wine/drive_c/../x.exe"}, prefix), std::nullopt);
  EXPECT_EQ(windows_image_path(Args{"/usr/bin/sleep"}, prefix), std::nullopt);
  EXPECT_EQ(windows_image_path(Args{"sleep"}, prefix), std::nullopt);
  EXPECT_EQ(windows_image_path(Args{}, prefix), std::nullopt);
}

TEST(BattlenetRunning, MatchesProcessPathsAgainstInstallFolders) {
  Agent a;
  test::TempDir proc;
  platform::proc::set_root(proc.path());
  // Writes a cmdline file in the form of /proc, where a NUL ends each argument.
  auto process = [&](int pid, const std::string& argv0) {
    std::string args = argv0;
    args.push_back('\0');
    args += "--flag";
    args.push_back('\0');
    test::write_file(proc / std::to_string(pid) / "cmdline", args);
  };
  // Order matters: "outer" encloses the other two folders and comes last, so a program in a nested
  // folder is credited to the nested game first.
  a.product_db(record("w3", settings("C:\\Games\\\xC3\x89W3"), base(true)) +
               record("prometheus", settings("c:/games/overwatch"), base(true)) +
               record("outer", settings("C:\\Games"), base(true)));

  process(10, "/usr/bin/bash");
  // A bare prefix comparison would report "prometheus" here, as the normalized path starts with
  // "c:\games\overwatch"; the match has to end at a folder boundary.
  process(20, "C:\\Games\\OverwatchPTR\\Overwatch.exe");  // sibling folder with the same start
  EXPECT_EQ(running_game_uid(), "outer");                  // ...but inside "C:\Games"

  std::filesystem::remove_all(proc / "20");
  process(30, "C:\\GAMES\\Overwatch\\Overwatch.exe");
  EXPECT_EQ(running_game_uid(), "prometheus");  // listed before the enclosing folder's game

  std::filesystem::remove_all(proc / "30");
  process(40, "C:\\Games\\\xC3\xA9W3\\w3.exe");  // non-ASCII letters must agree in case
  // A Unix path under the prefix's drive_c is first turned into C:\Games\ÉW3\bin\w3.exe, and then
  // matches the "w3" folder.
  process(50, (a.dir / "prefix/drive_c/Games/\xC3\x89W3/bin/w3.exe").string());
  // Processes are tried before records: the match of 40 with the last record wins over the match
  // of 50 with the first.
  EXPECT_EQ(running_game_uid(), "outer");         // 40 matches only the outer folder and comes first
  std::filesystem::remove_all(proc / "40");
  EXPECT_EQ(running_game_uid(), "w3");

  std::filesystem::remove_all(proc / "50");
  EXPECT_EQ(running_game_uid(), std::nullopt);
  platform::proc::set_root(std::nullopt);
}
