#pragma once
// Text helpers of the module auth (UTF-8 itself is in core/utf8.hpp).
#include <string_view>
#include <vector>

namespace qm::auth::text {

// The white-space-separated words of `s` (valid UTF-8), in order.
std::vector<std::string_view> words(std::string_view s);

}  // namespace qm::auth::text
