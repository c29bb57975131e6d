#pragma once
// The calibration records and the problems of the lighting, with their JSON
// forms. A record is read from a JSON object whose members may come in any
// order; members of other names are skipped; a missing one is an error whose
// text names it (the page sees it in the invalid-argument rejection).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "lighting/source_name.hpp"
#include "lighting/string_list.hpp"

namespace qm::lighting {

// One device, or one fan of it, addressed during calibration (fan 0: the
// whole device).
struct Target {
  LightingSource source = LightingSource::Icue;
  std::string device_id;
  std::uint32_t fan = 0;
  bool operator==(const Target&) const = default;
};

// The red, green and blue multipliers of one device or fan. Stored ones lie
// in 0..1. Compared as floats, so a NaN gain never equals anything.
struct Correction {
  LightingSource source = LightingSource::Icue;
  std::string device_id;
  std::uint32_t fan = 0;
  std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
  bool operator==(const Correction&) const = default;
};

// What the calibration wizard shows: a test colour (not checked here),
// trial corrections and, when given, the only targets that light up.
struct CalibrationView {
  std::string color;
  std::vector<Correction> corrections;
  std::optional<std::vector<Target>> only;
  bool operator==(const CalibrationView&) const = default;
};

// A problem code a running backend reports ("chroma_apps_off", ...).
struct LightingProblem {
  LightingSource source = LightingSource::Icue;
  std::string reason;
  bool operator==(const LightingProblem&) const = default;
};

// The float nearest to `value`; magnitudes past the float range become
// infinite (a plain conversion of those is undefined).
float nearest_float(double value);

namespace json {

// {"source","device_id","fan"}: all required, fan an integer 0..4294967295.
std::expected<Target, ParseError> read_target(const Json& value);
// {"source","device_id","fan","gain"}: all required; gain exactly three
// numbers, each taken as the nearest 32-bit float.
std::expected<Correction, ParseError> read_correction(const Json& value);
// An array of corrections.
std::expected<std::vector<Correction>, ParseError> read_corrections(const Json& value);
// {"color","corrections","only"}: "only" absent or null is none, an array
// of targets otherwise.
std::expected<CalibrationView, ParseError> read_calibration_view(const Json& value);

// The shortest decimal text that reads back as the same 32-bit float
// ("0.1", "1", "0.3333333").
std::string float_text(float value);
// [{"source","device_id","fan","gain":[r,g,b]}, ...] with the gains in their
// shortest form, as JSON text.
std::string write_corrections(std::span<const Correction> corrections);
// {"source","reason"}
Json problem_json(const LightingProblem& problem);

}  // namespace json
}  // namespace qm::lighting
