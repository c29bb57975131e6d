/*
 * Splits text at Unicode white space in one pass; the words are views into the input, which must
 * outlive them.
 */
#include "auth/text.hpp"

#include "core/utf8.hpp"

namespace qm::auth::text {

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    const utf8::Decoded d = utf8::decode(s.substr(i));
    if (utf8::is_white_space(d.cp)) {
      if (word_start != std::string_view::npos) out.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    // Advances by whole code points, so a cut never falls inside a multi-byte character.
    i += d.len;
  }
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

}  // namespace qm::auth::text
