/*
 * Reads typed members out of JSON replies and turns a missing or mistyped one into a network-kind
 * error that says what was wrong. Required readers fail on absence, while the optional ones return
 * an empty value. The integer readers share two templates, which leave the number checks to
 * strict_json and wrap its message.
 */
#include "steam_api/decode.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/strict_json.hpp"

namespace qm::steam_api::decode {

namespace {

namespace sj = strict_json;

// With name "steamid" and why "is missing" the text reads: undecodable reply: member "steamid" is
// missing.
SteamApiError bad(std::string_view name, std::string_view why) {
  return SteamApiError::network(fmt::format("undecodable reply: member \"{}\" {}", name, why));
}

SteamApiError bad(const std::string& why) { return SteamApiError::network("undecodable reply: " + why); }

const Json* find(const Json& obj, std::string_view name) { return sj::find(obj, name); }

// An absent member gives an empty optional. With null_is_absent unset, a null goes through the
// integer check like any other value.
template <class T>
Result<std::optional<T>> opt_integer(const Json& obj, std::string_view name, bool null_is_absent) {
  const Json* v = find(obj, name);
  if (!v || (null_is_absent && v->is_null())) return std::optional<T>{};
  auto n = sj::integer<T>(*v, name);
  if (!n) return std::unexpected(bad(n.error()));
  return std::optional<T>(*n);
}

template <class T>
Result<T> req_integer(const Json& obj, std::string_view name) {
  auto n = sj::req_integer<T>(obj, name);
  if (!n) return std::unexpected(bad(n.error()));
  return *n;
}

}  // namespace

Result<const Json*> object_member(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  if (!v->is_object()) return std::unexpected(bad(name, "is not an object"));
  return v;
}

// Absence gives a null pointer as a success, so callers must test the pointer before using it. An
// explicit null is not an array and is an error, unlike in opt_text.
Result<const Json*> opt_array_member(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return nullptr;
  if (!v->is_array()) return std::unexpected(bad(name, "is not an array"));
  return v;
}

Result<std::string> text(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  if (!v->is_string()) return std::unexpected(bad(name, "is not a string"));
  return v->get<std::string>();
}

// Absent and null are treated alike, but an empty string is kept as a value.
Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(bad(name, "is not a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint8_t> u8(const Json& obj, std::string_view name) { return req_integer<std::uint8_t>(obj, name); }

Result<std::optional<std::uint8_t>> opt_u8(const Json& obj, std::string_view name, bool null_is_absent) {
  return opt_integer<std::uint8_t>(obj, name, null_is_absent);
}

Result<std::uint32_t> u32(const Json& obj, std::string_view name) { return req_integer<std::uint32_t>(obj, name); }

Result<std::optional<std::uint32_t>> opt_u32(const Json& obj, std::string_view name, bool null_is_absent) {
  return opt_integer<std::uint32_t>(obj, name, null_is_absent);
}

Result<std::optional<std::int64_t>> opt_i64(const Json& obj, std::string_view name, bool null_is_absent) {
  return opt_integer<std::int64_t>(obj, name, null_is_absent);
}

}  // namespace qm::steam_api::decode
