/*
 * Uploads a machine's play activity, lists the machines and deletes one, each with Auth::Key. An
 * upload goes from the record through write_upload to send; a listing comes back through
 * reply::parse and decode_machines. Upload and delete look only at the status of the reply.
 */
#include "hestmoor_api/machines.hpp"

#include "core/error.hpp"
#include "hestmoor_api/reply.hpp"
#include "hestmoor_api/request.hpp"

namespace qm::hestmoor_api {

namespace {

// Shared by write_upload and write_machine. It keeps the order it is given, so the ascending order
// asked of MachineUpload must already be in place. No games are written as an empty array, not as
// null.
Json write_games(const std::vector<MachineGame>& games) {
  Json out = Json::array();
  for (const auto& g : games) {
    Json j = Json::object();
    j["app_id"] = g.app_id;
    j["last_played"] = g.last_played;
    out.push_back(std::move(j));
  }
  return out;
}

// Reads the games of one machine. A single bad entry fails the list, and through decode_machines
// the whole reply; an empty array is accepted and gives no games.
std::expected<std::vector<MachineGame>, HestmoorApiError> decode_games(const Json& obj) {
  QM_TRY(list, reply::array(obj, "games"));
  std::vector<MachineGame> games;
  games.reserve(list->size());
  for (const auto& item : *list) {
    QM_TRY(g, reply::object(item));
    QM_TRY(app_id, reply::u32(*g, "app_id"));
    QM_TRY(last_played, reply::i64(*g, "last_played"));
    games.push_back({app_id, last_played});
  }
  return games;
}

}  // namespace

std::expected<MachinesResponse, HestmoorApiError> decode_machines(const Json& j) {
  QM_TRY(obj, reply::object(j));
  QM_TRY(list, reply::array(*obj, "machines"));
  MachinesResponse out;
  out.machines.reserve(list->size());
  for (const auto& item : *list) {
    QM_TRY(m, reply::object(item));
    Machine machine;
    QM_TRY(client_id, reply::text(*m, "client_id"));
    QM_TRY(machine_name, reply::text(*m, "machine_name"));
    QM_TRY(platform, reply::text(*m, "platform"));
    QM_TRY(updated_at, reply::i64(*m, "updated_at"));
    QM_TRY(games, decode_games(*m));
    machine.client_id = std::move(client_id);
    machine.machine_name = std::move(machine_name);
    machine.platform = std::move(platform);
    machine.updated_at = updated_at;
    machine.games = std::move(games);
    out.machines.push_back(std::move(machine));
  }
  return out;
}

Json write_upload(const MachineUpload& u) {
  Json j = Json::object();
  j["machine_name"] = u.machine_name;
  j["platform"] = u.platform;
  j["app_version"] = u.app_version;
  j["games"] = write_games(u.games);
  return j;
}

// Writes the member names that decode_machines reads from one element of its list.
Json write_machine(const Machine& m) {
  Json j = Json::object();
  j["client_id"] = m.client_id;
  j["machine_name"] = m.machine_name;
  j["platform"] = m.platform;
  j["updated_at"] = m.updated_at;
  j["games"] = write_games(m.games);
  return j;
}

std::expected<void, HestmoorApiError> put_machine(const MachineUpload& upload, std::string client_id) {
  ApiRequest r;
  r.method = "PUT";
  r.path = "/quillmarsh/machine";
  r.auth = Auth::Key;
  r.client_id = std::move(client_id);
  r.body = write_upload(upload);
  QM_TRY(response, send(std::move(r)));
  (void)response;
  return {};
}

std::expected<MachinesResponse, HestmoorApiError> list_machines() {
  ApiRequest r;
  r.method = "GET";
  r.path = "/quillmarsh/machines";
  r.auth = Auth::Key;
  r.read_body = true;
  QM_TRY(response, send(std::move(r)));
  QM_TRY(json, reply::parse(response.body));
  return decode_machines(json);
}

std::expected<void, HestmoorApiError> delete_machine(std::string_view client_id) {
  // The id goes into the path unescaped, so its form is checked first: a text holding a slash
  // would name a different path.
  if (!path::is_client_id(client_id))
    return std::unexpected(HestmoorApiError::network("the client id is not of this program's form"));
  ApiRequest r;
  r.method = "DELETE";
  r.path = "/quillmarsh/machines/" + std::string(client_id);
  r.auth = Auth::Key;
  QM_TRY(response, send(std::move(r)));
  (void)response;
  return {};
}

}  // namespace qm::hestmoor_api
