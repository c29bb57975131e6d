#pragma once
// The store's "About this game" data of one app, fetched live: its short
// description and its developers and publishers, with the HTML character
// references the store leaves in its texts turned into characters.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "metadata/cache.hpp"

namespace qm::metadata {

// One pass from left to right: "&lt;", "&gt;", "&amp;", "&quot;", "&apos;",
// "&nbsp;", "&#xHEX;" / "&#XHEX;" and "&#DEC;" / "&#+DEC;" whose code is a
// Unicode scalar value are replaced; a reference body longer than 9
// characters, or anything else, is left as it is. Never fails.
std::string decode_html_entities(std::string_view text);

// The request object of the about text: one id, English, US, basic info only.
Json about_request(std::uint32_t app_id);

// {"description", "developers", "publishers"} of the app, or null when the
// store does not return it. A failed store request is the SteamApi kind.
std::expected<Json, MetadataError> store_about(std::uint32_t app_id);

}  // namespace qm::metadata
