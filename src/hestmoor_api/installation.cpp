/*
 * Submits one install size and fetches the collected figures for an app, both with Auth::Key, so a
 * missing key fails the call before anything is sent. Submitting needs only a 2xx status, while
 * fetching also parses and decodes the body.
 */
#include "hestmoor_api/installation.hpp"

#include "core/error.hpp"
#include "hestmoor_api/reply.hpp"
#include "hestmoor_api/request.hpp"

namespace qm::hestmoor_api {

std::expected<InstallationSize, HestmoorApiError> decode_installation_size(const Json& j) {
  QM_TRY(obj, reply::object(j));
  QM_TRY(app_id, reply::u32(*obj, "app_id"));
  QM_TRY(median, reply::u64(*obj, "size_bytes_median"));
  QM_TRY(samples, reply::u32(*obj, "sample_count"));
  // The one optional member: absent or null gives an empty optional, but a number here fails the
  // decode.
  QM_TRY(last_updated, reply::opt_text(*obj, "last_updated"));
  return InstallationSize{app_id, median, samples, std::move(last_updated)};
}

std::expected<void, HestmoorApiError> submit_installation(std::uint32_t app_id, std::uint64_t size_bytes,
                                                          std::string_view platform, std::string client_id) {
  Json body = Json::object();
  body["app_id"] = app_id;
  body["size_bytes"] = size_bytes;
  body["platform"] = platform;
  ApiRequest r;
  r.method = "POST";
  r.path = "/quillmarsh/installation";
  r.auth = Auth::Key;
  r.client_id = std::move(client_id);
  r.body = std::move(body);
  QM_TRY(response, send(std::move(r)));
  (void)response;
  return {};
}

std::expected<InstallationSize, HestmoorApiError> get_installation_size(std::uint32_t app_id) {
  ApiRequest r;
  r.method = "GET";
  // The id becomes plain decimal digits, so the last segment needs no escaping.
  r.path = "/quillmarsh/installation/" + path::app_id(app_id);
  r.auth = Auth::Key;
  r.read_body = true;
  QM_TRY(response, send(std::move(r)));
  QM_TRY(json, reply::parse(response.body));
  return decode_installation_size(json);
}

}  // namespace qm::hestmoor_api
