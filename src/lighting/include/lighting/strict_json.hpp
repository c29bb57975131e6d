#pragma once
// Internal to the lighting module: the one strict JSON text reader behind the
// theme and string-list parsers.
#include <exception>
#include <expected>
#include <string_view>

#include "core/json.hpp"
#include "lighting/string_list.hpp"

namespace qm::lighting::detail {

// Exactly one JSON value with JSON white space around it and nothing else.
// The reader would skip a leading byte-order mark; that is not white space, so
// it is refused here. `callback` sees the reader's events (it may be empty).
inline std::expected<Json, ParseError> parse_strict(std::string_view text,
                                                    const Json::parser_callback_t& callback = nullptr) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(ParseError{"unexpected byte-order mark"});
  if (auto bounded = check_json_bounds(text); !bounded)
    return std::unexpected(ParseError{std::string(json_fault_text(bounded.error()))});
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
  } catch (const std::exception& e) {
    return std::unexpected(ParseError{e.what()});
  }
}

}  // namespace qm::lighting::detail
