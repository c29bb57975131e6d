#pragma once
// Character counting of the settings module: a byte that is not part of a
// well-formed UTF-8 sequence counts as one character of its own. The UTF-8
// decoding itself is in core/utf8.hpp.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::settings::detail {

// The text with every malformed byte replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);
// Number of characters, a malformed byte counting as one.
std::size_t count_chars(std::string_view s);

}  // namespace qm::settings::detail
