/*
 * Parses JSON text more strictly than the underlying reader does, and reads typed members out of
 * parsed objects. parse refuses oversized text and bytes the reader would tolerate, then lets a
 * callback check depth and repeated names while the tree is built. The member readers then look a
 * name up and give either the value or an error text naming the member. They differ in whether an
 * absent member or an explicit null is accepted.
 */
#include "core/strict_json.hpp"

#include <fmt/format.h>

#include <exception>

namespace qm::strict_json {

namespace {

// Thrown by the parse callback to end the parse at once; the callback's bool result could only
// discard a value and let the reader go on.
struct Refused {
  std::string why;
};

}  // namespace

std::string member_error(std::string_view name, std::string_view why) {
  return fmt::format("member \"{}\" {}", name, why);
}

std::expected<Json, std::string> parse(std::string_view text, Limits limits) {
  if (text.size() > limits.max_bytes) return std::unexpected(fmt::format("longer than {} bytes", limits.max_bytes));
  // The reader would skip a byte-order mark; it is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("unexpected byte-order mark"));
  // The reader would stop at a NUL and skip what follows; JSON has none.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("a NUL byte in the text"));
  // Members seen per open object, innermost last. The reader keeps only the
  // last of repeated names, so a repeat shows as fewer members than names.
  std::vector<std::size_t> names;
  names.reserve(16);
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        // The outermost container has depth 0, so with max_depth 2 the text [[1]] passes and
        // [[[1]]] is refused.
        if (depth >= limits.max_depth) throw Refused{fmt::format("nested deeper than {}", limits.max_depth)};
        if (event == Json::parse_event_t::object_start) names.push_back(0);
        break;
      case Json::parse_event_t::key:
        if (!names.empty()) ++names.back();
        break;
      case Json::parse_event_t::object_end:
        if (!names.empty()) {
          // For {"a":1,"a":2} two names were counted but the finished object holds one member, so
          // the text is refused.
          if (parsed.is_object() && parsed.size() != names.back())
            throw Refused{"a member name occurs twice in one object"};
          // The enclosing object's count becomes the innermost again, ready for its next key.
          names.pop_back();
        }
        break;
      default:
        break;
    }
    // Every value must be kept: a discarded member would make the object smaller than its count
    // and look like a repeated name.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
  } catch (const Refused& r) {
    return std::unexpected(r.why);
  } catch (const Json::parse_error& e) {
    // The reader's own message quotes the text it read; only the place is kept.
    return std::unexpected(fmt::format("not JSON (at byte {})", e.byte));
  } catch (const std::exception&) {
    // Reached by errors other than syntax, such as a number too large for a double (1e999).
    return std::unexpected(std::string("not JSON"));
  }
}

// An explicit null is present but not a string, so it is refused here, while opt_text treats it as
// absent.
Result<std::string> req_text(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(member_error(name, "is missing"));
  if (!v->is_string()) return std::unexpected(member_error(name, "is not a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> opt_text(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(member_error(name, "is not a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> opt_bool(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return std::unexpected(member_error(name, "is not a boolean"));
  return std::optional<bool>(v->get<bool>());
}

// Gives the pointer from find, not a copy; a null pointer is success and stands for an absent
// member or an explicit null.
Result<const Json*> opt_object(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v || v->is_null()) return static_cast<const Json*>(nullptr);
  if (!v->is_object()) return std::unexpected(member_error(name, "is not an object"));
  return v;
}

Result<const Json*> req_object(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return std::unexpected(member_error(name, "is missing"));
  if (!v->is_object()) return std::unexpected(member_error(name, "is not an object"));
  return v;
}

// Unlike opt_object, an explicit null is an error here; only an absent member gives the null
// pointer.
Result<const Json*> opt_array(const Json& obj, std::string_view name) {
  const Json* v = find(obj, name);
  if (!v) return static_cast<const Json*>(nullptr);
  if (!v->is_array()) return std::unexpected(member_error(name, "is not an array"));
  return v;
}

}  // namespace qm::strict_json
