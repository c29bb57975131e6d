/*
 * Reads lighting targets, corrections and calibration views from parsed JSON, and writes
 * corrections and problems back. Each record reader first lets members pick out the wanted fields
 * as pointers into the caller's value, then passes these to small field readers that check
 * presence, type and range. The first failure ends the read and travels up as a ParseError, so a
 * caller gets a whole record or none. Those pointers are used only during the call, while the JSON
 * value is alive.
 */
#include "lighting/types.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace qm::lighting {

// Converting a double outside the range of float is undefined behaviour in C++, so such values are
// sorted out before the cast. 1e39 exceeds the float maximum of about 3.4e38 and becomes infinity.
float nearest_float(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

namespace json {

namespace {

std::unexpected<ParseError> fail(std::string message) { return std::unexpected(ParseError{std::move(message)}); }

// The members of one record by name, each at most once; other names skipped.
template <std::size_t N>
std::expected<std::array<const Json*, N>, ParseError> members(const Json& value, const char* record,
                                                              const std::array<std::string_view, N>& names) {
  if (!value.is_object()) return fail(fmt::format("expected a {} object", record));
  // The slots start as null pointers, and one that stays null means the member is absent. A member
  // written as JSON null gives a real pointer to a null value, so the two cases can be told apart.
  std::array<const Json*, N> out{};
  for (auto it = value.begin(); it != value.end(); ++it)
    for (std::size_t i = 0; i < N; ++i)
      if (it.key() == names[i]) out[i] = &*it;
  return out;
}

// A null pointer is how members reports an absent field, so it is tested before anything is read
// through it.
std::expected<LightingSource, ParseError> read_source(const Json* v) {
  if (!v) return fail("missing field source");
  if (!v->is_string()) return fail("source: expected a string");
  auto s = parse_source(v->get_ref<const std::string&>());
  if (!s) return fail("source: unknown name");
  return *s;
}

std::expected<std::string, ParseError> read_text(const Json* v, std::string_view name) {
  if (!v) return fail(fmt::format("missing field {}", name));
  if (!v->is_string()) return fail(fmt::format("{}: expected a string", name));
  return v->get<std::string>();
}

// The reader stores a non-negative integer as unsigned, so the signed branch is left with negative
// numbers and -0. Of these only zero is accepted; a fraction such as 1.0 is no integer and fails
// at the end.
std::expected<std::uint32_t, ParseError> read_fan(const Json* v) {
  if (!v) return fail("missing field fan");
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    // Checked at 64 bits, because the cast would wrap 4294967296 to 0 and address another fan.
    if (n > std::numeric_limits<std::uint32_t>::max()) return fail("fan: out of range");
    return static_cast<std::uint32_t>(n);
  }
  if (v->is_number_integer()) {
    if (v->get<std::int64_t>() != 0) return fail("fan: out of range");
    return 0u;
  }
  return fail("fan: expected an integer");
}

// One bad item fails the whole list, and the items read before it are dropped. An empty array is
// valid and gives an empty vector.
template <class T>
std::expected<std::vector<T>, ParseError> read_list(const Json& value, const char* what,
                                                    std::expected<T, ParseError> (*read)(const Json&)) {
  if (!value.is_array()) return fail(fmt::format("expected an array of {}", what));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto r = read(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

namespace {

// The source, device and fan that a target and a correction share.
std::expected<Target, ParseError> read_address(const Json* source, const Json* device, const Json* fan) {
  // The order of the checks decides which message appears when several fields are bad: source,
  // then device_id, then fan.
  auto s = read_source(source);
  if (!s) return std::unexpected(std::move(s.error()));
  auto d = read_text(device, "device_id");
  if (!d) return std::unexpected(std::move(d.error()));
  auto f = read_fan(fan);
  if (!f) return std::unexpected(std::move(f.error()));
  return Target{*s, std::move(*d), *f};
}

}  // namespace

std::expected<Target, ParseError> read_target(const Json& value) {
  static constexpr std::array<std::string_view, 3> kNames{"source", "device_id", "fan"};
  auto m = members(value, "target", kNames);
  if (!m) return std::unexpected(std::move(m.error()));
  // The indexes follow the order of kNames, so the two must be changed together.
  return read_address((*m)[0], (*m)[1], (*m)[2]);
}

std::expected<Correction, ParseError> read_correction(const Json& value) {
  static constexpr std::array<std::string_view, 4> kNames{"source", "device_id", "fan", "gain"};
  auto m = members(value, "correction", kNames);
  if (!m) return std::unexpected(std::move(m.error()));
  // The first three names match those of a target, which lets both records share read_address; the
  // gain stays at index 3.
  auto at = read_address((*m)[0], (*m)[1], (*m)[2]);
  if (!at) return std::unexpected(std::move(at.error()));
  const Json* gain = (*m)[3];
  if (!gain) return fail("missing field gain");
  if (!gain->is_array()) return fail("gain: expected an array");
  if (gain->size() != 3) return fail(fmt::format("gain: invalid length {}, expected 3 numbers", gain->size()));
  Correction c{at->source, std::move(at->device_id), at->fan, {}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& n = (*gain)[i];
    if (!n.is_number()) return fail("gain: expected numbers");
    // is_number accepts integers as well as fractions, so a gain of 1 is read like 1.0 and then
    // narrowed to float.
    c.gain[i] = nearest_float(n.get<double>());
  }
  return c;
}

std::expected<std::vector<Correction>, ParseError> read_corrections(const Json& value) {
  return read_list<Correction>(value, "corrections", &read_correction);
}

// The colour is checked only for being a string. Corrections must be present, though the array may
// be empty, while "only" may be left out.
std::expected<CalibrationView, ParseError> read_calibration_view(const Json& value) {
  static constexpr std::array<std::string_view, 3> kNames{"color", "corrections", "only"};
  auto m = members(value, "calibration view", kNames);
  if (!m) return std::unexpected(std::move(m.error()));
  auto color = read_text((*m)[0], "color");
  if (!color) return std::unexpected(std::move(color.error()));
  if (!(*m)[1]) return fail("missing field corrections");
  auto corrections = read_corrections(*(*m)[1]);
  // The prefix tells the reader which list the message belongs to, as the inner message names just
  // the field of one record.
  if (!corrections) return std::unexpected(ParseError{"corrections: " + corrections.error().message});
  CalibrationView view{std::move(*color), std::move(*corrections), std::nullopt};
  // An absent or null "only" leaves view.only unset. An empty array sets it to an empty list,
  // which is a different value and must not be merged with the unset case.
  if (const Json* only = (*m)[2]; only && !only->is_null()) {
    auto targets = read_list<Target>(*only, "targets", &read_target);
    if (!targets) return std::unexpected(ParseError{"only: " + targets.error().message});
    view.only = std::move(*targets);
  }
  return view;
}

// Without a precision, to_chars gives the shortest text that reads back as the same float, with a
// dot whatever the locale. The shortest form of a float fits well within the 32 bytes.
std::string float_text(float value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

// The text is put together by hand so that gains are printed as floats. Passed through a Json
// number, 0.1f would be widened to double and come out as 0.10000000149011612 instead of 0.1.
// Strings still go through dump_json, which quotes and escapes them.
std::string write_corrections(std::span<const Correction> corrections) {
  std::string out = "[";
  for (const auto& c : corrections) {
    // The text starts as a single bracket, so a length above 1 means that a record has already
    // been written and a comma is due.
    if (out.size() > 1) out += ',';
    out += R"({"source":)";
    out += dump_json(Json(source_name(c.source)));
    out += R"(,"device_id":)";
    out += dump_json(Json(c.device_id));
    out += R"(,"fan":)";
    out += std::to_string(c.fan);
    out += R"(,"gain":[)";
    for (std::size_t i = 0; i < 3; ++i) {
      if (i) out += ',';
      // JSON has no infinity or NaN; stored gains never hold them.
      out += std::isfinite(c.gain[i]) ? float_text(c.gain[i]) : "null";
    }
    out += "]}";
  }
  out += ']';
  return out;
}

Json problem_json(const LightingProblem& problem) {
  Json j = Json::object();
  j["source"] = source_name(problem.source);
  j["reason"] = problem.reason;
  return j;
}

}  // namespace json
}  // namespace qm::lighting
