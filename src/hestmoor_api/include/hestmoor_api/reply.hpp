#pragma once
// Reading the maker's replies: one bounded JSON parse and strict readers of
// members. Every failure is the network kind of HestmoorApiError naming what
// did not decode; members a record does not know are skipped.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "hestmoor_api/error.hpp"

namespace qm::hestmoor_api::reply {

template <class T>
using Result = std::expected<T, HestmoorApiError>;

// Largest reply body read; a longer one fails the request as a network error.
inline constexpr std::size_t MAX_BODY_BYTES = 4u << 20;
// Deepest nesting of arrays and objects accepted.
inline constexpr int MAX_DEPTH = 32;

// One JSON value with white space around it and nothing else; at most
// MAX_DEPTH deep; no object with the same key twice.
Result<Json> parse(std::string_view body);

// The reply itself, which must be an object.
Result<const Json*> object(const Json& value);

Result<std::string> text(const Json& obj, std::string_view name);
// Absent or null: none.
Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view name);
// Non-negative integers within the type's range (no fractions, no strings).
Result<std::uint64_t> u64(const Json& obj, std::string_view name);
Result<std::uint32_t> u32(const Json& obj, std::string_view name);
Result<std::int64_t> i64(const Json& obj, std::string_view name);
// A required array of texts.
Result<std::vector<std::string>> texts(const Json& obj, std::string_view name);
// A required array; its elements are the caller's to read.
Result<const Json*> array(const Json& obj, std::string_view name);

}  // namespace qm::hestmoor_api::reply
