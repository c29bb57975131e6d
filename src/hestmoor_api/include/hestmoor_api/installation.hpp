#pragma once
// Crowdsourced install sizes at the maker's web API, authorised with the
// Steam Web API key.
//
//   POST /quillmarsh/installation  + x-client-id, {"app_id","size_bytes","platform"}  (reply not read)
//   GET  /quillmarsh/installation/{app_id}                                             -> InstallationSize
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "hestmoor_api/error.hpp"

namespace qm::hestmoor_api {

struct InstallationSize {
  std::uint32_t app_id = 0;
  std::uint64_t size_bytes_median = 0;
  std::uint32_t sample_count = 0;
  std::optional<std::string> last_updated;
};

std::expected<void, HestmoorApiError> submit_installation(std::uint32_t app_id, std::uint64_t size_bytes,
                                                          std::string_view platform, std::string client_id);
std::expected<InstallationSize, HestmoorApiError> get_installation_size(std::uint32_t app_id);

std::expected<InstallationSize, HestmoorApiError> decode_installation_size(const Json& j);

}  // namespace qm::hestmoor_api
