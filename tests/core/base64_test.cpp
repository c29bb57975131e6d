// The strict Base64 codec: the RFC 4648 vectors, every length round trip,
// and the texts it must refuse.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace qm;

TEST(Base64, RfcVectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    // Worked example for the last row: ff fe 00 splits into the six-bit groups 63, 63, 56 and 0,
    // which give "//4A".
    EXPECT_EQ(base64::encode(bytes), text);
    EXPECT_EQ(base64::decode(text), bytes) << text;
  }
  std::string prefixed = "data:image/jpeg;base64,";
  // encode_to appends, so the prefix already in the string must survive.
  base64::encode_to(std::span{reinterpret_cast<const std::uint8_t*>("foob"), 4}, prefixed);
  EXPECT_EQ(prefixed, "data:image/jpeg;base64,Zm9vYg==");
}

TEST(Base64, EveryLengthAndByteRoundTrips) {
  // The fixed seed makes a failing length repeatable.
  std::mt19937 random(7);
  for (std::size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    const auto text = base64::encode(bytes);
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4);
    ASSERT_EQ(base64::decode(text), bytes) << n;
  }
}

TEST(Base64, RefusesAnythingButTheOneText) {
  // "Zh==" and "Zm9=" are well formed but leave non-zero bits under the padding, so they would be
  // second spellings of bytes that already have a text.
  for (const char* text : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Z=g=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v",
                           "Zh==", "Zm9=", "Zm9vYg=A", "\x80\x80\x80\x80"}) {
    EXPECT_EQ(base64::decode(text), std::nullopt) << text;
  }
}
