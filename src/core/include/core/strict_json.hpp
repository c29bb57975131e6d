#pragma once
// Strict reading of JSON from outside the program: one value with only white
// space around it, bounded in size and nesting, every object member name at
// most once. The typed member readers below check kinds and ranges and never
// throw; their errors name the member and what was wrong with it.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

namespace qm::strict_json {

struct Limits {
  std::size_t max_bytes = 16u << 20;
  int max_depth = 64;
};

// The text as one JSON value, or why it was refused: not JSON, trailing
// bytes, a byte-order mark, too long, too deep, or a member name repeated in
// one object. The reason never quotes the text.
std::expected<Json, std::string> parse(std::string_view text, Limits limits = {});

template <class T>
using Result = std::expected<T, std::string>;

// The member `name` of `obj` (an object), or null when absent.
inline const Json* find(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(name));
  return it == obj.end() ? nullptr : &*it;
}

std::string member_error(std::string_view name, std::string_view why);

// An integer JSON number within T's range.
template <class T>
Result<T> integer(const Json& v, std::string_view name) {
  static_assert(std::is_integral_v<T>);
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(member_error(name, "is out of range"));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
        return std::unexpected(member_error(name, "is out of range"));
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
        return std::unexpected(member_error(name, "is out of range"));
    }
    return static_cast<T>(i);
  }
  return std::unexpected(member_error(name, "is not an integer"));
}

// A decimal integer written as text: an optional "+" or "-", then one or more
// ASCII digits and nothing else, within T's range.
template <class T>
std::optional<T> decimal_text(std::string_view s) {
  static_assert(std::is_integral_v<T> && std::is_signed_v<T>);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude as unsigned so that the minimum value fits.
  std::uint64_t mag = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (!negative) {
    if (mag > max) return std::nullopt;
    return static_cast<T>(mag);
  }
  if (mag > max + 1) return std::nullopt;
  if (mag == max + 1) return std::numeric_limits<T>::min();
  return static_cast<T>(-static_cast<std::int64_t>(mag));
}

// Required integer member.
template <class T>
Result<T> req_integer(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(member_error(name, "is missing"));
  return integer<T>(*v, name);
}

// Integer member that may be absent or null (none), a JSON integer, or a
// string holding a decimal integer; anything else fails.
template <class T>
Result<std::optional<T>> opt_integer_or_decimal(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v || v->is_null()) return std::optional<T>{};
  if (v->is_string()) {
    auto n = decimal_text<T>(v->get_ref<const std::string&>());
    if (!n) return std::unexpected(member_error(name, "expected integer, integer-shaped string, or null"));
    return std::optional<T>(*n);
  }
  if (!v->is_number_integer()) return std::unexpected(member_error(name, "expected integer, integer-shaped string, or null"));
  auto n = integer<T>(*v, name);
  if (!n) return std::unexpected(member_error(name, "expected integer, integer-shaped string, or null"));
  return std::optional<T>(*n);
}

// Required text member.
Result<std::string> req_text(const Json& obj, std::string_view name);
// Text member that may be absent or null.
Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view name);
// Boolean member that may be absent or null.
Result<std::optional<bool>> opt_bool(const Json& obj, std::string_view name);
// Object member that may be absent or null (null pointer); any other kind fails.
Result<const Json*> opt_object(const Json& obj, std::string_view name);
// Required object member.
Result<const Json*> req_object(const Json& obj, std::string_view name);
// Array member; absent gives null pointer; null and other kinds fail.
Result<const Json*> opt_array(const Json& obj, std::string_view name);

// Array member of integers in T's range; absent gives an empty list; null fails.
template <class T>
Result<std::vector<T>> integer_list(const Json& obj, std::string_view name) {
  auto arr = opt_array(obj, name);
  if (!arr) return std::unexpected(arr.error());
  std::vector<T> out;
  if (!*arr) return out;
  out.reserve((*arr)->size());
  for (const auto& v : **arr) {
    auto n = integer<T>(v, name);
    if (!n) return std::unexpected(n.error());
    out.push_back(*n);
  }
  return out;
}

}  // namespace qm::strict_json
