#pragma once
// JSON conventions: `qm::Json` keeps object members in insertion order, so a
// writer that inserts members in the documented order produces them in that
// order. Parse outside input with `parse_json`, which never throws and refuses
// texts nested deeper or larger than its bounds.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

using Json = nlohmann::ordered_json;

// Bounds for a JSON text from outside the program. Copying, comparing or
// printing a value recurses once per level, so a deep text would run off the
// stack long after the parse itself succeeded; no record we read nests
// anywhere near `max_depth`.
struct JsonBounds {
  std::size_t max_depth = 64;
  std::size_t max_bytes = 64u << 20;
};

// The bound for one message from the page.
inline constexpr JsonBounds PAGE_MESSAGE_BOUNDS{64, 8u << 20};

enum class JsonFault { malformed, too_deep, too_large };

inline std::string_view json_fault_text(JsonFault f) {
  switch (f) {
    case JsonFault::too_deep: return "JSON nested too deeply";
    case JsonFault::too_large: return "JSON text too large";
    case JsonFault::malformed: break;
  }
  return "malformed JSON";
}

// Checks the size and the nesting of a text without building anything: arrays
// and objects opened outside strings count as one level each. A NUL byte,
// which JSON allows nowhere (the reader would take it for the end of the
// text and skip what follows), makes the text malformed.
inline std::expected<void, JsonFault> check_json_bounds(std::string_view text, JsonBounds bounds = {}) {
  if (text.size() > bounds.max_bytes) return std::unexpected(JsonFault::too_large);
  if (text.find('\0') != std::string_view::npos) return std::unexpected(JsonFault::malformed);
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > bounds.max_depth) return std::unexpected(JsonFault::too_deep);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

// Parses text within bounds; the reason on failure (no exception escapes).
inline std::expected<Json, JsonFault> parse_json_bounded(std::string_view text, JsonBounds bounds = {}) {
  if (auto ok = check_json_bounds(text, bounds); !ok) return std::unexpected(ok.error());
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(JsonFault::malformed);
  return j;
}

// Parses text within bounds; none on malformed or out-of-bounds input.
inline std::optional<Json> parse_json(std::string_view text, JsonBounds bounds = {}) {
  auto j = parse_json_bounded(text, bounds);
  if (!j) return std::nullopt;
  return std::move(*j);
}

// An answer whose JSON text is already written: carried inside a Json as a
// binary value of this subtype, so that it passes unchanged through every
// hand-over that takes a Json. Only a top-level value may be raw.
inline constexpr std::uint8_t RAW_JSON_SUBTYPE = 0x4a;

// Wraps finished JSON text (the caller vouches that it is one valid value).
inline Json raw_json(std::string_view text) {
  // Copied as bytes (one block copy, not a conversion per character).
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Json::binary(Json::binary_t::container_type(bytes, bytes + text.size()), RAW_JSON_SUBTYPE);
}

// The text of a raw value, or none for any other value.
inline std::optional<std::string_view> raw_json_text(const Json& j) {
  if (!j.is_binary()) return std::nullopt;
  const auto& b = j.get_binary();
  if (!b.has_subtype() || b.subtype() != RAW_JSON_SUBTYPE) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Compact serialisation; invalid UTF-8 in strings is replaced instead of throwing.
// A raw value is its text as written.
inline std::string dump_json(const Json& j) {
  if (auto raw = raw_json_text(j)) return std::string(*raw);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The JSON text of a value, taken out of it to be sent: a raw value hands
// over its bytes (moved, not copied), any other value is written once. The
// text stays where it was put until the holder goes, so a transport can
// hand it to a response without copying it again.
class JsonText {
 public:
  explicit JsonText(Json&& j) {
    if (raw_json_text(j))
      raw_ = std::move(static_cast<Json::binary_t::container_type&>(j.get_binary()));
    else
      text_ = dump_json(j);
  }
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  std::string_view view() const {
    if (!text_.empty()) return text_;
    return {reinterpret_cast<const char*>(raw_.data()), raw_.size()};
  }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }

 private:
  std::string text_;
  Json::binary_t::container_type raw_;
};

// A raw value parsed back into a tree (for readers inside the process); any
// other value unchanged.
inline Json unraw_json(Json j) {
  if (auto raw = raw_json_text(j)) return Json::parse(raw->begin(), raw->end());
  return j;
}

}  // namespace qm
