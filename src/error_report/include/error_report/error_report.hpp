#pragma once
// The error log's uploader: sends one report to the maker's web API
// ("/quillmarsh/error") while the user shares error reports and a Steam Web
// API key is stored. Setup hands it to `error_log::init`.
#include "app/handle.hpp"
#include "error_log/error_log.hpp"

namespace qm::error_report {

// Sends `report`. Stops silently when the database is not managed yet, the
// settings cannot be read, the user opted out of error reports, or no Steam
// Web API key can be read; the HTTP outcome is ignored.
void upload(const AppHandle& app, error_log::Report report);

// An uploader bound to `app`, which must outlive every record.
error_log::Uploader uploader(const AppHandle& app);

}  // namespace qm::error_report
