// The JSON forms of the lighting values: the theme writer (key order,
// normalised form), the readers of command arguments, the calibration
// records with their gains, and the status reply.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lighting/handle.hpp"
#include "lighting/theme.hpp"
#include "lighting/types.hpp"

using namespace qm;
using namespace qm::lighting;

namespace {

// Goes by the two ends of the view, so the text needs no terminating zero. The readers tested
// below take a parsed value, so even the texts they must refuse have to be well-formed JSON.
Json parse(std::string_view text) { return Json::parse(text.begin(), text.end()); }

}  // namespace

// Sends each stored text through the text reader and the writer, then through the value reader,
// which must give an equal theme. The written form is compared as a whole string, so key order,
// missing spaces and the letter case of colours all count: #FF0000 keeps its capitals.
TEST(ThemeJson, WrittenInTheOneNormalisedForm) {
  struct Case {
    const char* name;
    const char* stored;
    const char* written;
  };
  // The effect nested inside x must not be taken for the theme's own. The last case shows that
  // reading does not judge colour texts: a quote, a backslash and a control character pass through
  // and are escaped again on writing.
  const Case cases[] = {
      {"three keys without vividness", R"({"effect":"static","colors":["#7c3aed"],"brightness":100})",
       R"({"effect":"static","colors":["#7c3aed"],"brightness":100})"},
      {"vividness null left out", R"({"vividness":null,"brightness":100,"colors":["#7c3aed"],"effect":"static"})",
       R"({"effect":"static","colors":["#7c3aed"],"brightness":100})"},
      {"vividness fourth", R"({"vividness":"vivid","effect":"sync","colors":["#FF0000"],"brightness":5})",
       R"({"effect":"sync","colors":["#FF0000"],"brightness":5,"vividness":"vivid"})"},
      {"extra keys dropped, other order",
       R"( {"speed":3,"colors":["#00ff00","#0000FF"],"brightness":0,"effect":"cycle","x":{"effect":1}} )",
       R"({"effect":"cycle","colors":["#00ff00","#0000FF"],"brightness":0})"},
      {"colour texts escaped", R"({"effect":"static","colors":["a\"b\\c\u0001"],"brightness":1})",
       R"({"effect":"static","colors":["a\"b\\c\u0001"],"brightness":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = theme::parse(c.stored);
    // An ASSERT because *t is read next. It leaves the whole test, so the cases after a failing
    // one do not run.
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(theme::write_json(*t), c.written);
    // The value reader of command arguments reads the same theme.
    auto from_value = theme::from_json(parse(c.stored));
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, *t);
  }
}

