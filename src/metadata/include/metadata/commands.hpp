#pragma once
// Page commands of the module metadata: the store data of apps.
#include "commands/command.hpp"

namespace qm::metadata {

// {appIds} -> {"entries": rows written, "failed": ids the store did not describe}.
commands::Outcome app_metadata_refresh(commands::Call& call);
// {appId} -> the app's row with its price in the user's region.
commands::Outcome app_price_refresh(commands::Call& call);
// {appId} -> {"description", "developers", "publishers"} or null.
commands::Outcome store_about_get(commands::Call& call);
// {} -> [{"tagid", "name"}, ...]
commands::Outcome store_tags_get(commands::Call& call);

// {appIds: [u32]} -> {"entries": every stored row of the ids, "needs_fetch":
// the ids without a fresh row}; no network; "db_error" (recorded under "metadata").
commands::Outcome app_metadata_get(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"app_metadata_refresh", commands::Run::Async, &app_metadata_refresh, "metadata"},
    {"app_price_refresh", commands::Run::Async, &app_price_refresh, "metadata"},
    {"store_about_get", commands::Run::Async, &store_about_get, "metadata"},
    {"store_tags_get", commands::Run::Async, &store_tags_get, "metadata"},
    {"app_metadata_get", commands::Run::Sync, &app_metadata_get, "metadata"},
};

}  // namespace qm::metadata
