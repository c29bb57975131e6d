#pragma once
// UTF-8 text helpers of the module auth.
#include <string>
#include <string_view>
#include <vector>

namespace qm::auth::text {

// The bytes with every malformed UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Unicode White_Space.
bool is_space(char32_t cp);

// `s` (valid UTF-8) without white space at both ends.
std::string_view trim(std::string_view s);

// The white-space-separated words of `s` (valid UTF-8), in order.
std::vector<std::string_view> words(std::string_view s);

}  // namespace qm::auth::text
