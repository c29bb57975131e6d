/*
 * Turns a logged failure into a web API request, checking database, settings and opt-out in that
 * order before anything is built or sent.
 */
#include "error_report/error_report.hpp"

#include "core/identity.hpp"
#include "db/state.hpp"
#include "hestmoor_api/error_report.hpp"
#include "platform/os.hpp"
#include "settings/settings.hpp"

namespace qm::error_report {

void upload(const AppHandle& app, error_log::Report report) {
  auto db = db::try_state(app);
  if (!db) return;
  auto prefs = settings::load(*db);
  // Read afresh for each report, so opting out takes effect without calling `init` again.
  if (!prefs || prefs->error_log_opt_out) return;

  hestmoor_api::ErrorReport body{std::move(report.code), std::move(report.module), std::string(APP_VERSION),
                                 std::string(platform::os_name()), std::move(report.reported_at)};
  (void)hestmoor_api::upload_error_report(body, std::move(report.client_id));  // the outcome is ignored
}

error_log::Uploader uploader(const AppHandle& app) {
  // Captures `app` by reference; only the report is owned.
  return [&app](error_log::Report report) { upload(app, std::move(report)); };
}

}  // namespace qm::error_report
