/*
 * Checks the query helpers: two ways of escaping text, and the conversion of ordered pairs to a
 * query string and back.
 */
#include <gtest/gtest.h>

#include "core/query.hpp"

namespace {

using qm::query::Pairs;

TEST(Query, EncodesFormStyle) {
  // Form style turns a space into a plus, keeps * and escapes ~.
  const std::pair<const char*, const char*> cases[] = {
      {"a,b,c", "a%2Cb%2Cc"},
      {"two words", "two+words"},
      {"AZaz09*-._", "AZaz09*-._"},
      {"a+b&c=d/e?f", "a%2Bb%26c%3Dd%2Fe%3Ff"},
      {"~", "%7E"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(qm::query::encode(in), want) << in;
}

TEST(Query, PercentEncodesAllButTheUnreservedSet) {
  // Here a space becomes %20, * is escaped and ~ stays. Bytes are escaped one by one, so invalid
  // UTF-8 passes too.
  const std::pair<const char*, const char*> cases[] = {
      {"Living Room", "Living%20Room"},
      {"Caf\xC3\xA9", "Caf%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a+b*c,d/e?f&g=h", "a%2Bb%2Ac%2Cd%2Fe%3Ff%26g%3Dh"},
      {"\x7F\xFF", "%7F%FF"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(qm::query::percent_encode(in), want) << in;
}

TEST(Query, EncodesPairsInOrder) {
  EXPECT_EQ(qm::query::encode_pairs({{"key", "K 1"}, {"steamids", "1,2"}, {"x", ""}}), "key=K+1&steamids=1%2C2&x=");
  EXPECT_EQ(qm::query::encode_pairs({}), "");
}

TEST(Query, DecodesPairsAndRoundTrips) {
  // The broken escapes %zz and %4 stay as text, the empty piece between && is skipped, and d gets
  // an empty value.
  EXPECT_EQ(qm::query::decode_pairs("a=1&b=two+words&c=%2C%zz%4&&d"),
            (Pairs{{"a", "1"}, {"b", "two words"}, {"c", ",%zz%4"}, {"d", ""}}));
  // The second value holds the separators themselves, so it survives only if they are escaped.
  const Pairs pairs{{"openid.return_to", "http://localhost:1234/auth/callback"}, {"n m", "a&b=c+d%"}};
  EXPECT_EQ(qm::query::decode_pairs(qm::query::encode_pairs(pairs)), pairs);
}

}  // namespace
