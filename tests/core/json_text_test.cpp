#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/json_text.hpp"

using namespace qm;

namespace {

std::string written(std::string_view s) {
  std::string out;
  json_text::append_string(out, s);
  return out;
}

// The tree's own dump of a string value, the text the writer must match.
std::string tree_dump(const std::string& s) {
  return Json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Every kind of text the rows can hold comes out as the tree's dump writes it.
TEST(JsonText, StringsMatchTheTreeDump) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash / tab \t",
      every_control,
      std::string("nul \0 inside", 12),
      "\x7f del",
      "Pok\xc3\xa9mon\xe2\x84\xa2 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x8e\xae",  // é ™ 日本語 🎮
      "\xe2\x80\xa8 line separators \xe2\x80\xa9",
      "bad \xff byte",
      "cut \xe2\x84",                      // a sequence cut short at the end
      "\xc0\xaf overlong, \xed\xa0\x80 surrogate",
      "\x80\x80\x80 lone continuations \xf4\x90\x80\x80 too high",
  };
  for (const auto& s : cases) EXPECT_EQ(written(s), tree_dump(s)) << testing::PrintToString(s);
}

// Long texts are scanned a word at a time: a byte that needs care is found
// wherever it falls in a word, and at the end after whole words.
TEST(JsonText, EveryPositionOfASpecialByteMatchesTheTreeDump) {
  const std::string specials[] = {std::string(1, '\0'), "\x1f", "\"", "\\", "\n", "\xc3\xa9", "\xff", "\x7f", " ", "~"};
  for (const auto& special : specials)
    for (std::size_t length : {7u, 8u, 9u, 16u, 23u, 24u})
      for (std::size_t at = 0; at + special.size() <= length; ++at) {
        std::string s(length, 'a');
        s.replace(at, special.size(), special);
        EXPECT_EQ(written(s), tree_dump(s)) << testing::PrintToString(s);
      }
}

TEST(JsonText, NumbersNullsAndBooleansMatchTheTreeDump) {
  std::string out;
  json_text::append_int(out, std::numeric_limits<std::int64_t>::min());
  out += ',';
  json_text::append_int(out, std::numeric_limits<std::int64_t>::max());
  out += ',';
  json_text::append_int(out, std::numeric_limits<std::uint64_t>::max());
  out += ',';
  json_text::append_int(out, std::numeric_limits<std::uint32_t>::max());
  out += ',';
  json_text::append_int(out, std::int32_t{-7});
  out += ',';
  json_text::append_int(out, 0);
  out += ',';
  json_text::append_opt_int(out, std::optional<std::int64_t>{});
  out += ',';
  json_text::append_opt_string(out, std::optional<std::string>{});
  out += ',';
  json_text::append_bool(out, true);
  out += ',';
  json_text::append_bool(out, false);
  const Json tree = Json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint32_t>::max(),
                                 -7, 0, nullptr, nullptr, true, false});
  EXPECT_EQ("[" + out + "]", dump_json(tree));
}

// A raw answer is its text when dumped, parses back to the same tree, and
// other values (binary ones too) are untouched.
TEST(RawJson, DumpsAsItsTextAndParsesBack) {
  const std::string text = R"({"a":[1,null,"\u0001"],"b":"é"})";
  const Json raw = raw_json(text);
  ASSERT_TRUE(raw_json_text(raw));
  EXPECT_EQ(*raw_json_text(raw), text);
  EXPECT_EQ(dump_json(raw), text);
  EXPECT_EQ(unraw_json(raw), Json::parse(text));

  const Json other = Json::binary({1, 2, 3});
  EXPECT_FALSE(raw_json_text(other));
  EXPECT_FALSE(raw_json_text(Json("text")));
  EXPECT_EQ(unraw_json(Json{{"k", 1}}), (Json{{"k", 1}}));
}

// The text taken out of an answer: a raw answer's own bytes (the buffer the
// writer filled, not a copy), any other value written once.
TEST(RawJson, TextTakenOutOfAnAnswerIsNotCopied) {
  json_text::Writer w(16);
  w.raw(R"({"games":[1,2,3]})");
  Json raw = w.take_raw_json();
  const auto* bytes = reinterpret_cast<const char*>(raw.get_binary().data());
  JsonText taken(std::move(raw));
  EXPECT_EQ(taken.view(), R"({"games":[1,2,3]})");
  EXPECT_EQ(taken.data(), bytes);

  EXPECT_EQ(JsonText(Json{{"a", "\n"}, {"b", nullptr}}).view(), R"({"a":"\n","b":null})");
  EXPECT_EQ(JsonText(Json("")).view(), R"("")");
  EXPECT_EQ(JsonText(raw_json("")).size(), 0u);
}
