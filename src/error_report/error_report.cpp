#include "error_report/error_report.hpp"

#include "core/endpoints.hpp"
#include "core/identity.hpp"
#include "core/json.hpp"
#include "db/state.hpp"
#include "key_store/key_store.hpp"
#include "platform/os.hpp"
#include "platform/secret_service.hpp"
#include "settings/settings.hpp"
#include "steam_api/http_client.hpp"

namespace qm::error_report {

void upload(const AppHandle& app, error_log::Report report) {
  auto db = db::try_state(app);
  if (!db) return;
  auto prefs = settings::load(*db);
  if (!prefs || prefs->error_log_opt_out) return;
  auto key = key_store::steam_api_key();
  if (!key || !key->has_value()) return;

  Json body = Json::object();
  body["error_code"] = report.code;
  body["module"] = report.module;
  body["app_version"] = APP_VERSION;
  body["os"] = platform::os_name();
  body["reported_at"] = report.reported_at;

  http::Request req;
  req.method = "POST";
  req.url = endpoints::current().hestmoor_api + std::string(error_log::UPLOAD_PATH);
  req.headers.emplace_back("authorization", "Bearer " + **key);
  platform::wipe(**key);
  req.headers.emplace_back("x-client-id", std::move(report.client_id));
  req.headers.emplace_back("content-type", "application/json");
  req.body = dump_json(body);
  (void)steam_api::http_client().send(req);  // the outcome is ignored
  platform::wipe(req.headers.front().second);
}

error_log::Uploader uploader(const AppHandle& app) {
  return [&app](error_log::Report report) { upload(app, std::move(report)); };
}

}  // namespace qm::error_report
