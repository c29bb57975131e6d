/*
 * Answers page calls about store metadata as JSON. Each handler reads its arguments, runs the
 * matching module operation, and turns a failure into a code string. Handlers that may contact the
 * store share one error path, while the cached lookup reports its database error separately.
 */
#include "metadata/commands.hpp"

#include "commands/fail.hpp"
#include "core/clock.hpp"
#include "db/db.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "metadata/about.hpp"
#include "metadata/cache.hpp"
#include "metadata/region.hpp"
#include "metadata/tags.hpp"

namespace qm::metadata {

namespace {

constexpr std::string_view TAG = "metadata";

// Records the code before returning it, so the log and the page get the same text.
commands::Outcome fail(const MetadataError& e) {
  const std::string code(error_code(e));
  error_log::record(code, TAG);
  return std::unexpected(code);
}

}  // namespace

commands::Outcome app_metadata_refresh(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(app_ids, call.u32_list("appIds"));
  auto result = ensure_app_metadata(*db, app_ids);
  if (!result) return fail(result.error());
  Json out = Json::object();
  write_entries_field(out, std::move(result->rows));
  out["failed"] = result->failed;
  return out;
}

commands::Outcome app_price_refresh(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(app_id, call.u32("appId"));
  // Resolved once, so the fetch and the fallback row below agree on region.
  const std::string region = price_region(*db);
  const std::uint32_t ids[] = {app_id};
  auto rows = refresh_prices(*db, ids, region);
  if (!rows) return fail(rows.error());
  // One id yields at most one row. With none stored, region "US" gives an unsaved row with
  // currency "USD", fetched_at 0 and a null price.
  const db::AppMetadata row = rows->empty() ? price_only_row(app_id, region, clock::unix_now_secs()) : rows->back();
  Json out;
  write_app_metadata_json(row, out);
  return out;
}

commands::Outcome store_about_get(commands::Call& call) {
  QM_TRY(app_id, call.u32("appId"));
  auto about = store_about(app_id);
  if (!about) return fail(about.error());
  return std::move(*about);
}

commands::Outcome store_tags_get(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  auto tags = store_tags(*db, &clock::unix_now_secs);
  if (!tags) return fail(tags.error());
  return tags_json(*tags);
}

commands::Outcome app_metadata_get(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(app_ids, call.u32_list("appIds"));
  auto answer = app_metadata_answer(*db, app_ids, &clock::unix_now_secs);
  // This error is a plain DbError, which fail does not accept.
  if (!answer) return commands::fail_recorded(db::code(answer.error()), "metadata");
  return std::move(*answer);
}

}  // namespace qm::metadata
