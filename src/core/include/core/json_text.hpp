#pragma once
// Writing JSON text straight into one string, byte for byte as `dump_json`
// writes the same values: compact, UTF-8 kept as it is, the short escapes
// for \b \f \n \r \t, lower-case \u00XX for the other control characters,
// and ill-formed UTF-8 replaced the way `dump_json` replaces it.
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/utf8.hpp"

namespace qm::json_text {

namespace detail {

// 1 for the bytes a string cannot copy as they are: control characters, the
// quote, the backslash; 2 for the bytes of multi-byte UTF-8 sequences.
inline constexpr auto STRING_BYTE_CLASS = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

}  // namespace detail

inline void append_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n && detail::STRING_BYTE_CLASS[p[i]] == 0) ++i;
  if (i == n) {  // the common case: nothing to escape, plain ASCII
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  bool high = false;
  for (std::size_t k = i; k < n; ++k)
    if (p[k] >= 0x80) {
      high = true;
      break;
    }
  if (high && !utf8::is_valid(s.substr(i))) {
    out += dump_json(Json(std::string(s)));  // rare: the library's own repair
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out.push_back('"');
  out.append(s.data(), i);
  std::size_t start = i;
  for (; i < n; ++i) {
    const unsigned char c = p[i];
    if (detail::STRING_BYTE_CLASS[c] != 1) continue;
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

template <std::integral T>
  requires(!std::same_as<T, bool>)
void append_int(std::string& out, T v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

inline void append_bool(std::string& out, bool v) { out += v ? "true" : "false"; }

inline void append_opt_string(std::string& out, const std::optional<std::string_view>& v) {
  if (v)
    append_string(out, *v);
  else
    out += "null";
}

template <std::integral T>
void append_opt_int(std::string& out, const std::optional<T>& v) {
  if (v)
    append_int(out, *v);
  else
    out += "null";
}

}  // namespace qm::json_text
