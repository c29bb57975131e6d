/*
 * Checks the readers that turn stored text into lighting values: themes, effect and vividness
 * words, hex colours, string lists and source names. Most of the tests are tables whose rows pair
 * a text with the expected result, and they need no database. Themes are read in two stages: parse
 * settles JSON shape and member types, is_valid then judges colours and brightness, and
 * parse_valid must agree with both together. The word, colour and name readers take exact text
 * only, without trimming; the JSON readers allow whitespace around the value but nothing else
 * after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lighting/source_name.hpp"
#include "lighting/string_list.hpp"
#include "lighting/theme.hpp"

using namespace qm::lighting;
namespace theme = qm::lighting::theme;

namespace {

// A std::string, so that the table can join whitespace, a byte-order mark or a second object to it
// with +.
const std::string kDefault = R"({"effect":"static","colors":["#7c3aed"],"brightness":100})";

// The two flags keep the stages apart. A text can parse and still be invalid, as with brightness
// 101; when it does not parse there is no theme to judge, and valid is written as false.
struct ParseCase {
  const char* name;
  std::string text;
  bool parses;
  bool valid;  // only looked at when it parses
};

}  // namespace

TEST(ThemeParse, TableOfTexts) {
  // Brightness shows both limits: 0 to 255 parses and 0 to 100 is valid, so 101 and 255 fail the
  // second stage while 256 and -1 already fail the first. 50.0 and 5e1 are refused although they
  // are whole numbers. One to three colours are needed, for wallpaper too. A known member given
  // twice is refused, but an unknown one may repeat, and names inside a nested object do not
  // count.
  const std::vector<ParseCase> cases = {
      {"page default", kDefault, true, true},
      {"vividness null", R"({"effect":"static","colors":["#7c3aed"],"brightness":100,"vividness":null})", true, true},
      {"vividness vivid", R"({"effect":"sync","colors":["#7c3aed"],"brightness":100,"vividness":"vivid"})", true, true},
      {"vividness capitalised", R"({"effect":"static","colors":["#7c3aed"],"brightness":100,"vividness":"Vivid"})", false, false},
      {"vividness number", R"({"effect":"static","colors":["#7c3aed"],"brightness":100,"vividness":1})", false, false},
      {"effect capitalised", R"({"effect":"Static","colors":["#7c3aed"],"brightness":100})", false, false},
      {"effect with space", R"({"effect":" static","colors":["#7c3aed"],"brightness":100})", false, false},
      {"effect number", R"({"effect":0,"colors":["#7c3aed"],"brightness":100})", false, false},
      {"wallpaper with colour", R"({"effect":"wallpaper","colors":["#000000"],"brightness":0})", true, true},
      {"wallpaper without colours", R"({"effect":"wallpaper","colors":[],"brightness":50})", true, false},
      {"sync with four colours", R"({"effect":"sync","colors":["#000000","#111111","#222222","#333333"],"brightness":50})", true, false},
      {"three colours", R"({"effect":"gradient","colors":["#000000","#111111","#222222"],"brightness":50})", true, true},
      {"brightness 101", R"({"effect":"static","colors":["#7c3aed"],"brightness":101})", true, false},
      {"brightness 255", R"({"effect":"static","colors":["#7c3aed"],"brightness":255})", true, false},
      {"brightness 0", R"({"effect":"static","colors":["#7c3aed"],"brightness":0})", true, true},
      {"brightness 256", R"({"effect":"static","colors":["#7c3aed"],"brightness":256})", false, false},
      {"brightness -1", R"({"effect":"static","colors":["#7c3aed"],"brightness":-1})", false, false},
      {"brightness 50.5", R"({"effect":"static","colors":["#7c3aed"],"brightness":50.5})", false, false},
      {"brightness 5e1", R"({"effect":"static","colors":["#7c3aed"],"brightness":5e1})", false, false},
      {"brightness 50.0", R"({"effect":"static","colors":["#7c3aed"],"brightness":50.0})", false, false},
      {"brightness text", R"({"effect":"static","colors":["#7c3aed"],"brightness":"50"})", false, false},
      {"brightness huge", R"({"effect":"static","colors":["#7c3aed"],"brightness":184467440737095516160})", false, false},
      {"colour without hash", R"({"effect":"static","colors":["7c3aed"],"brightness":100})", true, false},
      {"colour five digits", R"({"effect":"static","colors":["#7c3ae"],"brightness":100})", true, false},
      {"colour seven digits", R"({"effect":"static","colors":["#7c3aed0"],"brightness":100})", true, false},
      {"colour non-hex", R"({"effect":"static","colors":["#7c3aeg"],"brightness":100})", true, false},
      {"colour upper case", R"({"effect":"static","colors":["#7C3AED"],"brightness":100})", true, true},
      {"colour not a string", R"({"effect":"static","colors":[8141549],"brightness":100})", false, false},
      {"colors not an array", R"({"effect":"static","colors":"#7c3aed","brightness":100})", false, false},
      {"extra member skipped", R"({"speed":{"a":[1,2,{"b":null}]},"effect":"static","colors":["#7c3aed"],"brightness":100})", true, true},
      {"extra member twice skipped", R"({"speed":1,"speed":2,"effect":"static","colors":["#7c3aed"],"brightness":100})", true, true},
      {"members in another order", R"({"brightness":100,"colors":["#7c3aed"],"effect":"static"})", true, true},
      {"effect twice", R"({"effect":"static","effect":"static","colors":["#7c3aed"],"brightness":100})", false, false},
      {"brightness twice", R"({"effect":"static","colors":["#7c3aed"],"brightness":1,"brightness":2})", false, false},
      {"vividness twice", R"({"effect":"static","colors":["#7c3aed"],"brightness":1,"vividness":null,"vividness":"vivid"})", false, false},
      {"nested effect does not count as repeat", R"({"x":{"effect":"y"},"effect":"static","colors":["#7c3aed"],"brightness":100})", true, true},
      {"missing effect", R"({"colors":["#7c3aed"],"brightness":100})", false, false},
      {"missing colors", R"({"effect":"static","brightness":100})", false, false},
      {"missing brightness", R"({"effect":"static","colors":["#7c3aed"]})", false, false},
      {"whitespace around", " \t\r\n" + kDefault + "\n\r\t ", true, true},
      {"text after object", kDefault + " x", false, false},
      {"second object after", kDefault + kDefault, false, false},
      {"byte-order mark before", "\xEF\xBB\xBF" + kDefault, false, false},
      {"empty text", "", false, false},
      {"array", "[" + kDefault + "]", false, false},
      {"null", "null", false, false},
      {"invalid UTF-8 in a member", R"({"effect":"static","colors":["#7c3aed"],"brightness":100,"n":")" "\xff\"}", false, false},
  };
  // The trace names the failing row, since every row fails on the same source lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = theme::parse(c.text);
    EXPECT_EQ(t.has_value(), c.parses) << (t ? "" : t.error().message);
    if (t) {
      EXPECT_EQ(theme::is_valid(*t), c.valid);
    }
    // For brightness 101 this expects true && false, so parse_valid must refuse what parse alone
    // accepts.
    EXPECT_EQ(theme::parse_valid(c.text).has_value(), c.parses && c.valid);
  }
}

TEST(ThemeParse, FieldsReadAsGiven) {
  auto t = theme::parse(kDefault);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (Theme{Effect::Static, {"#7c3aed"}, 100, std::nullopt}));

  auto nulled = theme::parse(R"({"effect":"static","colors":["#7c3aed"],"brightness":100,"vividness":null})");
  ASSERT_TRUE(nulled);
  // A null vividness equals a missing one, so nothing later can tell the two apart.
  EXPECT_EQ(*nulled, *t);

  auto full = theme::parse(R"({"vividness":"subtle","brightness":7,"colors":["#ABCDEF","#00ff00"],"effect":"breathing"})");
  ASSERT_TRUE(full);
  // Members may come in any order, and the colour texts keep their case: "#ABCDEF" is stored as
  // written.
  EXPECT_EQ(*full, (Theme{Effect::Breathing, {"#ABCDEF", "#00ff00"}, 7, Vividness::Subtle}));

  auto escaped = theme::parse(R"({"effect":"cycle","colors":["\u0023abcdef"],"brightness":1})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->colors, std::vector<std::string>{"#abcdef"});
}

TEST(ThemeWords, EveryWordRoundTripsAndOnlyExactWordsRead) {
  // The words stand in the order of the enum's values, since the loop compares each value with its
  // index: "static" is 0 and "wallpaper" is 5. Reordering the enum breaks this test. The vividness
  // words below follow the same rule.
  const char* effects[] = {"static", "breathing", "cycle", "gradient", "sync", "wallpaper"};
  for (int i = 0; i < 6; ++i) {
    auto e = effect_from_word(effects[i]);
    ASSERT_TRUE(e) << effects[i];
    EXPECT_EQ(static_cast<int>(*e), i);
    EXPECT_EQ(effect_word(*e), effects[i]);
  }
  const char* vivid[] = {"subtle", "balanced", "vivid"};
  for (int i = 0; i < 3; ++i) {
    auto v = vividness_from_word(vivid[i]);
    ASSERT_TRUE(v) << vivid[i];
    EXPECT_EQ(static_cast<int>(*v), i);
    EXPECT_EQ(vividness_word(*v), vivid[i]);
  }
  // Each bad word goes to both readers. Case, a trailing space and a trailing newline all count,
  // so neither reader may trim or fold.
  for (const char* bad : {"", "Static", "STATIC", "static ", "colour cycle", "Vivid", "vivid\n"}) {
    EXPECT_FALSE(effect_from_word(bad)) << bad;
    EXPECT_FALSE(vividness_from_word(bad)) << bad;
  }
}

TEST(ParseHexColor, Table) {
  struct Case {
    const char* text;
    std::optional<theme::Rgb> want;
  };
  // "#+12345", "#-12345" and "#0x1234" have the right length of seven, so a length check alone
  // would let them through; a number reader that takes signs or a 0x prefix would too. Each of the
  // six places must be a hex digit, in either case. The three-digit and eight-digit forms are
  // refused.
  const Case cases[] = {
      {"#7c3aed", theme::Rgb{0x7c, 0x3a, 0xed}},
      {"#7C3AED", theme::Rgb{0x7c, 0x3a, 0xed}},
      {"#000000", theme::Rgb{0, 0, 0}},
      {"#ffFFff", theme::Rgb{255, 255, 255}},
      {"#010203", theme::Rgb{1, 2, 3}},
      {"7c3aed", std::nullopt},
      {"#7c3", std::nullopt},
      {"#7c3ae", std::nullopt},
      {"#7c3aed0", std::nullopt},
      {"#7c3aeg", std::nullopt},
      {"##7c3aed", std::nullopt},
      {" #7c3aed", std::nullopt},
      {"#7c3aed ", std::nullopt},
      {"#+12345", std::nullopt},
      {"#-12345", std::nullopt},
      {"#0x1234", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      {"#7c3aedff", std::nullopt},
  };
  // The quotes in the message make an empty text or a stray space visible.
  for (const auto& c : cases) EXPECT_EQ(theme::parse_hex_color(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseStringList, Table) {
  using List = std::vector<std::string>;
  // want separates a refused text (nullopt) from an accepted list that has no entries.
  struct Case {
    const char* name;
    std::string text;
    std::optional<List> want;
  };
  const std::vector<Case> cases = {
      {"empty array", "[]", List{}},
      {"whitespace around", " \n\t[ \"a\" ,\"b\" ]\r\n", List{"a", "b"}},
      {"duplicates and empty texts kept", R"(["icue","","icue"])", List{"icue", "", "icue"}},
      {"escapes decoded", R"(["a\"b","\u00e9\n","\ud83d\ude00"])", List{"a\"b", "\u00e9\n", "\U0001F600"}},
      {"null", "null", std::nullopt},
      {"object", R"({"a":"b"})", std::nullopt},
      {"string", R"("icue")", std::nullopt},
      {"number", "1", std::nullopt},
      {"array with a number", R"(["a",1])", std::nullopt},
      {"array with null", R"(["a",null])", std::nullopt},
      {"nested array", R"([["a"]])", std::nullopt},
      {"bare word", "icue", std::nullopt},
      {"text after", R"(["a"] ["b"])", std::nullopt},
      {"trailing comma", R"(["a",])", std::nullopt},
      {"empty text", "", std::nullopt},
      {"only whitespace", "  ", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF[]", std::nullopt},
      {"a NUL after", std::string("[\"a\"]\0[\"b\"]", 11), std::nullopt},
      {"lone surrogate", R"(["\ud800"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = json::parse_string_list(c.text);
    // ASSERT and not EXPECT: past this line got and want are both present or both absent, which
    // the dereferences below rely on.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      // A refusal has to say why, though the wording is left open.
      EXPECT_FALSE(got.error().message.empty());
    }
  }
}

TEST(SourceFromName, ExactNamesOnly) {
  // The numbers are fixed along with the names: "icue" is 0 and "dualsense" is 4. A different
  // case, a space on either side or a trailing newline makes a name unknown.
  EXPECT_EQ(source_from_name("icue"), 0);
  EXPECT_EQ(source_from_name("aura"), 1);
  EXPECT_EQ(source_from_name("chroma"), 2);
  EXPECT_EQ(source_from_name("govee"), 3);
  EXPECT_EQ(source_from_name("dualsense"), 4);
  for (const char* other : {"", "ICUE", "Icue", " icue", "icue ", "hue", "dualsense\n"})
    EXPECT_EQ(source_from_name(other), SOURCE_UNKNOWN) << other;
}
