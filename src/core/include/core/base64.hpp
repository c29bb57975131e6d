#pragma once
// Base64 of RFC 4648 (the standard alphabet, "=" padding), strict both ways:
// what `encode` writes, `decode` takes, and nothing else. A text whose length
// is not a multiple of four, that holds a byte outside the alphabet (spaces
// and line breaks included), padding anywhere but at its end, or bits set
// past the last whole byte is refused, so every byte string has exactly one
// text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode(std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Appends the text of `bytes` to `out` (for data URLs and other prefixed
// forms).
void encode_to(std::span<const std::uint8_t> bytes, std::string& out);

// The bytes of a strict text, or nothing.
std::optional<std::string> decode(std::string_view text);

}  // namespace qm::base64
