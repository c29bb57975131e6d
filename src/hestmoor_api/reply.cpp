/*
 * Parses a reply body under fixed limits and reads typed members out of it. parse gives the Json,
 * object checks that it is an object, and the member readers look names up through find and check
 * the type before converting. The pointers from object and array point into the caller's Json,
 * which must outlive them.
 */
#include "hestmoor_api/reply.hpp"

#include <limits>

#include <fmt/core.h>

#include "core/strict_json.hpp"

namespace qm::hestmoor_api::reply {

namespace {

// The message names the member and the problem but leaves out the value received, so reply content
// does not reach the error.
HestmoorApiError bad(std::string_view name, std::string_view why) {
  return HestmoorApiError::network(fmt::format("reply member \"{}\" {}", name, why));
}

// Null means the member is absent. A member whose value is null gives a pointer to it, so text
// refuses it as not a text while opt_text takes it as none.
const Json* find(const Json& obj, std::string_view name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

Result<Json> parse(std::string_view body) {
  auto j = strict_json::parse(body, {MAX_BODY_BYTES, MAX_DEPTH});
  if (!j) return std::unexpected(HestmoorApiError::network("the reply is refused: " + j.error()));
  return std::move(*j);
}

Result<const Json*> object(const Json& value) {
  if (!value.is_object()) return std::unexpected(HestmoorApiError::network("the reply is not an object"));
  return &value;
}

Result<std::string> text(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  if (!v->is_string()) return std::unexpected(bad(name, "is not a text"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(bad(name, "is not a text"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::uint64_t> u64(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  // Plain digits such as 42 are held as unsigned. The next test takes signed values that are not
  // negative; -1 and 1.5 match neither.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::unexpected(bad(name, "is not a non-negative integer"));
}

Result<std::uint32_t> u32(const Json& obj, std::string_view name) {
  auto v = u64(obj, name);
  if (!v) return std::unexpected(v.error());
  // 4294967295 passes and 4294967296 is refused; the cast would turn the latter into 0.
  if (*v > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(bad(name, "is out of range"));
  return static_cast<std::uint32_t>(*v);
}

Result<std::int64_t> i64(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    // Anything above 9223372036854775807 would not fit the signed type. Negative numbers are not
    // held as unsigned, so they skip this block and are accepted below.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(bad(name, "is out of range"));
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::unexpected(bad(name, "is not an integer"));
}

Result<std::vector<std::string>> texts(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  if (!v->is_array()) return std::unexpected(bad(name, "is not a list"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One element of another type fails the whole list; an empty array gives an empty vector.
    if (!item.is_string()) return std::unexpected(bad(name, "holds a value that is not a text"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<const Json*> array(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(bad(name, "is missing"));
  if (!v->is_array()) return std::unexpected(bad(name, "is not a list"));
  return v;
}

}  // namespace qm::hestmoor_api::reply
