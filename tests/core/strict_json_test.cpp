/*
 * Checks the strict JSON parser and the typed readers on top of it. The parser takes exactly one
 * value and refuses repeated names, trailing text and input beyond its bounds; the readers then
 * turn members into C++ values or an error. One test also runs the two general parsers, since all
 * three must treat a NUL byte alike.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/strict_json.hpp"

using namespace qm;
namespace sj = qm::strict_json;

TEST(StrictJson, AcceptsOneValueWithWhiteSpace) {
  EXPECT_EQ(sj::parse(" {\"a\":[1,{\"b\":2}],\"c\":{}} \n\t").value(), Json::parse(R"({"a":[1,{"b":2}],"c":{}})"));
  EXPECT_EQ(sj::parse("[{\"a\":1},{\"a\":2}]").value().size(), 2u);  // the same name in sibling objects
}

TEST(StrictJson, Refusals) {
  // Names must be unique within one object at any depth. The other rows add text after the value,
  // a byte order mark, or input that is empty or cut short.
  const std::string refused[] = {
      R"({"a":1,"a":2})", R"({"x":{"a":1,"b":2,"a":3}})", R"([{"a":1,"a":1}])", R"({"a":1} {})", R"({"a":1} x)",
      "\xEF\xBB\xBF{}", "", "{", "nul",
  };
  for (const auto& text : refused) EXPECT_FALSE(sj::parse(text).has_value()) << text;
  // The default depth limit is inclusive: 64 levels pass and 65 do not.
  EXPECT_FALSE(sj::parse(std::string(65, '[') + std::string(65, ']')).has_value());
  EXPECT_TRUE(sj::parse(std::string(64, '[') + std::string(64, ']')).has_value());
  EXPECT_FALSE(sj::parse("[1, 2]", {.max_bytes = 5}).has_value());
}

// A NUL is no JSON white space and no string character: text after one is
// not skipped. Every reader of outside JSON refuses it.
TEST(JsonReaders, RefuseANulAnywhere) {
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes; built from a plain C string, each text would end at its
  // first one.
  const std::string texts[] = {"{\"a\":1}\0garbage"s, "{\"a\":1}\0"s, "\0{\"a\":1}"s, "[1,\0 2]"s,
                               "{\"a\":\"x\0y\"}"s};
  for (const auto& t : texts) {
    EXPECT_FALSE(sj::parse(t).has_value()) << t.size();
    EXPECT_FALSE(parse_json(t).has_value()) << t.size();
    auto bounded = parse_json_bounded(t);
    ASSERT_FALSE(bounded.has_value()) << t.size();
    EXPECT_EQ(bounded.error(), JsonFault::malformed);
  }
  // An escaped NUL inside a string is a character like any other.
  EXPECT_EQ(sj::parse(R"({"a":"x\u0000y"})").value()["a"], std::string("x\0y", 3));
  EXPECT_EQ(parse_json(R"(["\u0000"])").value()[0], std::string(1, '\0'));
}

TEST(StrictJson, TypedReaders) {
  const Json j = Json::parse(R"({"u":4294967295,"big":4294967296,"neg":-1,"f":1.5,"s":"t","n":null,"b":true,
                                 "l":[1,2],"bad":[1,-2],"o":{}})");
  // 4294967295 is the largest 32-bit unsigned value, and "big" is one more. It must be refused,
  // not wrapped to 0.
  EXPECT_EQ(sj::req_integer<std::uint32_t>(j, "u").value(), 4294967295u);
  EXPECT_FALSE(sj::req_integer<std::uint32_t>(j, "big"));
  EXPECT_FALSE(sj::req_integer<std::uint32_t>(j, "neg"));
  EXPECT_FALSE(sj::req_integer<std::int64_t>(j, "f"));
  EXPECT_FALSE(sj::req_integer<std::int64_t>(j, "missing"));
  EXPECT_EQ(sj::opt_text(j, "n").value(), std::nullopt);
  EXPECT_FALSE(sj::opt_text(j, "b"));
  EXPECT_EQ(sj::opt_bool(j, "b").value(), true);
  EXPECT_EQ(sj::integer_list<std::uint32_t>(j, "l").value(), (std::vector<std::uint32_t>{1, 2}));
  // A missing list reads as empty, but one that is present as null is an error, unlike the
  // optional readers, which take null as absent.
  EXPECT_TRUE(sj::integer_list<std::uint32_t>(j, "missing").value().empty());
  EXPECT_FALSE(sj::integer_list<std::uint32_t>(j, "bad"));
  EXPECT_FALSE(sj::integer_list<std::uint32_t>(j, "n"));
  EXPECT_EQ(sj::opt_object(j, "n").value(), nullptr);
  EXPECT_NE(sj::opt_object(j, "o").value(), nullptr);
  EXPECT_FALSE(sj::opt_object(j, "l"));
  EXPECT_EQ(sj::decimal_text<std::int32_t>("-2147483648"), INT32_MIN);
  EXPECT_EQ(sj::decimal_text<std::int32_t>("+007"), 7);
  // One above the largest 32-bit signed value, 2147483647.
  EXPECT_FALSE(sj::decimal_text<std::int32_t>("2147483648"));
  EXPECT_FALSE(sj::decimal_text<std::int32_t>("1 "));
  EXPECT_FALSE(sj::decimal_text<std::int64_t>("+-1"));
}
