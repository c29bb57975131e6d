#include "steam_local/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace qm::steam_local::text {

namespace {

// Length of the well-formed sequence at s[i], or 0; `skip` gets the length of
// the maximal ill-formed subpart (at least 1) when it is 0.
std::size_t seq_len(std::string_view s, std::size_t i, std::size_t& skip) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  skip = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) { need = 2; lo = 0xA0; }
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) { need = 2; hi = 0x9F; }
  else if (c == 0xF0) { need = 3; lo = 0x90; }
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) { need = 3; hi = 0x8F; }
  else return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    skip = k + 1;
  }
  return need + 1;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t skip;
    std::size_t n = seq_len(s, i, skip);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t skip;
    std::size_t n = seq_len(s, i, skip);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += skip;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string to_lower(std::string_view input) {
  std::string src = is_valid_utf8(input) ? std::string(input) : utf8_lossy(input);
  bool ascii = true;
  for (char c : src)
    if (static_cast<unsigned char>(c) >= 0x80) { ascii = false; break; }
  if (ascii) {
    for (char& c : src)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return src;
  }
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &err));
    if (U_FAILURE(err)) m.reset();
    return m;
  }();
  if (!map) return src;
  // Lower-casing grows UTF-8 text by at most a factor of 3/2 (U+0130 is the
  // worst case); start with room to spare and retry with the size ICU asks for.
  std::string out(src.size() * 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), src.data(),
                                     static_cast<int32_t>(src.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return src;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return src;
}

std::string_view trim_start_unicode(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) { ++i; continue; }
    std::size_t skip;
    std::size_t n = seq_len(s, i, skip);
    if (n < 2) break;
    char32_t cp;
    if (n == 2) cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
    else if (n == 3)
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    else break;  // no four-byte white space
    bool ws = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
              cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    if (!ws) break;
    i += n;
  }
  return s.substr(i);
}

}  // namespace qm::steam_local::text
