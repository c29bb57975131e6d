#include "steam_api/decode.hpp"

#include <fmt/format.h>

#include <limits>

namespace qm::steam_api::decode {

namespace {

SteamApiError bad(std::string_view name, std::string_view why) {
  return SteamApiError::network(fmt::format("undecodable reply: member \"{}\" {}", name, why));
}

const Json* find(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(name));
  if (it == obj.end()) return nullptr;
  return &*it;
}

// An integer within [lo, hi]; floats and other types fail.
Result<std::int64_t> integer_in(const Json& v, std::string_view name, std::int64_t lo, std::int64_t hi) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        static_cast<std::int64_t>(u) > hi || static_cast<std::int64_t>(u) < lo)
      return std::unexpected(bad(name, "is out of range"));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return std::unexpected(bad(name, "is out of range"));
    return i;
  }
  return std::unexpected(bad(name, "is not an integer"));
}

template <class T>
Result<std::optional<T>> opt_integer(const Json& obj, std::string_view name, bool null_is_absent) {
  const Json* v = find(obj, name);
  if (!v || (null_is_absent && v->is_null())) return std::optional<T>{};
  auto n = integer_in(*v, name, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                      static_cast<std::int64_t>(std::numeric_limits<T>::max()));
  if (!n) return std::unexpected(n.error());
  return std::optional<T>(static_cast<T>(*n));
}

template <class T>
Result<T> req_integer(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  auto n = integer_in(*v, name, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                      static_cast<std::int64_t>(std::numeric_limits<T>::max()));
  if (!n) return std::unexpected(n.error());
  return static_cast<T>(*n);
}

}  // namespace

Result<const Json*> object_member(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  if (!v->is_object()) return std::unexpected(bad(name, "is not an object"));
  return v;
}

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
