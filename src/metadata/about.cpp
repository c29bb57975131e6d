/*
 * Fetches the description, developers and publishers of one app from the store and returns them as
 * a JSON object. The store's texts contain HTML character references, which are decoded to UTF-8
 * before they go into the answer. The decoder knows a few names and the numeric forms; it copies
 * anything else unchanged, so malformed text cannot make it fail.
 */
#include "metadata/about.hpp"

#include "core/utf8.hpp"

namespace qm::metadata {

namespace {

// Nine characters leave room for the largest code point in either form, "#x10FFFF" or "#1114111",
// and keep a stray '&' from being paired with a distant semicolon.
constexpr std::size_t MAX_BODY = 9;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code of a numeric reference body ("#x1F600", "#39", "#+39"), or -1.
// Bodies are at most 9 characters, so the value cannot overflow.
std::int64_t numeric_code(std::string_view body) {
  // A body needs '#' and at least one more character, which also makes the front() calls below
  // valid.
  if (body.size() < 2 || body.front() != '#') return -1;
  body.remove_prefix(1);
  std::int64_t code = 0;
  if (body.front() == 'x' || body.front() == 'X') {
    body.remove_prefix(1);
    if (body.empty()) return -1;
    for (char c : body) {
      const int v = hex_value(c);
      if (v < 0) return -1;
      // "#x1F600" is gathered digit by digit into 0x1F600, or 128512.
      code = code * 16 + v;
    }
    return code;
  }
  // A plus sign is skipped in the decimal form only; in "#x+1" it is no hex digit and the body is
  // refused.
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty()) return -1;
  for (char c : body) {
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

// Refuses the surrogates and values above 0x10FFFF, which have no UTF-8 form. The -1 of
// numeric_code fails here too, so its caller needs no test of its own.
bool is_scalar_value(std::int64_t code) { return code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF); }

// Appends the replacement of a reference body; false when it is not one.
bool append_reference(std::string& out, std::string_view body) {
  if (body == "lt") out.push_back('<');
  else if (body == "gt") out.push_back('>');
  else if (body == "amp") out.push_back('&');
  else if (body == "quot") out.push_back('"');
  else if (body == "apos") out.push_back('\'');
  else if (body == "nbsp") out.append("\xC2\xA0");
  else {
    const auto code = numeric_code(body);
    if (!is_scalar_value(code)) return false;
    utf8::append(out, static_cast<char32_t>(code));
  }
  return true;
}

}  // namespace

// Goes through the text once and does not look again at what it has written, so "&amp;lt;" becomes
// "&lt;" and not "<".
std::string decode_html_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const auto semi = text.find(';', amp + 1);
    // The length is tested first because append_reference writes to out as soon as it accepts a
    // body. When it refuses, out is unchanged and the '&' can be copied as it stands.
    if (semi != std::string_view::npos && semi - amp - 1 <= MAX_BODY &&
        append_reference(out, text.substr(amp + 1, semi - amp - 1))) {
      i = semi + 1;
      continue;
    }
    out.push_back('&');
    // Continues right after the '&', not after the semicolon, so a reference further on is still
    // found: "&x&lt;" becomes "&x<".
    i = amp + 1;
  }
  return out;
}

Json about_request(std::uint32_t app_id) {
  Json id = Json::object();
  id["appid"] = app_id;
  Json context = Json::object();
  context["language"] = "english";
  context["country_code"] = "US";
  context["steam_realm"] = 1;
  Json data = Json::object();
  data["include_basic_info"] = true;
  Json request = Json::object();
  request["ids"] = Json::array({std::move(id)});
  request["context"] = std::move(context);
  request["data_request"] = std::move(data);
  return request;
}

std::expected<Json, MetadataError> store_about(std::uint32_t app_id) {
  auto items = store_get_items(about_request(app_id));
  if (!items) return std::unexpected(MetadataError::steam_api(std::move(items.error())));
  const StoreItem* item = nullptr;
  for (const auto& i : *items)
    if (i.appid == app_id) {
      item = &i;
      break;
    }
  // An app that the store does not describe gives null. One described without basic info gives an
  // object with a null description and empty lists.
  if (!item) return Json(nullptr);

  Json out = Json::object();
  Json description(nullptr);
  Json developers = Json::array();
  Json publishers = Json::array();
  if (item->basic_info) {
    const auto& b = *item->basic_info;
    if (b.short_description) {
      auto decoded = decode_html_entities(utf8::trim(*b.short_description));
      // A description that is empty after trimming and decoding stays null, so there is a single
      // form for "no description".
      if (!decoded.empty()) description = std::move(decoded);
    }
    for (const auto& d : b.developers) developers.push_back(decode_html_entities(d.name));
    for (const auto& p : b.publishers) publishers.push_back(decode_html_entities(p.name));
  }
  out["description"] = std::move(description);
  out["developers"] = std::move(developers);
  out["publishers"] = std::move(publishers);
  return out;
}

}  // namespace qm::metadata
