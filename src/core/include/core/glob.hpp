#pragma once
// Glob matching: "*" any run of characters, "?" one character, anything else
// literally. With a separator, neither "*" nor "?" matches it (path globs).
#include <optional>
#include <string_view>

namespace qm::glob {

bool match(std::string_view pattern, std::string_view text, std::optional<char> separator = std::nullopt);

}  // namespace qm::glob
