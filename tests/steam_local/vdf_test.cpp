/*
 * Checks the VDF parser against a table of small documents, then its error lines, nesting limit,
 * key lookup and depth-limited parsing. Each parsed tree is flattened to one string, so a table
 * row can state its whole result. The rows with conditions expect LINUX and POSIX to hold and
 * WIN32 and X360 not to.
 */
#include <gtest/gtest.h>

#include "steam_local/vdf.hpp"

using namespace qm::steam_local;

namespace {

// Flattens a document to "key=value" / "key{...}" for compact expectations.
std::string flat(const std::vector<vdf::Node>& nodes) {
  std::string s;
  for (const auto& n : nodes) {
    // The separator goes only between siblings, since each nested call starts with an empty
    // string. An empty block gives "k{}" and an empty text "k=", so the two stay distinct.
    if (!s.empty()) s += ";";
    s += n.key;
    if (n.block) s += "{" + flat(n.children) + "}";
    else s += "=" + n.text;
  }
  return s;
}

struct Case {
  const char* name;
  const char* input;
  const char* expected;  // flattened result, or nullptr when the input is malformed
};

}  // namespace

TEST(Vdf, ParsesTable) {
  // A condition that fails removes just the pair or block it belongs to, and parsing goes on after
  // it. In the row with || and &&, a has false||true and stays, b has true&&false and goes, and c
  // has false||true&&true and stays. In the path rows \G and \S are unknown escapes and keep their
  // backslash, while a doubled backslash becomes one.
  const Case cases[] = {
      {"quoted pair", R"("a" "b")", "a=b"},
      {"unquoted pair", "a b", "a=b"},
      {"mixed and nested", "\"AppState\"\n{\n\t\"appid\"\t\t\"440\"\n\tname Team\n\tsub { x \"1\" }\n}", "AppState{appid=440;name=Team;sub{x=1}}"},
      {"escapes", R"("k" "line\nnext\ttab \\ \" end")", "k=line\nnext\ttab \\ \" end"},
      {"unknown escape kept (windows path)", R"("path" "C:\Games\Steam")", "path=C:\\Games\\Steam"},
      {"doubled backslashes", R"("path" "C:\\Program Files (x86)\\Steam")", "path=C:\\Program Files (x86)\\Steam"},
      {"empty value and key", R"("" "")", "="},
      {"comments", "// head\n\"a\" // after key\n\"b\" // after value\n// tail", "a=b"},
      {"slash inside unquoted token", "url http://x/y", "url=http://x/y"},
      {"unquoted ends at brace", "a{b c}", "a{b=c}"},
      {"multi-line quoted value", "\"a\" \"x\ny\"", "a=x\ny"},
      {"duplicate keys kept in order", "a 1 a 2", "a=1;a=2"},
      {"condition true after value", R"("a" "1" [$LINUX])", "a=1"},
      {"condition false after value", R"("a" "1" [$WIN32] "b" "2")", "b=2"},
      {"negated condition", R"("a" "1" [!$WIN32])", "a=1"},
      {"condition after key before block", "\"a\" [$WIN32] { x 1 } \"b\" [$POSIX] { y 2 }", "b{y=2}"},
      {"condition after block", "\"a\" { x 1 } [$X360]", ""},
      {"or and and", R"(a 1 [$WIN32||$LINUX] b 2 [$LINUX&&$WIN32] c 3 [$WIN32||$POSIX&&$LINUX])", "a=1;c=3"},
      {"condition name case-insensitive", R"(a 1 [$linux])", "a=1"},
      {"utf8 passes through", "\"name\" \"\xC3\x89" "CLAIR\"", "name=\xC3\x89" "CLAIR"},
      {"crlf line ends", "\"a\"\r\n{\r\n\"b\" \"c\"\r\n}\r\n", "a{b=c}"},
      {"unterminated quote", R"("a" "b)", nullptr},
      {"missing value at end", R"("a")", nullptr},
      {"missing closing brace", "a { b c", nullptr},
      {"stray closing brace", "a b }", nullptr},
      {"block as key", "{ a b }", nullptr},
      {"malformed condition", R"(a 1 [WIN32])", nullptr},
      {"unterminated condition", "a 1 [$WIN32\n", nullptr},
      {"condition as key", "[$WIN32] a 1", nullptr},
  };
  for (const auto& c : cases) {
    auto r = vdf::parse(c.input);
    if (!c.expected) {
      // The row name is printed with a failure, and the loop goes on to the next row.
      EXPECT_FALSE(r.has_value()) << c.name;
      continue;
    }
    // Has to stop the test, because the next line dereferences the result.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(flat(*r), c.expected) << c.name;
  }
}

TEST(Vdf, ErrorsCarryLineAndDeepNestingIsRefused) {
  auto r = vdf::parse("a\n{\n b c\n d \"open\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().line, 4u);

  std::string deep;
  // None of the 10000 blocks is closed either, so the point is that the parser returns an error at
  // all instead of exhausting the stack.
  for (int i = 0; i < 10000; ++i) deep += "k {";
  EXPECT_FALSE(vdf::parse(deep));
}

TEST(Vdf, LookupIsCaseInsensitiveAndFirstMatchWins) {
  auto r = vdf::parse(R"("AppState" { "StateFlags" "4" "stateflags" "6" "Sub" { } "name" "x" })");
  ASSERT_TRUE(r);
  const auto* app = vdf::find(*r, "appstate");
  ASSERT_NE(app, nullptr);
  // The two keys differ only in case, so both match; the first gives "4" and the later "6" is
  // ignored.
  EXPECT_EQ(app->find_text("STATEFLAGS"), "4");
  EXPECT_EQ(app->find_text("sub"), std::nullopt);  // a block, not a text
  EXPECT_NE(app->find("SUB"), nullptr);
  EXPECT_EQ(app->find_text("missing"), std::nullopt);
}

TEST(Vdf, PairsPastTheKeptDepthAreCheckedButNotKept) {
  vdf::Options o;
  // Depth 1 is A and depth 2 its children x, B and w, so y and C at depth 3 are dropped.
  o.max_kept_depth = 2;
  auto doc = vdf::parse("\"A\" { \"x\" \"1\" \"B\" { \"y\" \"2\" \"C\" { \"z\" \"3\" } } \"w\" \"4\" }", o);
  ASSERT_TRUE(doc);
  const vdf::Node* a = vdf::find(*doc, "A");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->children.size(), 3u);
  EXPECT_EQ(a->find_text("x"), "1");
  // Stands after the dropped pairs, so finding it shows that parsing resumed at the right place.
  EXPECT_EQ(a->find_text("w"), "4");
  ASSERT_TRUE(a->find("B"));
  // B stays a block with no children, just as if it had been written empty.
  EXPECT_TRUE(a->find("B")->block);
  EXPECT_TRUE(a->find("B")->children.empty());
  // What is not kept must still be well formed.
  EXPECT_FALSE(vdf::parse("\"A\" { \"B\" { \"y\" } }", o));
}
