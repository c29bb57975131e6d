// The Steam client's achievement files: the binary KeyValues reader over
// byte fixtures, the unlock times, the schema with its languages, the
// client's language, the paths and the stats file's time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "remote/achievements_local.hpp"
#include "steam_local/fixture.hpp"
#include "support/kv_writer.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::remote::achievements;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Two forms: raw bytes for input no writer would produce, and a KvWriter for the rest. An empty
// result means the reader refused the data as a whole.
std::optional<KvMap> parse(const Bytes& b) { return parse_kv(b); }
std::optional<KvMap> parse(const test::KvWriter& w) { return parse_kv(w.bytes()); }

// Keeps the order in which the reader stores the entries, so tests can check the sorting.
std::vector<std::string> keys(const KvMap& m) {
  std::vector<std::string> out;
  for (const auto& e : m.entries) out.push_back(e.key);
  return out;
}

// Maps nested `depth` deep below the root, each closed.
test::KvWriter nested(int depth, bool closed = true) {
  // nested(3) gives m, m, m with "leaf" in the innermost. The root's own end byte is never
  // written, so even the closed form relies on the root being allowed to end with the data.
  test::KvWriter w;
  for (int i = 0; i < depth; ++i) w.begin("m");
  w.i32("leaf", 1);
  if (closed)
    for (int i = 0; i < depth; ++i) w.end();
  return w;
}

}  // namespace

TEST(KvReader, ValuesOfEveryType) {
  test::KvWriter w;
  // The last argument is the type byte where it is given: 2, 4 and 6 are all read as 32-bit
  // integers, 7 and 10 as 64-bit ones. The 64-bit values need more than 32 bits, so a shortened
  // read would show. The map is closed with 11, the other end byte.
  w.str("s", "text").i32("a", -2, 2).i32("b", 5, 4).i32("c", 6, 6).f32("f", 1.5f)
      .i64("g", -(std::int64_t{1} << 40), 7).i64("h", std::int64_t{1} << 50, 10).begin("m").str("x", "y").end(11);
  auto m = parse(w);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->find_string("s"), "text");
  // Widened without its sign, the value would come out as 4294967294.
  EXPECT_EQ(*m->find("a")->integer(), -2);  // sign-extended
  EXPECT_EQ(*m->find("b")->integer(), 5);
  EXPECT_EQ(*m->find("c")->integer(), 6);
  EXPECT_EQ(std::get<float>(m->find("f")->value), 1.5f);
  EXPECT_EQ(*m->find("g")->integer(), -(std::int64_t{1} << 40));
  EXPECT_EQ(*m->find("h")->integer(), std::int64_t{1} << 50);
  ASSERT_TRUE(m->find_map("m"));
  EXPECT_EQ(*m->find_map("m")->find_string("x"), "y");
  EXPECT_EQ(m->find("missing"), nullptr);
}

