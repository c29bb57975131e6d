#pragma once
// Play activity of this installation ("machine") at the maker's web API,
// authorised with the Steam Web API key.
//
//   PUT    /quillmarsh/machine               + x-client-id, MachineUpload   (reply not read)
//   GET    /quillmarsh/machines                                              -> MachinesResponse
//   DELETE /quillmarsh/machines/{client_id}                                  (reply not read)
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "hestmoor_api/error.hpp"

namespace qm::hestmoor_api {

struct MachineGame {
  std::uint32_t app_id = 0;
  std::int64_t last_played = 0;
  bool operator==(const MachineGame&) const = default;
};

struct MachineUpload {
  std::string machine_name;
  std::string platform;
  std::string app_version;
  std::vector<MachineGame> games;  // ascending by app id
};

struct Machine {
  std::string client_id;
  std::string machine_name;
  std::string platform;
  std::int64_t updated_at = 0;
  std::vector<MachineGame> games;
};

struct MachinesResponse {
  std::vector<Machine> machines;
};

std::expected<void, HestmoorApiError> put_machine(const MachineUpload& upload, std::string client_id);
std::expected<MachinesResponse, HestmoorApiError> list_machines();
// A client id that is not of this program's form is refused before sending
// (the network kind: no request can be made of it).
std::expected<void, HestmoorApiError> delete_machine(std::string_view client_id);

std::expected<MachinesResponse, HestmoorApiError> decode_machines(const Json& j);
// {"machine_name","platform","app_version","games":[{"app_id","last_played"}...]}
Json write_upload(const MachineUpload& u);
// {"client_id","machine_name","platform","updated_at","games"}
Json write_machine(const Machine& m);

}  // namespace qm::hestmoor_api
