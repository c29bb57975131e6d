#pragma once
// A reader for Valve's KeyValues text format (".vdf", ".acf" files).
//
//   "key" "value"            quoted tokens; \n \t \\ \" are escapes, any other
//                            backslash is kept as written (Windows paths)
//   key value                unquoted tokens end at white space, quotes or braces
//   "key" { ... }            a block of further pairs
//   // comment               to the end of the line, wherever a token may start
//   "key" "v" [$WIN32]       a conditional after the key or after the value; a
//                            pair whose condition is false is dropped. Terms are
//                            $NAME or !$NAME joined by && and || (&& binds tighter)
//
// Keys may repeat; the order of the file is kept. Lookups compare keys with
// ASCII letters case-insensitive, as the client does.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::steam_local::vdf {

struct Node {
  std::string key;
  bool block = false;           // a block of children, else a text value
  std::string text;             // the value when !block
  std::vector<Node> children;   // the pairs when block

  // First child whose key matches (ASCII case-insensitive); none for a text node.
  const Node* find(std::string_view k) const;
  // Text of the first matching child that is a text value.
  std::optional<std::string_view> find_text(std::string_view k) const;
};

struct ParseError {
  std::size_t line = 0;  // 1-based line of the offending token
  std::string message;
};

struct Options {
  // Condition symbols that are true (without the "$"), compared case-insensitively.
  std::vector<std::string> defined = {"LINUX", "POSIX"};
  // Deeper nesting than this is refused as malformed.
  std::size_t max_depth = 128;
  // Pairs nested deeper than this are read and checked but not kept: a block
  // at this depth comes back empty (top-level pairs are at depth 1).
  std::size_t max_kept_depth = 128;
};

// Parses a whole document into its top-level pairs.
std::expected<std::vector<Node>, ParseError> parse(std::string_view text, const Options& options = {});

// First top-level pair whose key matches.
const Node* find(const std::vector<Node>& nodes, std::string_view key);

}  // namespace qm::steam_local::vdf
