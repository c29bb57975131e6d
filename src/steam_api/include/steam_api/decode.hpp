#pragma once
// Strict readers of members of a decoded Steam reply. Every failure is the
// network kind of SteamApiError (an undecodable reply) naming the member.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "steam_api/error.hpp"

namespace qm::steam_api::decode {

template <class T>
using Result = std::expected<T, SteamApiError>;

// A required member that must be a JSON object.
Result<const Json*> object_member(const Json& obj, std::string_view name);
// A member that must be a JSON array when present; null when absent.
Result<const Json*> opt_array_member(const Json& obj, std::string_view name);

Result<std::string> text(const Json& obj, std::string_view name);
// Absent or null: none.
Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view name);

// Integers that must lie in the type's range; a float, a string or a value
// out of range fails. The opt_ readers give none when absent (and, with
// `null_is_absent`, when null).
Result<std::uint8_t> u8(const Json& obj, std::string_view name);
Result<std::optional<std::uint8_t>> opt_u8(const Json& obj, std::string_view name, bool null_is_absent = false);
Result<std::uint32_t> u32(const Json& obj, std::string_view name);
Result<std::optional<std::uint32_t>> opt_u32(const Json& obj, std::string_view name, bool null_is_absent = false);
Result<std::optional<std::int64_t>> opt_i64(const Json& obj, std::string_view name, bool null_is_absent = false);

}  // namespace qm::steam_api::decode
