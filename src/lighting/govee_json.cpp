/*
 * Turns JSON values into a text with a fixed member order and compares two values by content
 * rather than by how they are stored. write_sorted walks a value recursively and orders object
 * members by name, so the text does not depend on the order in which they were kept. same_json
 * walks two values side by side and bridges signed and unsigned integers. field_as_string reads
 * one member as text and uses the sorted writer for what is not a string.
 */
#include "lighting/govee_json.hpp"

#include <algorithm>
#include <vector>

#include "core/json_text.hpp"

namespace qm::lighting {

namespace govee {

namespace {

void write_value(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::object: {
      // Pointers are sorted instead of members, so nested values are not copied at each level.
      std::vector<const Json::object_t::value_type*> members;
      members.reserve(v.size());
      for (const auto& m : v.get_ref<const Json::object_t&>()) members.push_back(&m);
      // std::string compares as unsigned bytes: ascending byte order.
      std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out.push_back('{');
      bool first = true;
      for (const auto* m : members) {
        if (!first) out.push_back(',');
        first = false;
        json_text::append_string(out, m->first);
        out.push_back(':');
        write_value(m->second, out);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(e, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string:
      json_text::append_string(out, v.get_ref<const std::string&>());
      return;
    default:
      out += dump_json(v);
      return;
  }
}

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

}  // namespace

std::string write_sorted(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

bool same_json(const Json& a, const Json& b) {
  // Integers come before the type check, because 5 stored as signed and 5 stored as unsigned have
  // different types. An integer never equals a float here: 1 and 1.0 differ.
  if (is_integer(a) || is_integer(b)) {
    if (!is_integer(a) || !is_integer(b)) return false;
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      // A negative signed value never equals an unsigned one; a non-negative
      // one compares by value.
      const Json& s = a.is_number_unsigned() ? b : a;
      const Json& u = a.is_number_unsigned() ? a : b;
      const auto sv = s.get<std::int64_t>();
      return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a == b;
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      // With equal sizes, finding each name of a in b proves the name sets equal, so b needs no
      // walk of its own.
      if (a.size() != b.size()) return false;
      for (const auto& [name, value] : a.items()) {
        auto it = b.find(name);
        if (it == b.end() || !same_json(value, *it)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_json(a[i], b[i])) return false;
      return true;
    }
    default:
      return a == b;  // texts byte for byte, floats by value, literals
  }
}

}  // namespace govee

namespace json {

std::string field_as_string(const Json& value, std::string_view name) {
  // A non-object, an absent member and a null all give the empty string, the same as a member that
  // holds "".
  if (!value.is_object()) return {};
  auto it = value.find(std::string(name));
  if (it == value.end() || it->is_null()) return {};
  // A string is returned without quotes; the number 7 becomes "7".
  if (it->is_string()) return it->get<std::string>();
  return govee::write_sorted(*it);
}

}  // namespace json
}  // namespace qm::lighting
