/*
 * Matches a whole text against a wildcard pattern without recursion, remembering only the latest
 * star to return to.
 */
#include "core/glob.hpp"

namespace qm::glob {

bool match(std::string_view pattern, std::string_view text, std::optional<char> separator) {
  const auto crosses = [&](char c) { return separator && c == *separator; };
  std::size_t p = 0, s = 0, star = std::string_view::npos, mark = 0;
  while (s < text.size()) {
    if (p < pattern.size() && pattern[p] == '?' && !crosses(text[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (p < pattern.size() && pattern[p] == text[s]) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos && !crosses(text[mark])) {
      // Lets the star take one more character and retries: "*.png" on "a.b.png" fails after the
      // first dot, then succeeds with "a.b".
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace qm::glob
