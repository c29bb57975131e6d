/*
 * Encodes and decodes URL query text in two dialects that share one byte-wise `escape`: the form
 * one writes a space as `+`, the percent one as `%20`. `encode_pairs` joins encoded names and
 * values with `=` and `&`, and `decode_pairs` splits on those marks before decoding, so escaped
 * ones inside the data do not split. `decode` reads both dialects, since each escapes a literal
 * `+`.
 */
#include "core/query.hpp"

namespace qm::query {

namespace {

bool alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The bytes that form encoding leaves as they are.
bool form_safe(unsigned char c) { return alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

// RFC 3986's unreserved set.
bool unreserved(unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Every byte outside `keep` as "%XX"; a space as "+" when `space_plus`.
template <bool (*Keep)(unsigned char), bool SpacePlus>
std::string escape(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char ch : text) {
    // A plain `char` may be negative from 0x80 up and would index before `HEX`; as unsigned, 0xE9
    // yields 14 and 9, hence `%E9`.
    const auto c = static_cast<unsigned char>(ch);
    if (Keep(c)) {
      out.push_back(ch);
    } else if (SpacePlus && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string encode(std::string_view text) { return escape<form_safe, true>(text); }

std::string percent_encode(std::string_view text) { return escape<unreserved, false>(text); }

std::string encode_pairs(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty first pair leaves `=` in `out`, so each later pair gets its `&`.
    if (!out.empty()) out.push_back('&');
    out += encode(name);
    out.push_back('=');
    out += encode(value);
  }
  return out;
}

std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // `%41` gives 4 * 16 + 1 = 65, the letter A. A `%` without two hex digits after it, as in
      // `%4`, is kept literally.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Pairs decode_pairs(std::string_view query) {
  Pairs out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    // Only the first `=` splits: `a=1&&b=2=3&c` gives a with `1`, b with `2=3` and c with empty
    // text.
    if (eq == std::string_view::npos)
      out.emplace_back(decode(item), std::string{});
    else
      out.emplace_back(decode(item.substr(0, eq)), decode(item.substr(eq + 1)));
  }
  return out;
}

}  // namespace qm::query
