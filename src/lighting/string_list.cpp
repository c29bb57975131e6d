/*
 * Turns JSON text into a list of strings, all or nothing: a parse failure, a value that is not an
 * array or a single non-string element gives an error.
 */
#include "lighting/string_list.hpp"

#include "core/json.hpp"
#include "lighting/strict_json.hpp"

namespace qm::lighting::json {

std::expected<std::vector<std::string>, ParseError> parse_string_list(std::string_view text) {
  auto value = detail::parse_strict(text);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_array()) return std::unexpected(ParseError{"expected an array of strings"});
  std::vector<std::string> out;
  out.reserve(value->size());
  for (auto& element : *value) {
    if (!element.is_string()) return std::unexpected(ParseError{"expected a string element"});
    // Moving is fine because the parsed value is local.
    out.push_back(std::move(element.get_ref<std::string&>()));
  }
  return out;
}

}  // namespace qm::lighting::json
