#pragma once
// Small text helpers shared across modules.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::glue {

// Appends at most the first `n` characters (Unicode scalar values, not bytes)
// of the UTF-8 text `src` to `dest`. A byte that is not part of a well-formed
// UTF-8 sequence counts as one character and is appended as U+FFFD, so the
// result is always well-formed.
void push_first_chars(std::string& dest, std::string_view src, std::size_t n);

}  // namespace qm::glue
