/*
 * Posts one error report as a JSON body under the stored key, with the client id, and passes on
 * the error send gives.
 */
#include "hestmoor_api/error_report.hpp"

#include "core/json.hpp"
#include "hestmoor_api/request.hpp"

namespace qm::hestmoor_api {

std::expected<void, HestmoorApiError> upload_error_report(const ErrorReport& report, std::string client_id) {
  Json body = Json::object();
  body["error_code"] = report.error_code;
  body["module"] = report.module;
  body["app_version"] = report.app_version;
  body["os"] = report.os;
  body["reported_at"] = report.reported_at;
  ApiRequest request;
  request.method = "POST";
  request.path = "/quillmarsh/error";
  request.auth = Auth::Key;
  request.client_id = std::move(client_id);
  request.body = std::move(body);
  auto r = send(std::move(request));
  // read_body stays false, so success means only that the status was 2xx.
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace qm::hestmoor_api
