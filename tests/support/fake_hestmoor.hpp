#pragma once
// A stand-in for the maker's web service on loopback (real HTTP, through
// HttpServer), keeping its state in memory: device sign-ins from pending to
// approved, accounts by device token, machines, install-size medians and
// submissions, error reports, and polls. Every request is recorded (method,
// path, headers, body); any route can be scripted to answer a given status
// instead (400 with a reason, 401, 403, 404, 418, 204, ...).
//
//   qm::test::FakeHestmoor api;
//   api.accept_key("STEAMKEY");
//   ... point endpoints.hestmoor_api at api.base_url() ...
//   api.approve(api.flows().back().device_code, "76561198000000001", {"lighting"});
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "support/http_server.hpp"

namespace qm::test {

class FakeHestmoor {
 public:
  FakeHestmoor();
  FakeHestmoor(const FakeHestmoor&) = delete;
  FakeHestmoor& operator=(const FakeHestmoor&) = delete;

  std::string base_url() const { return server_.base_url(); }
  HttpServer& server() { return server_; }

  // Requests received, all of them or those of one method and path.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;

  // ---- Scripting: the next `times` requests (-1: every request) of this
  // method and path answer `reply` instead of the service's own answer.
  void script(std::string method, std::string path, Reply reply, int times = -1);
  // A status with an empty body, or for 400 {"reason": reason} when given.
  void script_status(std::string method, std::string path, int status, std::optional<std::string> reason = {},
                     int times = -1);
  void clear_scripts();

  // ---- Steam Web API keys that the key-authorised routes accept.
  void accept_key(std::string key);

  // ---- Device sign-in.
  struct Flow {
    std::string device_code;
    std::string user_code;
    std::string name;      // as the device sent it
    std::string platform;  // as the device sent it
    std::string status = "pending";  // "pending", "approved", "expired", or any text to answer
    bool with_token = true;          // an approval answers with a token
    std::optional<std::string> token;
    bool token_delivered = false;  // a delivered token is never handed out again
  };
  std::vector<Flow> flows() const;
  // Approves a flow for an account (created or replaced); its token is new.
  std::string approve(const std::string& device_code, std::string steam_id, std::vector<std::string> features,
                      bool with_token = true);
  void set_flow_status(const std::string& device_code, std::string status);

  // ---- Accounts by device token.
  void set_account(std::string token, std::string steam_id, std::vector<std::string> features);
  void revoke(const std::string& token);  // that token gets 401

  // ---- Machines (uploads of play activity).
  Json machines() const;  // {"machines":[...]}
  void add_machine(Json machine);

  // ---- Install sizes.
  void set_installation_size(std::uint32_t app_id, std::uint64_t median, std::uint32_t samples);
  std::vector<Json> submissions() const;  // bodies of accepted POST /quillmarsh/installation, with "client_id"

  // ---- Error reports received.
  std::vector<Json> error_reports() const;

  // ---- Polls (records kept as JSON, written by the poll routes).
  std::vector<Json> polls() const;
  std::string add_poll(Json poll);  // returns its "pollId"

 private:
  struct Script {
    Reply reply;
    int times;
  };
  Reply handle(const RecordedRequest& r);
  Reply device_code(const RecordedRequest& r);
  Reply device_token(const RecordedRequest& r);
  Reply account(const RecordedRequest& r);
  Reply machine_routes(const RecordedRequest& r);
  Reply installation_routes(const RecordedRequest& r);
  Reply poll_routes(const RecordedRequest& r);
  bool key_ok(const RecordedRequest& r) const;
  std::optional<std::string> bearer(const RecordedRequest& r) const;

  mutable std::mutex m_;
  std::map<std::pair<std::string, std::string>, Script> scripts_;
  std::set<std::string> keys_;
  std::vector<Flow> flows_;
  struct AccountRecord {
    std::string steam_id;
    std::vector<std::string> features;
  };
  std::map<std::string, AccountRecord> accounts_;  // by token
  std::vector<Json> machines_;
  std::map<std::uint32_t, std::pair<std::uint64_t, std::uint32_t>> sizes_;
  std::vector<Json> submissions_;
  std::vector<Json> error_reports_;
  std::vector<Json> polls_;
  unsigned counter_ = 0;
  HttpServer server_;  // last: stops before the state it reads goes away
};

}  // namespace qm::test
