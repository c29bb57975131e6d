#include "settings/utf8.hpp"

#include <cstdint>

#include "core/utf8.hpp"
#include "settings/glue.hpp"

namespace qm::settings::detail {

namespace {

// The character at the start of non-empty `s`; a malformed sequence takes
// one byte only.
utf8::Decoded one_char(std::string_view s) {
  utf8::Decoded d = utf8::decode(s);
  if (!d.ok) d.len = 1;
  return d;
}

}  // namespace

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  glue::push_first_chars(out, s, SIZE_MAX);
  return out;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(one_char(s).len);
    ++n;
  }
  return n;
}

}  // namespace qm::settings::detail

namespace qm::glue {

void push_first_chars(std::string& dest, std::string_view src, std::size_t n) {
  for (std::size_t taken = 0; taken < n && !src.empty(); ++taken) {
    const utf8::Decoded d = settings::detail::one_char(src);
    if (d.ok) dest.append(src.substr(0, d.len));
    else utf8::append(dest, utf8::kReplacement);
    src.remove_prefix(d.len);
  }
}

}  // namespace qm::glue
