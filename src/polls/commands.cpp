/*
 * Turns page calls into poll API requests. A command reads its arguments, builds a body where one
 * is needed and passes the path suffix to request; answer then shapes the reply, or records and
 * names the failure. Commands that send a body first let add_me name the user in it. store_search
 * stands apart: it queries the store and answers a list of hits.
 */
#include "polls/commands.hpp"

#include "db/db.hpp"

namespace qm::polls {

namespace {

commands::Outcome answer(std::expected<Json, PollsError> reply) {
  if (!reply) return std::unexpected(error_code(reply.error()));
  return reply_text(*reply);
}

// "/<id>" and the action's path, or not_found (nothing sent, nothing logged).
std::expected<std::string, std::string> suffix(const std::string& poll_id, std::string_view action = {}) {
  // The id is checked before it is joined into the URL, so a slash or question mark in it cannot
  // change the path.
  if (!is_poll_id(poll_id)) return std::unexpected(wire_code(PollsError::of(PollsError::Kind::NotFound)));
  return "/" + poll_id + std::string(action);
}

Json id_list(const std::vector<std::uint32_t>& ids) {
  // Starting from an array makes an empty list go out as [] and not as null.
  Json out = Json::array();
  for (auto id : ids) out.push_back(id);
  return out;
}

}  // namespace

commands::Outcome polls_list(commands::Call&) { return answer(request("GET", "")); }

commands::Outcome poll_get(commands::Call& call) {
  QM_TRY(poll_id, call.text("pollId"));
  QM_TRY(path, suffix(poll_id));
  return answer(request("GET", path));
}

commands::Outcome poll_create(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(input, call.value("input"));
  // The page always sends an object; anything else is refused unsent.
  if (!input.is_object()) return std::unexpected(std::string("invalid"));
  // Replaces a "me" from the page when the signed-in user has a name; otherwise the input goes out
  // as it came.
  add_me(*db, input);
  return answer(request("POST", "", input));
}

commands::Outcome poll_suggest(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(poll_id, call.text("pollId"));
  QM_TRY(app_id, call.u32("appId"));
  QM_TRY(name, call.text("name"));
  Json option = Json::object();
  option["appId"] = app_id;
  option["name"] = name;
  Json body = Json::object();
  body["option"] = std::move(option);
  add_me(*db, body);
  // The id is checked only after the body is built, but still before the request.
  QM_TRY(path, suffix(poll_id, "/options"));
  return answer(request("POST", path, body));
}

commands::Outcome poll_ballot(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(poll_id, call.text("pollId"));
  QM_TRY(app_ids, call.u32_list("appIds"));
  Json body = Json::object();
  body["appIds"] = id_list(app_ids);
  add_me(*db, body);
  QM_TRY(path, suffix(poll_id, "/ballot"));
  return answer(request("PUT", path, body));
}

commands::Outcome poll_report(commands::Call& call) {
  QM_TRY(db, call.state<db::Db>("db"));
  QM_TRY(poll_id, call.text("pollId"));
  QM_TRY(app_ids, call.u32_list("appIds"));
  // Ids 10, 20, 10 with 10 owned and 20 installed give owned [10, 10] and installed [20]; ids in
  // neither set are dropped.
  const auto lists = report_lists(app_ids, owned_app_ids(*db), installed_app_ids());
  Json body = Json::object();
  body["owned"] = id_list(lists.owned);
  body["installed"] = id_list(lists.installed);
  add_me(*db, body);
  QM_TRY(path, suffix(poll_id, "/report"));
  return answer(request("PUT", path, body));
}

commands::Outcome poll_close(commands::Call& call) {
  QM_TRY(poll_id, call.text("pollId"));
  // Closing needs only the path, so there is no body and no "me".
  QM_TRY(path, suffix(poll_id, "/close"));
  return answer(request("POST", path));
}

commands::Outcome store_search(commands::Call& call) {
  QM_TRY(term, call.text("term"));
  auto hits = polls::store_search(term);
  // error_code also records the failure in the error log, as answer does for the poll commands.
  if (!hits) return std::unexpected(error_code(hits.error()));
  return write_hits(*hits);
}

}  // namespace qm::polls
