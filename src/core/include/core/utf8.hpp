#pragma once
// UTF-8 text: decoding by the rules of RFC 3629, repair of ill-formed bytes,
// Unicode white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t cp;      // the scalar value; U+FFFD when the sequence is ill-formed
  std::size_t len;  // bytes taken: the whole sequence, or the maximal ill-formed subpart (at least 1)
  bool ok;          // false for an ill-formed sequence
};

// Decodes the sequence at the start of non-empty `s`: no overlong forms, no
// surrogates, nothing above U+10FFFF.
Decoded decode(std::string_view s);

// Appends the UTF-8 form of the scalar value `cp`.
void append(std::string& out, char32_t cp);

// True when all of `s` is well-formed UTF-8.
bool is_valid(std::string_view s);

// `s` with each maximal ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view s);

// Unicode White_Space.
bool is_white_space(char32_t cp);

// `s` without white space at its start. Ill-formed bytes are not white space.
std::string_view trim_start(std::string_view s);

// `s` without white space at both ends. Ill-formed bytes are not white space.
std::string_view trim(std::string_view s);

}  // namespace qm::utf8
