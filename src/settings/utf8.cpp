#include "settings/utf8.hpp"

#include "settings/glue.hpp"

namespace qm::settings::detail {

Decoded decode_one(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {U'\uFFFD', 1};
  }
  if (s.size() < len) return {U'\uFFFD', 1};
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {U'\uFFFD', 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {U'\uFFFD', 1};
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

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto d = decode_one(s);
    if (d.cp == U'\uFFFD' && d.len == 1) append_utf8(out, d.cp);
    else out.append(s.substr(0, d.len));
    s.remove_prefix(d.len);
  }
  return out;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto d = decode_one(s.substr(begin));
    if (!is_unicode_space(d.cp)) break;
    begin += d.len;
  }
  // Scan forward from `begin`, remembering where the last non-space ends.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    auto d = decode_one(s.substr(i));
    i += d.len;
    if (!is_unicode_space(d.cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decode_one(s).len);
    ++n;
  }
  return n;
}

}  // namespace qm::settings::detail

namespace qm::glue {

void push_first_chars(std::string& dest, std::string_view src, std::size_t n) {
  using namespace qm::settings::detail;
  for (std::size_t taken = 0; taken < n && !src.empty(); ++taken) {
    auto d = decode_one(src);
    if (d.cp == U'\uFFFD' && d.len == 1) append_utf8(dest, d.cp);
    else dest.append(src.substr(0, d.len));
    src.remove_prefix(d.len);
  }
}

}  // namespace qm::glue
