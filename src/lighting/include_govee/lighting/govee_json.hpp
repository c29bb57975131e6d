#pragma once
// The JSON forms Govee lights and the Govee cloud are sent: compact, with
// the members of every object in ascending byte order of their names (the
// project's `Json` keeps insertion order, so the writer sorts), and the
// member reader both the LAN scan and discovery use.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qm::lighting {

namespace govee {

// The bounds of a JSON text that a light or the cloud sent.
inline constexpr std::size_t MAX_JSON_DEPTH = 32;

// `value` written compactly with every object's members in ascending byte
// order of their names, at every depth; strings, numbers and literals as
// `dump_json` writes them.
std::string write_sorted(const Json& value);

// JSON equality as the restore compares a light's state: the same kind
// and the same value; integers (signed or unsigned) never equal floating-
// point numbers; texts byte for byte; arrays element by element; objects
// member by member, whatever their order.
bool same_json(const Json& a, const Json& b);

}  // namespace govee

namespace json {

// The member `name` of `value` as text: a text member is copied; a missing
// or null member (or a `value` that is no object) gives the empty text;
// any other member its compact JSON text.
std::string field_as_string(const Json& value, std::string_view name);

}  // namespace json
}  // namespace qm::lighting
