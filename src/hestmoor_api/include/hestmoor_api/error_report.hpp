#pragma once
// The error report of the error log: POST /quillmarsh/error with the Steam
// Web API key and "x-client-id"; the reply body is not read.
#include <expected>
#include <string>
#include <string_view>

#include "hestmoor_api/error.hpp"

namespace qm::hestmoor_api {

struct ErrorReport {
  std::string error_code;
  std::string module;
  std::string app_version;
  std::string os;
  std::string reported_at;  // "YYYY-MM-DDTHH:MM:SSZ"
};

// Body members in the order error_code, module, app_version, os, reported_at.
std::expected<void, HestmoorApiError> upload_error_report(const ErrorReport& report, std::string client_id);

}  // namespace qm::hestmoor_api
