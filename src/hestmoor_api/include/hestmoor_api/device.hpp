#pragma once
// Device-code sign-in and the account at the maker's web API.
//
//   POST /quillmarsh/device/code   {"name","platform"}  -> DeviceCode        (no credential, no x-client-id)
//   POST /quillmarsh/device/token  {"deviceCode"}       -> DeviceTokenReply  (no credential, no x-client-id)
//   GET  /quillmarsh/account       Bearer device token  -> Account
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "hestmoor_api/error.hpp"

namespace qm::hestmoor_api {

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verify_url;
  std::string verify_url_complete;
  std::uint64_t interval = 0;    // seconds between two polls
  std::uint64_t expires_in = 0;  // seconds until the code expires
};

struct DeviceTokenReply {
  std::string status;  // "pending", "approved", "expired" (or whatever the service says)
  std::optional<std::string> token;
};

struct Account {
  std::string steam_id;
  std::vector<std::string> features;
};

std::expected<DeviceCode, HestmoorApiError> request_device_code(std::string_view name, std::string_view platform);
std::expected<DeviceTokenReply, HestmoorApiError> poll_device_token(std::string_view device_code);
std::expected<Account, HestmoorApiError> get_account(std::string token);

// Decoders of the replies (members unknown to the record are skipped).
std::expected<DeviceCode, HestmoorApiError> decode_device_code(const Json& j);
std::expected<DeviceTokenReply, HestmoorApiError> decode_device_token(const Json& j);
std::expected<Account, HestmoorApiError> decode_account(const Json& j);

// {"deviceCode","userCode","verifyUrl","verifyUrlComplete","interval","expiresIn"}
Json write_device_code(const DeviceCode& c);

}  // namespace qm::hestmoor_api
