#pragma once
// The remote endpoints of a bridge run, from the environment variable
// QM_TEST_ENDPOINTS: a JSON object whose members replace built-in base URLs
// by name ("steam_api", "steam_store", "steam_community", "steam_media",
// "steam_assets", "hestmoor_api", "hestmoor_site", "battlenet_box_art",
// "steam_store_assets").
// A value must be an https URL or plain http on the loopback address
// ("http://127.0.0.1:PORT", "http://localhost:PORT"); a final slash is dropped.
#include <expected>
#include <string>
#include <string_view>

#include "core/endpoints.hpp"

namespace qm::bridge {

inline constexpr const char* ENDPOINTS_ENV = "QM_TEST_ENDPOINTS";

// The built-in endpoints with the members of `json` applied; the reason when
// the text is not such an object.
std::expected<endpoints::Endpoints, std::string> endpoints_from_json(std::string_view json);

}  // namespace qm::bridge
