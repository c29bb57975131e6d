#pragma once
// Internal UTF-8 helpers of the settings module.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::settings::detail {

struct Decoded {
  char32_t cp;      // U+FFFD for a malformed sequence
  std::size_t len;  // bytes consumed (1 for a malformed byte)
};

// Decodes the UTF-8 sequence at the start of a non-empty `s`.
Decoded decode_one(std::string_view s);
void append_utf8(std::string& out, char32_t cp);
// The text with every malformed byte replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);
// Unicode White_Space.
bool is_unicode_space(char32_t cp);
// `s` without Unicode white space at both ends (a view into `s`).
std::string_view trim_unicode(std::string_view s);
// Number of characters, a malformed byte counting as one.
std::size_t count_chars(std::string_view s);

}  // namespace qm::settings::detail
