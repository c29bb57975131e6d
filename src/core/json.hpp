#pragma once
// JSON conventions: `qm::Json` keeps object members in insertion order, so a
// writer that inserts members in the documented order produces them in that
// order. Parse outside input with `parse_json`, which never throws.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace qm {

using Json = nlohmann::ordered_json;

// Parses text; none on malformed input (no exception escapes).
inline std::optional<Json> parse_json(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// Compact serialisation; invalid UTF-8 in strings is replaced instead of throwing.
inline std::string dump_json(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qm