TEST(KvReader, KeysInByteOrderAndTheLastOfARepeatedKeyWins) {
  test::KvWriter w;
  w.i32("b", 1).i32("ab", 2).i32("a", 3).i32("\xC3\xA9", 4).i32("B", 5).i32("b", 6);
  auto m = parse(w);
  ASSERT_TRUE(m);
  // Six writes leave five entries. Bytes compare as unsigned, so capitals come before small
  // letters and 0xC3 after all of ASCII; with signed bytes it would come first.
  EXPECT_EQ(keys(*m), (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
  EXPECT_EQ(*m->find("b")->integer(), 6);
}

TEST(KvReader, TextsAreRepairedUtf8) {
  test::KvWriter w;
  // 0xFF can never occur in UTF-8, and 0xC3 starts a two-byte character that is not finished. Each
  // becomes one U+FFFD, the bytes EF BF BD, in keys as well as in values.
  w.str("k\xFF", "v\xC3");
  auto m = parse(w);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->entries.size(), 1u);
  EXPECT_EQ(m->entries[0].key, "k\xEF\xBF\xBD");
  EXPECT_EQ(*m->entries[0].value.string(), "v\xEF\xBF\xBD");
}

// The root is lenient: it may end with the data, or at an end byte with anything behind it. Inside
// a nested map the data must not run out. An unknown type or a value cut short refuses everything,
// not just that entry, because nothing tells where the next entry would begin.
TEST(KvReader, WhatIsAcceptedAndWhatIsRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
  };
  auto bytes = [](const test::KvWriter& w) { return w.bytes(); };
  // Takes the writer by value, so `one` can serve several cases without collecting their tails.
  auto with = [](test::KvWriter w, std::initializer_list<std::uint8_t> tail) {
    w.raw(tail);
    return w.bytes();
  };
  test::KvWriter one;
  one.i32("a", 1);
  const Case cases[] = {
      {"zero bytes: an empty root", {}, true},
      {"the root without its end byte", bytes(one), true},
      {"the root's end byte, then anything", with(one, {8, 5, 0xFF, 0xFF}), true},
      {"type 11 ends the root too", with(one, {11, 9}), true},
      {"a nested map closed, the root not", bytes(nested(3)), true},
      {"the data ends inside a nested map", bytes(nested(3, false)), false},
      {"32 maps deep below the root", bytes(nested(32)), true},
      {"33 maps deep below the root", bytes(nested(33)), false},
      {"type 5 at the root", with(one, {5, 'k', 0}), false},
      {"type 5 in a nested map", with(test::KvWriter().begin("m"), {5, 'k', 0, 8}), false},
      {"type 9", {9, 'k', 0, 1, 2, 3, 4}, false},
      {"type 12", {12, 'k', 0}, false},
      {"type 255", {255, 'k', 0}, false},
      {"a key without NUL", {2, 'k', 'e', 'y'}, false},
      {"a text value without NUL", {1, 'k', 0, 'v'}, false},
      {"a 32-bit value cut short", {2, 'k', 0, 1, 2, 3}, false},
      {"a float cut short", {3, 'k', 0, 1}, false},
      {"a 64-bit value cut short", {7, 'k', 0, 1, 2, 3, 4, 5, 6, 7}, false},
      {"a type byte and nothing else", {1}, false},
      {"an end byte first: an empty root", {8, 1, 2}, true},
  };
  // Only acceptance is compared here; the values have their own tests above.
  for (const auto& c : cases) EXPECT_EQ(parse(c.bytes).has_value(), c.accepted) << c.what;
}

TEST(KvFile, RegularFilesOfAtMost64MiB) {
  test::TempDir dir;
  const auto file = dir / "UserGameStats_1_2.bin";
  test::write_kv(file, test::KvWriter().i32("a", 1).end().bytes());
  EXPECT_TRUE(read_kv_file(file));
  EXPECT_FALSE(read_kv_file(dir / "missing.bin"));
  EXPECT_FALSE(read_kv_file(dir.path()));
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
  // that simply opened the path would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_kv_file(dir / "fifo"));  // refused without blocking
  // A root that ends at its end byte, padded with zeros to the cap: read;
  // one byte more: unreadable.
  const auto big = dir / "big.bin";
  test::write_kv(big, test::KvWriter().i32("a", 1).end().bytes());
  // Growing a file fills it with zeros, and those lie behind the root's end byte where the reader
  // ignores them. The content stays valid at both sizes, so only the size can decide, and the
  // limit itself is still allowed.
  std::filesystem::resize_file(big, MAX_KV_FILE_BYTES);
  EXPECT_TRUE(read_kv_file(big));
  std::filesystem::resize_file(big, MAX_KV_FILE_BYTES + 1);
  EXPECT_FALSE(read_kv_file(big));
}

