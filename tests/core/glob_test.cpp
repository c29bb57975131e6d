/*
 * Runs a table of patterns through the glob matcher, with and without a separator character.
 */
#include <gtest/gtest.h>

#include <optional>

#include "core/glob.hpp"

using namespace qm;

TEST(Glob, PatternsWithAndWithoutASeparator) {
  struct Case {
    const char* pattern;
    const char* text;
    std::optional<char> separator;
    bool match;
  } cases[] = {
      {"main", "main", std::nullopt, true},
      {"main", "mains", std::nullopt, false},
      {"*", "", std::nullopt, true},
      {"?", "", std::nullopt, false},
      {"ma?n", "main", std::nullopt, true},
      {"https://*.example/*", "https://a.b.example/x/y", std::nullopt, true},
      {"*a", "*ba", std::nullopt, true},  // a "*" in the text is no pattern
      {"a*b*c", "axxbyyc", std::nullopt, true},
      {"a*b*c", "axxbyy", std::nullopt, false},
      {"img/*.png", "img/a.png", '/', true},
      {"img/*.png", "img/sub/a.png", '/', false},
      {"img/?", "img//", '/', false},
      {"img/*", "img/sub/", '/', false},
      {"img/*/a.png", "img/sub/a.png", '/', true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob::match(c.pattern, c.text, c.separator), c.match) << c.pattern << " ~ " << c.text;
}
