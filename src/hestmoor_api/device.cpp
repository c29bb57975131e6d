/*
 * Turns the sign-in and account calls into requests and their JSON replies into typed records.
 * Each call fills an ApiRequest and goes through fetch, which sends it, parses the body and runs
 * the matching decoder. The two sign-in posts leave auth at its default of none, while get_account
 * carries a token. A decoder stops at the first member that does not read, so the caller gets a
 * complete record or an error.
 */
#include "hestmoor_api/device.hpp"

#include "core/error.hpp"
#include "hestmoor_api/reply.hpp"
#include "hestmoor_api/request.hpp"

namespace qm::hestmoor_api {

namespace {

template <class T>
std::expected<T, HestmoorApiError> fetch(ApiRequest request,
                                         std::expected<T, HestmoorApiError> (*decode)(const Json&)) {
  // Without this flag send declines even a 2xx body, and there would be nothing to parse.
  request.read_body = true;
  QM_TRY(response, send(std::move(request)));
  QM_TRY(json, reply::parse(response.body));
  return decode(json);
}

}  // namespace

// Reads into locals first; c is filled only once all six members have decoded.
std::expected<DeviceCode, HestmoorApiError> decode_device_code(const Json& j) {
  QM_TRY(obj, reply::object(j));
  DeviceCode c;
  QM_TRY(device_code, reply::text(*obj, "deviceCode"));
  QM_TRY(user_code, reply::text(*obj, "userCode"));
  QM_TRY(verify_url, reply::text(*obj, "verifyUrl"));
  QM_TRY(verify_url_complete, reply::text(*obj, "verifyUrlComplete"));
  QM_TRY(interval, reply::u64(*obj, "interval"));
  QM_TRY(expires_in, reply::u64(*obj, "expiresIn"));
  c.device_code = std::move(device_code);
  c.user_code = std::move(user_code);
  c.verify_url = std::move(verify_url);
  c.verify_url_complete = std::move(verify_url_complete);
  c.interval = interval;
  c.expires_in = expires_in;
  return c;
}

std::expected<DeviceTokenReply, HestmoorApiError> decode_device_token(const Json& j) {
  QM_TRY(obj, reply::object(j));
  QM_TRY(status, reply::text(*obj, "status"));
  // Absent or null is accepted here, so a reply without a token still decodes. The status is
  // required but not compared with known values.
  QM_TRY(token, reply::opt_text(*obj, "token"));
  return DeviceTokenReply{std::move(status), std::move(token)};
}

std::expected<Account, HestmoorApiError> decode_account(const Json& j) {
  QM_TRY(obj, reply::object(j));
  QM_TRY(steam_id, reply::text(*obj, "steamId"));
  QM_TRY(features, reply::texts(*obj, "features"));
  return Account{std::move(steam_id), std::move(features)};
}

std::expected<DeviceCode, HestmoorApiError> request_device_code(std::string_view name, std::string_view platform) {
  Json body = Json::object();
  body["name"] = name;
  body["platform"] = platform;
  ApiRequest r;
  r.method = "POST";
  r.path = "/quillmarsh/device/code";
  r.body = std::move(body);
  return fetch<DeviceCode>(std::move(r), &decode_device_code);
}

std::expected<DeviceTokenReply, HestmoorApiError> poll_device_token(std::string_view device_code) {
  Json body = Json::object();
  body["deviceCode"] = device_code;
  ApiRequest r;
  r.method = "POST";
  r.path = "/quillmarsh/device/token";
  r.body = std::move(body);
  return fetch<DeviceTokenReply>(std::move(r), &decode_device_token);
}

std::expected<Account, HestmoorApiError> get_account(std::string token) {
  ApiRequest r;
  r.method = "GET";
  r.path = "/quillmarsh/account";
  // send puts the token into the header only under this kind.
  r.auth = Auth::Token;
  r.token = std::move(token);
  return fetch<Account>(std::move(r), &decode_account);
}

// Uses the member names decode_device_code reads, so a written record can be decoded again.
Json write_device_code(const DeviceCode& c) {
  Json j = Json::object();
  j["deviceCode"] = c.device_code;
  j["userCode"] = c.user_code;
  j["verifyUrl"] = c.verify_url;
  j["verifyUrlComplete"] = c.verify_url_complete;
  j["interval"] = c.interval;
  j["expiresIn"] = c.expires_in;
  return j;
}

}  // namespace qm::hestmoor_api
