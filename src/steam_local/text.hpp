#pragma once
// Text helpers of the Steam readers.
#include <string>
#include <string_view>

namespace qm::steam_local::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with each ill-formed UTF-8 sequence (maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

// Full Unicode lower case of UTF-8 text, locale-independent (ICU's root
// locale): every script ICU knows, one-to-many mappings such as U+0130, and
// the context-dependent final sigma. Ill-formed input is first made
// well-formed with `utf8_lossy`.
std::string to_lower(std::string_view s);

// Removes leading Unicode White_Space characters.
std::string_view trim_start_unicode(std::string_view s);

}  // namespace qm::steam_local::text
