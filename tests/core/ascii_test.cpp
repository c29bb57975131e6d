/*
 * Checks that case folding and comparison touch ASCII letters alone, even under another C locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "core/ascii.hpp"

using namespace qm;

TEST(Ascii, OnlyLettersAToZChangeWhateverTheLocale) {
  // A Latin-1 locale, where present, would make the C library lower-case 0xC4.
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = before ? before : "C";
  std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1");
  EXPECT_EQ(ascii::to_lower("Content-TYPE \xC4\xC3\x89"), "content-type \xC4\xC3\x89");
  EXPECT_TRUE(ascii::iequals("LOCATION", "location"));
  // In Latin-1 these two bytes are the upper and lower case of one letter.
  EXPECT_FALSE(ascii::iequals("\xC4", "\xE4"));
  EXPECT_FALSE(ascii::iequals("accept", "accepts"));
  EXPECT_TRUE(ascii::starts_with("HTTPS://x", "https://"));
  EXPECT_FALSE(ascii::starts_with("http", "https://"));
  std::setlocale(LC_CTYPE, saved.c_str());
}
