#pragma once
// A loopback stand-in for the store's item and tag services: it decodes each
// GetItems request's "input_json", answers every id it knows with its item,
// refuses whole requests that hold an id marked as failing, and keeps every
// decoded request.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "support/http_server.hpp"

namespace qm::test {

class FakeStore {
 public:
  FakeStore() {
    server.route("GET", "/IStoreBrowseService/GetItems/v1/", [this](const RecordedRequest& r) { return answer(r); });
    endpoints::Endpoints e;
    e.steam_api = server.base_url();
    e.steam_store_assets = "https://assets.example";
    endpoints::set(e);
  }
  ~FakeStore() { endpoints::reset(); }

  // The item object the store answers for `id` (JSON text without the appid).
  void item(std::uint32_t id, const std::string& members = "") {
    std::lock_guard l(mu_);
    items_[id] = "{\"appid\":" + std::to_string(id) + (members.empty() ? "" : "," + members) + "}";
  }
  // A whole reply body for requests holding `id` (overrides the items).
  void raw_reply(std::uint32_t id, std::string body, int status = 200) {
    std::lock_guard l(mu_);
    raw_[id] = {status, std::move(body)};
  }
  // Requests that hold `id` fail with status 500.
  void fail(std::uint32_t id) { raw_reply(id, "", 500); }

  // The decoded input_json of every GetItems request, in order.
  std::vector<Json> inputs() const {
    std::lock_guard l(mu_);
    return inputs_;
  }
  std::vector<std::string> raw_inputs() const {
    std::lock_guard l(mu_);
    return raw_inputs_;
  }
  // The app ids of each request, in order.
  std::vector<std::vector<std::uint32_t>> id_chunks() const {
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto& in : inputs()) {
      std::vector<std::uint32_t> ids;
      for (const auto& id : in["ids"]) ids.push_back(id["appid"].get<std::uint32_t>());
      out.push_back(std::move(ids));
    }
    return out;
  }

  HttpServer server;

 private:
  Reply answer(const RecordedRequest& r) {
    std::lock_guard l(mu_);
    const auto text = r.query_value("input_json").value_or("");
    raw_inputs_.push_back(text);
    auto in = parse_json(text).value_or(Json());
    inputs_.push_back(in);
    std::string list;
    if (in.is_object() && in.contains("ids"))
      for (const auto& id : in["ids"]) {
        const auto app = id["appid"].get<std::uint32_t>();
        if (auto raw = raw_.find(app); raw != raw_.end()) return Reply::json(raw->second.second, raw->second.first);
        if (auto it = items_.find(app); it != items_.end()) list += (list.empty() ? "" : ",") + it->second;
      }
    return Reply::json(R"({"response":{"store_items":[)" + list + "]}}");
  }

  mutable std::mutex mu_;
  std::map<std::uint32_t, std::string> items_;
  std::map<std::uint32_t, std::pair<int, std::string>> raw_;
  std::vector<Json> inputs_;
  std::vector<std::string> raw_inputs_;
};

}  // namespace qm::test
