#pragma once
// Reading a JSON array of strings (stored lists of names, colours and ids).
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qm::lighting {

// A text that did not read as the expected JSON; `message` is the JSON
// reader's description. Callers drop it or map it to their own error.
struct ParseError {
  std::string message;
};

inline std::string_view code(const ParseError&) { return "parse_error"; }

namespace json {

// Reads exactly one JSON array of strings, with JSON white space (space, tab,
// line feed, carriage return) allowed around it and nothing else. Escapes are
// decoded; order, duplicates and empty texts are kept.
std::expected<std::vector<std::string>, ParseError> parse_string_list(std::string_view text);

}  // namespace json
}  // namespace qm::lighting