TEST(UnlockTimes, UnderCacheOrAtTheRootAlike) {
  const test::KvUnlocks unlocks{{{"1", "0"}, 1700000000}, {{"1", "3"}, 1700000100}, {{"20", "1"}, 1600000000}};
  // The flag decides whether the stats lie below a "cache" map or directly at the root. Both
  // layouts have to give the same times.
  auto wrapped = parse(test::stats_file(unlocks, true));
  auto bare = parse(test::stats_file(unlocks, false));
  ASSERT_TRUE(wrapped && bare);
  const UnlockTimes want{{{"1", "0"}, 1700000000}, {{"1", "3"}, 1700000100}, {{"20", "1"}, 1600000000}};
  EXPECT_EQ(unlock_times(*wrapped), want);
  EXPECT_EQ(unlock_times(*bare), want);
}

TEST(UnlockTimes, OnlyPositiveIntegersCount) {
  // Stat "1" mixes usable times with zero, a negative, a float, a text and a map; stat "2" has a
  // text where its times should be; "3" is no map at all. Each is skipped on its own and does not
  // cost the good values beside it.
  test::KvWriter w;
  w.begin("cache")
      .begin("1").begin("AchievementTimes")
      .i32("zero", 0).i32("negative", -5).i32("t2", 100, 2).i64("t7", 5000000000, 7).i64("t10", 7, 10)
      .f32("float", 3.0f).str("text", "9").begin("map").end()
      .end().i32("data", 3).end()
      .begin("2").str("AchievementTimes", "not a map").end()
      .str("3", "not a stat")
      .end().end();
  auto m = parse(w);
  ASSERT_TRUE(m);
  // 5000000000 does not fit into 32 bits, so it shows that the full width is kept.
  EXPECT_EQ(unlock_times(*m), (UnlockTimes{{{"1", "t10"}, 7}, {{"1", "t2"}, 100}, {{"1", "t7"}, 5000000000}}));

  // "cache" that is no map: no unlock times at all.
  test::KvWriter odd;
  // The second stat has a valid time at the root, and it still does not count. The root is
  // searched only if there is no "cache" entry, not if that entry has the wrong type.
  odd.str("cache", "x").begin("1").begin("AchievementTimes").i32("0", 5).end().end().end();
  auto o = parse(odd);
  ASSERT_TRUE(o);
  EXPECT_TRUE(unlock_times(*o).empty());
}

TEST(Schema, NamesIconsAndTheGame) {
  const auto bytes = test::schema_file(
      440, "Tea Party", {{"1", "0", "ACH_ONE", "One", "The first", "one.jpg"}, {"1", "1", "ACH_TWO", "Two", "The second", {}}});
  auto m = parse(bytes);
  ASSERT_TRUE(m);
  const auto s = schema_from(*m, "english");
  EXPECT_EQ(s.game_name, "Tea Party");
  ASSERT_EQ(s.achievements.size(), 2u);
  EXPECT_EQ(s.achievements.at({"1", "0"}), (SchemaAchievement{"ACH_ONE", "One", "The first", "one.jpg"}));
  // An entry without an icon gives no value rather than an empty text, so later code can tell that
  // there is no image.
  EXPECT_EQ(s.achievements.at({"1", "1"}), (SchemaAchievement{"ACH_TWO", "Two", "The second", std::nullopt}));
}

