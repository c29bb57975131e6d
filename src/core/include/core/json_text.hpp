#pragma once
// Writing JSON text straight into one string, byte for byte as `dump_json`
// writes the same values: compact, UTF-8 kept as it is, the short escapes
// for \b \f \n \r \t, lower-case \u00XX for the other control characters,
// and ill-formed UTF-8 replaced the way `dump_json` replaces it.
#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The length of the start of `s` that a string copies as it is: eight bytes
// at a time while none of them is a control character, a quote, a backslash
// or a byte of a multi-byte sequence, then byte by byte.
inline std::size_t plain_prefix(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen at a time: as signed bytes, the controls (0x00-0x1f) and the
  // bytes of multi-byte sequences (0x80-0xff) are exactly those below 0x20.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    if (const int mask = _mm_movemask_epi8(stop)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Below 0x20 is tested on the word with the high bits cleared; the high
    // bits themselves flag the multi-byte sequences.
    const std::uint64_t low7 = w & ~HIGHS;
    if ((w & HIGHS) | ((low7 - ONES * 0x20) & ~low7 & HIGHS) | has_zero(w ^ (ONES * '"')) |
        has_zero(w ^ (ONES * '\\')))
      break;
  }
  while (i < n && detail::STRING_BYTE_CLASS[p[i]] == 0) ++i;
  return i;
}

inline void append_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = plain_prefix(s);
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

// Writes JSON text into a buffer through a pointer, for answers of many
// rows: each write makes room for itself (the buffer doubles when full), so
// no write pays for the string's size and terminator bookkeeping. The text
// is byte for byte what the append_ functions above write.
class Writer {
 public:
  explicit Writer(std::size_t expected = 256) {
    buf_.resize(std::max<std::size_t>(expected, 64));
    p_ = begin();
    end_ = p_ + buf_.size();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Text copied as it is (keys, punctuation, text already written as JSON).
  void raw(std::string_view s) {
    room(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void raw(char c) {
    room(1);
    *p_++ = c;
  }

  void string(std::string_view s) {
    if (plain_prefix(s) != s.size()) {  // rare: something to escape or check
      std::string escaped;
      append_string(escaped, s);
      raw(escaped);
      return;
    }
    room(s.size() + 2);
    *p_++ = '"';
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
    *p_++ = '"';
  }
  void opt_string(const std::optional<std::string_view>& v) {
    if (v)
      string(*v);
    else
      raw("null");
  }

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void integer(T v) {
    room(24);
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
  }
  template <std::integral T>
  void opt_integer(const std::optional<T>& v) {
    if (v)
      integer(*v);
    else
      raw("null");
  }
  void boolean(bool v) { raw(v ? std::string_view("true") : std::string_view("false")); }

  // Makes sure `n` more bytes fit.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }

  // For a run of writes whose size is bounded up front: room for `n` bytes
  // and the position to write them at (with the `put` functions below), then
  // `commit` with the position after the last byte written.
  char* reserve(std::size_t n) {
    room(n);
    return p_;
  }
  void commit(char* end) { p_ = end; }

  std::size_t size() const { return static_cast<std::size_t>(p_ - begin()); }

  // The text written, as a string (a copy) or as a raw answer (the buffer
  // itself, not copied); the writer is left empty.
  std::string take() {
    std::string out(begin(), size());
    clear();
    return out;
  }
  Json take_raw_json() {
    buf_.resize(size());
    Json out = Json::binary(std::move(buf_), RAW_JSON_SUBTYPE);
    clear();
    return out;
  }

 private:
  char* begin() { return reinterpret_cast<char*>(buf_.data()); }
  const char* begin() const { return reinterpret_cast<const char*>(buf_.data()); }
  void clear() {
    buf_ = {};
    p_ = end_ = begin();
  }
  void grow(std::size_t n) {
    const std::size_t used = size();
    buf_.resize(std::max(buf_.size() * 2, used + n));
    p_ = begin() + used;
    end_ = begin() + buf_.size();
  }

  // The buffer is the byte list a raw answer carries, so that an answer
  // handed on whole is never copied.
  Json::binary_t::container_type buf_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// Writes at a position the caller made room for (Writer::reserve); each
// returns the position after what it wrote.
namespace put {

template <std::size_t N>
inline char* raw(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}
// A string that plain_prefix found has nothing to escape: its bytes and two quotes.
inline char* plain_string(char* p, std::string_view s) {
  *p++ = '"';
  std::memcpy(p, s.data(), s.size());
  p += s.size();
  *p++ = '"';
  return p;
}
// Text already written as JSON, copied as it is.
inline char* text(char* p, std::string_view json) {
  std::memcpy(p, json.data(), json.size());
  return p + json.size();
}
// At most 20 bytes.
template <std::integral T>
  requires(!std::same_as<T, bool>)
inline char* integer(char* p, T v) {
  return std::to_chars(p, p + 24, v).ptr;
}

}  // namespace put

}  // namespace qm::json_text
