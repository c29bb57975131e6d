/*
 * Pins the UTF-8 helpers to exact byte strings. Decoding yields a code point, the bytes consumed
 * and a success flag, and the lossy conversion and trimming are held to the same idea of where an
 * ill-formed sequence ends.
 */
#include <gtest/gtest.h>

#include "core/utf8.hpp"

using namespace qm;

TEST(Utf8, DecodeTakesTheMaximalIllFormedSubpart) {
  struct Case {
    std::string_view in;
    char32_t cp;
    // Bytes to consume, counted for failures too: E2 82 is a possible start of a character and
    // goes as one unit of 2, while E0 80 can never begin one, so only E0 is taken.
    std::size_t len;
    // Doubles as the expected is_valid() of the whole input, so a row must not put ill-formed
    // bytes after a good character.
    bool ok;
  };
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x80\xA8", U'\u2028', 3, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xC0\xA0", utf8::kReplacement, 1, false},      // overlong space
      {"\xE0\x80\x80", utf8::kReplacement, 1, false},  // overlong
      {"\xED\xA0\x80", utf8::kReplacement, 1, false},  // surrogate
      {"\xF4\x90\x80\x80", utf8::kReplacement, 1, false},  // above U+10FFFF
      {"\xE2\x82", utf8::kReplacement, 2, false},      // cut short
      {"\xF0\x9F\x98" "A", utf8::kReplacement, 3, false},
      {"\x85", utf8::kReplacement, 1, false},          // lone continuation byte
      {"\xFF", utf8::kReplacement, 1, false},
  };
  for (const auto& c : cases) {
    const auto d = utf8::decode(c.in);
    EXPECT_EQ(d.cp, c.cp) << testing::PrintToString(c.in);
    EXPECT_EQ(d.len, c.len) << testing::PrintToString(c.in);
    EXPECT_EQ(d.ok, c.ok) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8::is_valid(c.in), c.ok) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, LossyReplacesEachIllFormedSubpartOnce) {
  EXPECT_EQ(utf8::lossy("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  // After ED only 80 to 9F may follow, so A0 ends the subpart at once. The three bytes are three
  // subparts and give three U+FFFD.
  EXPECT_EQ(utf8::lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::lossy("\xEF\xBF\xBD\xF0\x9F\x98\x80"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");  // well-formed stays
  std::string out;
  utf8::append(out, U'\U0001F600');
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
}

TEST(Utf8, TrimRemovesWhiteSpaceButNeverIllFormedBytes) {
  EXPECT_EQ(utf8::trim("\xE3\x80\x80 x y\xC2\xA0\t"), "x y");
  EXPECT_EQ(utf8::trim_start("\xE2\x80\xA9x "), "x ");
  EXPECT_EQ(utf8::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  EXPECT_EQ(utf8::trim("\x85x\x85"), "\x85x\x85");                 // a byte 0x85 is not U+0085
  EXPECT_EQ(utf8::trim("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");  // nor is an overlong space a space
  // The space goes but the cut-short E2 80 stays, although several white-space characters begin
  // with those two bytes.
  EXPECT_EQ(utf8::trim(" \xE2\x80"), "\xE2\x80");
  EXPECT_EQ(utf8::trim(" \t "), "");
}
