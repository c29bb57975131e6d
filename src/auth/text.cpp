#include "auth/text.hpp"

namespace qm::auth::text {

namespace {

struct Decoded {
  char32_t cp;      // U+FFFD for a malformed sequence
  std::size_t len;  // bytes taken: the sequence, or 1 for a malformed byte
};

// Decodes the sequence at the start of non-empty `s` by the rules of RFC 3629
// (no overlong forms, no surrogates, nothing above U+10FFFF).
Decoded decode_one(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1};
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return {0xFFFD, i};
    const unsigned char b = p[i];
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {0xFFFD, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded d = decode_one(bytes);
    if (d.cp == 0xFFFD && !(d.len == 3 && bytes.substr(0, 3) == "\xEF\xBF\xBD"))
      append_utf8(out, 0xFFFD);
    else
      out.append(bytes.substr(0, d.len));
    bytes.remove_prefix(d.len);
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = decode_one(s);
    if (!is_space(d.cp)) break;
    s.remove_prefix(d.len);
  }
  while (!s.empty()) {
    // Step back to the start of the last character (at most 4 bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_one(s.substr(start));
    if (start + d.len != s.size() || !is_space(d.cp)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    const Decoded d = decode_one(s.substr(i));
    if (is_space(d.cp)) {
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += d.len;
  }
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

}  // namespace qm::auth::text