TEST(ThemeJson, ValueReaderRefusesWhatTheTextReaderRefuses) {
  // Apart from the two texts that are no objects, each one breaks a single rule. 100.0 is refused
  // although its value is whole, so the number has to be written as an integer; 256 is the first
  // value past the accepted range.
  for (const char* text : {
           R"({"colors":["#7c3aed"],"brightness":100})",                           // no effect
           R"({"effect":"static","brightness":100})",                               // no colors
           R"({"effect":"static","colors":["#7c3aed"]})",                           // no brightness
           R"({"effect":"Static","colors":["#7c3aed"],"brightness":100})",          // unknown word
           R"({"effect":"static","colors":["#7c3aed"],"brightness":100.0})",        // fraction
           R"({"effect":"static","colors":["#7c3aed"],"brightness":-1})",           // negative
           R"({"effect":"static","colors":["#7c3aed"],"brightness":256})",          // too large
           R"({"effect":"static","colors":[1],"brightness":100})",                  // not strings
           R"({"effect":"static","colors":["#7c3aed"],"brightness":1,"vividness":2})",
           R"(["static"])",
           R"("static")",
       }) {
    EXPECT_FALSE(theme::from_json(parse(text))) << text;
  }
  // 101..255 read, validity refuses them.
  auto bright = theme::from_json(parse(R"({"effect":"static","colors":["#7c3aed"],"brightness":101})"));
  // Reading and validity are separate steps: 101 passes the reader, so a caller that needs a
  // usable theme has to ask is_valid as well.
  ASSERT_TRUE(bright);
  EXPECT_FALSE(theme::is_valid(*bright));
}

// The three writers append to one map, and the dump keeps the order of the calls: none, theme,
// effect. Sorted keys would put effect first and fail the comparison.
TEST(ThemeJson, OptionalEntryAndEffectEntry) {
  Json map = Json::object();
  // An absent theme is written as null under its key, unlike an absent vividness inside a theme,
  // which leaves no key at all.
  json::write_opt_theme_entry(map, "none", std::nullopt);
  json::write_opt_theme_entry(map, "theme", Theme{Effect::Wallpaper, {"#010203"}, 40, Vividness::Subtle});
  write_effect_entry(map, Effect::Gradient);
  EXPECT_EQ(dump_json(map), R"({"none":null,"theme":{"effect":"wallpaper","colors":["#010203"],"brightness":40,)"
                            R"("vividness":"subtle"},"effect":"gradient"})");
}

TEST(CalibrationJson, CorrectionReader) {
  struct Case {
    const char* name;
    const char* text;
    // Empty means that the reader has to refuse the text.
    std::optional<Correction> want;
  };
  // The fan covers the unsigned 32-bit range: 4294967295 is read, 4294967296 and -1 are refused.
  // An empty device_id is accepted, a missing one is not. The gain needs exactly three numbers,
  // and each has to equal the float literal exactly, without a tolerance.
  const Case cases[] = {
      {"whole", R"({"source":"govee","device_id":"AA:BB","fan":0,"gain":[1,0.5,0.25]})",
       Correction{LightingSource::Govee, "AA:BB", 0, {1.0f, 0.5f, 0.25f}}},
      {"any order, extra keys", R"({"gain":[0,0,0],"x":[1],"fan":4294967295,"device_id":"","source":"dualsense"})",
       Correction{LightingSource::Dualsense, "", 4294967295u, {0.0f, 0.0f, 0.0f}}},
      {"integer gain reads as float", R"({"source":"icue","device_id":"d","fan":2,"gain":[1,1,1]})",
       Correction{LightingSource::Icue, "d", 2, {1.0f, 1.0f, 1.0f}}},
      {"nearest float", R"({"source":"aura","device_id":"d","fan":1,"gain":[0.1,0.333333333333,1e-10]})",
       Correction{LightingSource::Aura, "d", 1, {0.1f, 0.333333333333f, 1e-10f}}},
      {"two gains", R"({"source":"icue","device_id":"d","fan":0,"gain":[1,1]})", std::nullopt},
      {"four gains", R"({"source":"icue","device_id":"d","fan":0,"gain":[1,1,1,1]})", std::nullopt},
      {"gain not a number", R"({"source":"icue","device_id":"d","fan":0,"gain":[1,"1",1]})", std::nullopt},
      {"gain missing", R"({"source":"icue","device_id":"d","fan":0})", std::nullopt},
      {"fan negative", R"({"source":"icue","device_id":"d","fan":-1,"gain":[1,1,1]})", std::nullopt},
      {"fan too large", R"({"source":"icue","device_id":"d","fan":4294967296,"gain":[1,1,1]})", std::nullopt},
      {"fan fraction", R"({"source":"icue","device_id":"d","fan":1.5,"gain":[1,1,1]})", std::nullopt},
      {"source capitalised", R"({"source":"Icue","device_id":"d","fan":0,"gain":[1,1,1]})", std::nullopt},
      {"device_id missing", R"({"source":"icue","fan":0,"gain":[1,1,1]})", std::nullopt},
      {"not an object", R"([1])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = json::read_correction(parse(c.text));
    // Settles success or refusal before anything is dereferenced. Past this line got and c.want
    // either both hold a value or both do not, so testing got alone is enough below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().message);
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got.error().message.empty());
    }
  }
  // A gain past the float range reads as infinite (and fails the 0..1 test
  // of the command), never as an undefined conversion.
  auto huge = json::read_correction(parse(R"({"source":"icue","device_id":"d","fan":0,"gain":[1e300,-1e300,0]})"));
  ASSERT_TRUE(huge);
  // isinf holds for both signs, so the sign is tested separately.
  EXPECT_TRUE(std::isinf(huge->gain[0]) && huge->gain[0] > 0);
  EXPECT_TRUE(std::isinf(huge->gain[1]) && huge->gain[1] < 0);
}

// The key only is read into an optional list with states that must stay apart: absent and null
// both give no list, while [] gives a list that is present and empty.
TEST(CalibrationJson, ViewAndTargets) {
  auto absent = json::read_calibration_view(parse(R"({"color":"#ff0000","corrections":[]})"));
  auto null = json::read_calibration_view(parse(R"({"color":"#ff0000","corrections":[],"only":null})"));
  auto empty = json::read_calibration_view(parse(R"({"color":"#ff0000","corrections":[],"only":[]})"));
  ASSERT_TRUE(absent && null && empty);
  EXPECT_EQ(*absent, *null);
  EXPECT_FALSE(absent->only);
  ASSERT_TRUE(empty->only);
  EXPECT_TRUE(empty->only->empty());

  auto full = json::read_calibration_view(parse(
      R"({"only":[{"fan":3,"device_id":"light","source":"govee"}],"color":"not a colour",)"
      R"("corrections":[{"source":"chroma","device_id":"kbd","fan":0,"gain":[0.5,1,1]}]})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->color, "not a colour");  // the manager, not the reader, judges the colour
  EXPECT_EQ(full->corrections, (std::vector<Correction>{{LightingSource::Chroma, "kbd", 0, {0.5f, 1.0f, 1.0f}}}));
  // Target takes source, device_id and fan in that order, while the text gives them reversed, so
  // this also shows that members are found by key and not by position.
  EXPECT_EQ(full->only, (std::vector<Target>{{LightingSource::Govee, "light", 3}}));

  // color and corrections are both required, color must be a string and only must be a list. A
  // single incomplete target or correction refuses the whole view; it is not skipped.
  for (const char* bad : {
           R"({"corrections":[]})",
           R"({"color":"#ff0000"})",
           R"({"color":1,"corrections":[]})",
           R"({"color":"#ff0000","corrections":[],"only":[{"source":"govee","device_id":"x"}]})",
           R"({"color":"#ff0000","corrections":[],"only":{}})",
           R"({"color":"#ff0000","corrections":[{"source":"govee"}]})",
       }) {
    EXPECT_FALSE(json::read_calibration_view(parse(bad))) << bad;
  }
}

// The text has to be the shortest that reads back as the same float. Widening to double first
// would break this: 0.1f would come out as 0.10000000149011612.
TEST(CalibrationJson, GainsInTheirShortestFloatForm) {
  struct Case {
    float value;
    const char* text;
  };
  // One third needs eight digits, and the float just below 1 must not be rounded up to 1. JSON
  // allows the leading zero in the exponent of 1e-07, so such a text can stand in a gain list as
  // it is.
  const Case cases[] = {
      {1.0f, "1"},        {0.0f, "0"},          {0.5f, "0.5"},           {0.1f, "0.1"},
      {0.3f, "0.3"},      {1.0f / 3.0f, "0.33333334"}, {0.7f, "0.7"},    {1e-7f, "1e-07"},
      {0.123456789f, "0.12345679"}, {std::nextafter(1.0f, 0.0f), "0.99999994"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::float_text(c.value), c.text);
    // from_chars leaves its target alone when it cannot read the text, so a failure shows up as 0
    // and misses every expected value but the zero case.
    float back = 0;
    const std::string t = json::float_text(c.value);
    std::from_chars(t.data(), t.data() + t.size(), back);
    EXPECT_EQ(back, c.value) << t;
  }
  // The quotes in the first device_id have to be escaped. The gain 1.0f is written as the integer
  // 1, so reading the list back relies on the reader accepting integers as gains.
  const std::vector<Correction> list{{LightingSource::Icue, "dev \"1\"", 2, {0.1f, 1.0f, 0.0f}},
                                     {LightingSource::Govee, "g", 0, {0.3f, 0.5f, 0.75f}}};
  EXPECT_EQ(json::write_corrections(list),
            R"([{"source":"icue","device_id":"dev \"1\"","fan":2,"gain":[0.1,1,0]},)"
            R"({"source":"govee","device_id":"g","fan":0,"gain":[0.3,0.5,0.75]}])");
  EXPECT_EQ(json::write_corrections({}), "[]");
  // What is written reads back as the same corrections.
  auto back = json::read_corrections(parse(json::write_corrections(list)));
  ASSERT_TRUE(back);
  // Exact equality of the gains is fair here because the shortest form loses nothing.
  EXPECT_EQ(*back, list);
}

// Both states write the same six keys. Idle shows as null values and empty arrays, so a reader of
// the reply can count on each key being there.
TEST(StatusJson, IdleAndShowing) {
  EXPECT_EQ(dump_json(status_json(LightingState{})),
            R"({"active":null,"app_id":null,"theme":null,"color":null,"sources":[],"problems":[]})");
  LightingState s;
  s.active = "game";
  s.app_id = 570;
  s.theme = Theme{Effect::Breathing, {"#FF0000", "#00ff00"}, 80, std::nullopt};
  s.color = "#cc0000";
  s.sources = {LightingSource::Govee, LightingSource::Icue};
  s.problems = {{LightingSource::Chroma, "chroma_apps_off"}};
  EXPECT_EQ(dump_json(status_json(s)),
            R"({"active":"game","app_id":570,"theme":{"effect":"breathing","colors":["#FF0000","#00ff00"],)"
            R"("brightness":80},"color":"#cc0000","sources":["govee","icue"],)"
            R"("problems":[{"source":"chroma","reason":"chroma_apps_off"}]})");
}

// The sources are listed by hand, so a new LightingSource is covered only once it is added here.
TEST(SourceNames, RoundTrip) {
  for (auto s : {LightingSource::Icue, LightingSource::Aura, LightingSource::Chroma, LightingSource::Govee,
                 LightingSource::Dualsense})
    EXPECT_EQ(parse_source(source_name(s)), s);
  // Names match by exact letter case, in line with the refusal of "Icue" in the correction
  // reader's cases.
  EXPECT_FALSE(parse_source("Govee"));
}
