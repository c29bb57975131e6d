/*
 * Reads the named arguments of a call out of its JSON and turns each problem into a rejection
 * text. The readers look a key up through find, check the JSON type strictly without converting
 * between kinds, and wrap a mismatch with the key and the command name. A required reader fails on
 * an absent key, while an optional one treats both an absent key and a JSON null as no value.
 * Nothing here changes the arguments, so readers can be called in any order and more than once.
 */
#include "commands/command.hpp"

#include <fmt/format.h>

#include <limits>

namespace qm::commands {

// Scalars are shown with their value, but arrays and objects only by kind, which keeps a large
// argument out of the error text. The default branch takes the remaining JSON kinds, such as
// binary.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::string: return fmt::format("string {}", dump_json(v));
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a value";
  }
}

namespace {

// The reader's mismatch description: "invalid type: ..." for the wrong kind
// of value, "invalid value: ..." for a number out of range.
std::string type_error(const Json& v, std::string_view want) {
  return fmt::format("invalid type: {}, expected {}", describe_json(v), want);
}
std::string value_error(const Json& v, std::string_view want) {
  return fmt::format("invalid value: {}, expected {}", describe_json(v), want);
}

// Accepts whole numbers from 0 to 4294967295. 4294967296 is an "invalid value", whereas 1.5 or "7"
// is an "invalid type", because floats and strings are not converted.
std::expected<std::uint32_t, std::string> read_u32(const Json& v) {
  // The unsigned case has to come first: is_number_integer is also true for unsigned numbers, and
  // reading one above the int64 range as int64 would turn it negative.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(value_error(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(value_error(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(type_error(v, "u32"));
}

}  // namespace

std::string Call::missing(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

// A null appIds in app_metadata_get, for example, gives "invalid args `appIds` for command
// `app_metadata_get`: invalid type: null, expected a sequence".
std::string Call::invalid(std::string_view key, std::string_view error) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, error);
}

std::string Call::state_not_managed(std::string_view name) const {
  return fmt::format("state not managed for field `{}` on command `{}`", name, command_);
}

// The pointer refers into args_ and owns nothing. Arguments that are not an object count as having
// no keys, so required readers then report a missing key, not a wrong type.
const Json* Call::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> Call::text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(invalid(key, type_error(*v, "a string")));
  return v->get<std::string>();
}

std::expected<bool, std::string> Call::boolean(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_boolean()) return std::unexpected(invalid(key, type_error(*v, "a boolean")));
  return v->get<bool>();
}

std::expected<std::uint32_t, std::string> Call::u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  auto n = read_u32(*v);
  if (!n) return std::unexpected(invalid(key, n.error()));
  return *n;
}

// One bad item rejects the whole list, and the error names the key but not the item's position.
// Order and duplicates are kept, and an empty array gives an empty list.
std::expected<std::vector<std::uint32_t>, std::string> Call::u32_list(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_array()) return std::unexpected(invalid(key, type_error(*v, "a sequence")));
  std::vector<std::uint32_t> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    auto n = read_u32(item);
    if (!n) return std::unexpected(invalid(key, n.error()));
    out.push_back(*n);
  }
  return out;
}

// Only absence and null are forgiven: a value of the wrong type or range is still an error, not an
// empty result.
std::expected<std::optional<std::uint32_t>, std::string> Call::opt_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  auto n = read_u32(*v);
  if (!n) return std::unexpected(invalid(key, n.error()));
  return std::optional<std::uint32_t>(*n);
}

std::expected<std::optional<std::string>, std::string> Call::opt_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(invalid(key, type_error(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

// A null that is present is returned as a JSON null here, whereas opt_value reports it as no
// value.
std::expected<Json, std::string> Call::value(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  return *v;
}

std::expected<std::optional<Json>, std::string> Call::opt_value(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<Json>{};
  return std::optional<Json>(*v);
}

}  // namespace qm::commands