TEST(Schema, LanguagesAndFallbacks) {
  // A text is looked up in the asked language, then in English. Failing both, a name becomes the
  // API name and a description stays empty. A plain text instead of a language map holds for every
  // language.
  test::KvWriter w;
  w.begin("7").begin("stats").begin("1").begin("bits")
      // name: english and german; desc: a plain text.
      .begin("0").str("name", "A0").begin("display")
      .begin("name").str("english", "Hello").str("german", "Hallo").end().str("desc", "plain").end().end()
      // name: neither english nor the language.
      .begin("1").str("name", "A1").begin("display").begin("name").str("french", "Salut").end()
      .begin("desc").str("french", "x").end().end().end()
      // no display at all
      .begin("2").str("name", "A2").end()
      // the language's entry is no text: not passed over for english
      .begin("3").str("name", "A3").begin("display").begin("name").i32("german", 1).str("english", "E3").end().end().end()
      // display name a map entry that is no text; icon no text
      .begin("4").str("name", "A4").begin("display").begin("name").begin("english").end().end().i32("icon", 3).end().end()
      // no api name: skipped
      .begin("5").begin("display").str("name", "ghost").end().end()
      .begin("6").i32("name", 6).end()
      .end().end().end().end().end();
  auto m = parse(w);
  ASSERT_TRUE(m);
  struct Case {
    const char* language;
    const char* bit;
    SchemaAchievement want;
  };
  // Bit "3" is the subtle one: for "german" the entry exists but is a number, so the search stops
  // there and gives "A3". Only a language that is absent altogether, like "spanish" for bit "0",
  // moves on to English.
  const Case cases[] = {
      {"german", "0", {"A0", "Hallo", "plain", {}}},
      {"english", "0", {"A0", "Hello", "plain", {}}},
      {"spanish", "0", {"A0", "Hello", "plain", {}}},
      {"German", "0", {"A0", "Hello", "plain", {}}},  // case-sensitive
      {"german", "1", {"A1", "A1", "", {}}},
      {"french", "1", {"A1", "Salut", "x", {}}},
      {"german", "2", {"A2", "A2", "", {}}},
      {"german", "3", {"A3", "A3", "", {}}},
      {"english", "3", {"A3", "E3", "", {}}},
      {"english", "4", {"A4", "A4", "", {}}},
  };
  for (const auto& c : cases) {
    const auto s = schema_from(*m, c.language);
    // Five of the seven bits. "5" has no API name and "6" has a number for one, and without an API
    // name there is nothing to identify the achievement by.
    EXPECT_EQ(s.achievements.size(), 5u);
    ASSERT_TRUE(s.achievements.contains({"1", c.bit})) << c.bit;
    EXPECT_EQ(s.achievements.at({"1", c.bit}), c.want) << c.language << " " << c.bit;
  }
  // The map has no "gamename", so the name has no value.
  EXPECT_FALSE(schema_from(*m, "english").game_name);
}

TEST(Schema, OnlyTheRootsFirstEntryIsTheGame) {
  test::KvWriter w;
  // "b" is written first, but entries are sorted by key, so "a" is the first one the schema looks
  // at. First means byte order here, not the order in the file.
  w.begin("b").str("gamename", "Second").end().begin("a").str("gamename", "First").end();
  auto m = parse(w);
  ASSERT_TRUE(m);
  EXPECT_EQ(schema_from(*m, "english").game_name, "First");

  test::KvWriter text_first;
  // The first entry is a text, and the search does not go on to the map behind it: "B" must not
  // turn up as the game's name.
  text_first.str("a", "no map").begin("b").str("gamename", "B").end();
  auto t = parse(text_first);
  ASSERT_TRUE(t);
  const auto s = schema_from(*t, "english");
  EXPECT_FALSE(s.game_name);
  EXPECT_TRUE(s.achievements.empty());

  test::TempDir dir;
  EXPECT_TRUE(load_schema(dir / "missing.bin", "english").achievements.empty());
  // A map "x" with an entry of type 5 inside, which the reader refuses. A missing file and an
  // unreadable one give the same result, an empty schema, so callers need no error path.
  test::write_kv(dir / "bad.bin", {0, 'x', 0, 5, 'k', 0, 8});
  const auto bad = load_schema(dir / "bad.bin", "english");
  EXPECT_TRUE(bad.achievements.empty());
  EXPECT_FALSE(bad.game_name);
}

