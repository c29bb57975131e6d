#pragma once
// Text helpers of the Steam readers.
#include <string>
#include <string_view>

namespace qm::steam_local::text {

// Full Unicode lower case of UTF-8 text, locale-independent (ICU's root
// locale): every script ICU knows, one-to-many mappings such as U+0130, and
// the context-dependent final sigma. Ill-formed input is first made
// well-formed with `utf8::lossy`.
std::string to_lower(std::string_view s);

}  // namespace qm::steam_local::text