TEST(SteamLanguage, TheClientsValueInA64UnitBuffer) {
  // Four bytes in UTF-8 but two units in UTF-16, so the cases below can tell whether the limit
  // counts bytes, characters or units.
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* what;
    std::optional<std::string> value;
    std::string want;
  };
  // The buffer holds 64 UTF-16 units, the closing NUL included. 31 pairs and an "a" make 62 + 1 +
  // 1 = 64 and fit; 32 pairs make 64 + 1 = 65 and do not. A value that is too long is not cut but
  // replaced by "english". The texts with a NUL inside give their length, since a plain literal
  // would end there.
  const Case cases[] = {
      {"no value", std::nullopt, "english"},
      {"empty", "", "english"},
      {"german", "german", "german"},
      {"63 units and the NUL fit", times("a", 63), times("a", 63)},
      {"64 units and the NUL do not", times("a", 64), "english"},
      {"70 units", times("a", 70), "english"},
      {"31 pairs and the NUL fit", times(emoji, 31) + "a", times(emoji, 31) + "a"},
      {"32 pairs and the NUL do not", times(emoji, 32), "english"},
      {"up to the first NUL", std::string("schinese\0xx", 11), "schinese"},
      {"a NUL first", std::string("\0german", 7), "english"},
      {"bad bytes are replaced", "fr\xFF", "fr\xEF\xBF\xBD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(language_from_value(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt), c.want)
        << c.what;

  test::SteamTree steam;
  EXPECT_EQ(steam_language(), "english");  // no registry file
  // The same rules through the registry file of the fixture folder, from a missing file to a value
  // that is too long.
  steam.registry("\t\t\t\t\t\"language\"\t\t\"tchinese\"\n", "");
  EXPECT_EQ(steam_language(), "tchinese");
  steam.registry("\t\t\t\t\t\"language\"\t\t\"" + times("x", 70) + "\"\n", "");
  EXPECT_EQ(steam_language(), "english");
}

TEST(SteamIds, NumbersAndTheAccountId) {
  // One leading plus is allowed, but no space, no minus and no trailing letter. 4294967295 is the
  // largest 32-bit number, and the next one gives no value instead of wrapping to 0.
  const std::pair<const char*, std::optional<std::uint32_t>> apps[] = {
      {"440", 440}, {"+440", 440}, {"0", 0}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {" 440", std::nullopt}, {"44a", std::nullopt},
      {"++1", std::nullopt}};
  for (const auto& [text, want] : apps) EXPECT_EQ(parse_app_id(text), want) << text;
  // The first ID is the base itself, so account 0 is a valid result and differs from no result.
  // One below the base is refused, as is 18446744073709551616, which is 2 to the 64th and no
  // longer fits.
  const std::pair<const char*, std::optional<std::uint64_t>> accounts[] = {
      {"76561197960265728", 0}, {"76561198000000001", 39734273}, {"+76561198000000001", 39734273},
      {"76561197960265727", std::nullopt}, {"1", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"7656119800000000x", std::nullopt}};
  for (const auto& [text, want] : accounts) EXPECT_EQ(account_id(text), want) << text;
}

TEST(StatsFile, PathsAndTimeToTheNanosecond) {
  EXPECT_EQ(stats_file_path("/s", 39734273, 440), std::filesystem::path("/s/appcache/stats/UserGameStats_39734273_440.bin"));
  EXPECT_EQ(schema_file_path("/s", 440), std::filesystem::path("/s/appcache/stats/UserGameStatsSchema_440.bin"));

  test::TempDir dir;
  const auto file = dir / "stats.bin";
  EXPECT_FALSE(stats_file_modified(file));
  // An empty file will do, since only its time is looked at.
  test::write_kv(file, {});
  test::set_mtime(file, 1700000000, 1);
  const auto a = stats_file_modified(file);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (FileTime{1700000000, 1}));
  // Same second, one nanosecond later: a comparison by whole seconds would miss a file rewritten
  // within the second.
  test::set_mtime(file, 1700000000, 2);
  EXPECT_NE(stats_file_modified(file), a);
  EXPECT_EQ(stats_file_modified(file), stats_file_modified(file));
}
