/*
 * Talks to the Govee cloud over HTTP: lists lights and groups, reads a light's state, sets one
 * capability, and checks and stores the API key. All calls go through request, which sorts
 * failures into KeyRejected and Unreachable. The replies are read member by member with type
 * checks, so an unexpected shape gives empty values or none instead of an exception. Time goes
 * through CloudClock, so the pauses can be replaced by a caller's own clock.
 */
#include "lighting/govee_cloud.hpp"

#include <algorithm>

#include "core/endpoints.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "http/http.hpp"
#include "key_store/key_store.hpp"
#include "lighting/govee_json.hpp"
#include "steam_api/http_client.hpp"

namespace qm::lighting::govee_cloud {

namespace {

// A member that is a text, or the empty text.
std::string text_member(const Json& item, const char* name) {
  if (!item.is_object()) return {};
  auto it = item.find(name);
  if (it == item.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Decides what counts as a light here: a device without a "colorRgb" capability is left out of the
// list.
bool has_color_rgb(const Json& item) {
  if (!item.is_object()) return false;
  auto caps = item.find("capabilities");
  if (caps == item.end() || !caps->is_array()) return false;
  for (const auto& c : *caps) {
    if (!c.is_object()) continue;
    auto instance = c.find("instance");
    if (instance != c.end() && instance->is_string() && instance->get_ref<const std::string&>() == "colorRgb")
      return true;
  }
  return false;
}

// The space keeps whole words apart: group "Desk" takes in "Desk" and "Desk Left", but not
// "Desktop".
bool is_member_of(std::string_view device_name, std::string_view group) {
  if (device_name == group) return true;
  return device_name.size() > group.size() && device_name.starts_with(group) && device_name[group.size()] == ' ';
}

// Any other instance, such as "colorRgb" or "colorTemperatureK", falls through to the colour type.
std::string_view capability_type(std::string_view instance) {
  if (instance == "powerSwitch") return "devices.capabilities.on_off";
  if (instance == "brightness") return "devices.capabilities.range";
  return "devices.capabilities.color_setting";
}

// The "state"."value" of the first capability whose "instance" is `name`.
const Json* state_value(const Json& capabilities, std::string_view name) {
  // The first match decides: if its state is malformed the answer is null, even if a later entry
  // has the same name. The pointer leads into `capabilities` and is valid only as long as that
  // lives.
  for (const auto& c : capabilities) {
    if (!c.is_object()) continue;
    auto instance = c.find("instance");
    if (instance == c.end() || !instance->is_string() || instance->get_ref<const std::string&>() != name) continue;
    auto state = c.find("state");
    if (state == c.end() || !state->is_object()) return nullptr;
    auto value = state->find("value");
    return value == state->end() ? nullptr : &*value;
  }
  return nullptr;
}

// Negative numbers, fractions and texts count as missing and are not converted.
std::optional<std::uint64_t> unsigned_value(const Json* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

class SteadyClock final : public CloudClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void pause(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
  // Returns what `ready` says at the end, so false means the deadline passed with it still unmet.
  // Without a deadline it waits until `ready` holds.
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<time_point> deadline,
            const std::function<bool()>& ready) override {
    if (!deadline) {
      cv.wait(lock, ready);
      return true;
    }
    return cv.wait_until(lock, *deadline, ready);
  }
};

}  // namespace

// A body makes it a POST; without one the request's default method stands. 401 and 403 become
// KeyRejected. A failed send, any other status outside 200 to 299, and a reply that does not parse
// within the bounds all become Unreachable.
std::expected<Json, GoveeCloudError> request(std::string_view key, std::string_view path,
                                             const std::optional<Json>& body) {
  http::Request req;
  req.url = endpoints::current().govee_cloud;
  req.url += API_PREFIX;
  req.url += path;
  req.headers.emplace_back("Govee-API-Key", std::string(key));
  // The headers carry the API key, so they are marked to stay on the origin.
  req.headers_stay_on_origin = true;
  req.max_body_bytes = MAX_REPLY_BYTES;
  if (body) {
    req.method = "POST";
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = govee::write_sorted(*body);
  }
  auto resp = steam_api::http_client().send(req);
  if (!resp) return std::unexpected(GoveeCloudError::Unreachable);
  if (resp->status == 401 || resp->status == 403) return std::unexpected(GoveeCloudError::KeyRejected);
  if (resp->status < 200 || resp->status > 299) return std::unexpected(GoveeCloudError::Unreachable);
  auto json = parse_json(resp->body, JsonBounds{govee::MAX_JSON_DEPTH, MAX_REPLY_BYTES});
  if (!json) return std::unexpected(GoveeCloudError::Unreachable);
  return std::move(*json);
}

// Goes over the items twice, because a group can come before its lights in the reply and its
// members are looked up in the finished light list.
DeviceList read_device_list(const Json& reply) {
  DeviceList out;
  if (!reply.is_object()) return out;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) return out;
  for (const auto& item : *data)
    if (has_color_rgb(item))
      out.lights.push_back({text_member(item, "device"), text_member(item, "sku"), text_member(item, "deviceName")});
  for (const auto& item : *data) {
    const std::string sku = text_member(item, "sku");
    if (sku.size() < 5 || !sku.ends_with("Group")) continue;
    GoveeGroup group{text_member(item, "deviceName"), {}};
    for (const auto& light : out.lights)
      if (is_member_of(light.device_name, group.name)) group.members.push_back(light.device);
    // A group whose name matches no light is dropped, so a listed group has at least one member.
    if (!group.members.empty()) out.groups.push_back(std::move(group));
  }
  return out;
}

std::expected<DeviceList, GoveeCloudError> list_devices(std::string_view key) {
  auto reply = request(key, "/user/devices", std::nullopt);
  if (!reply) return std::unexpected(reply.error());
  return read_device_list(*reply);
}

// Every call makes a fresh requestId, so build a new body for each request.
Json state_body(const GoveeCloudDevice& device) {
  Json payload = Json::object();
  payload["device"] = device.device;
  payload["sku"] = device.sku;
  Json body = Json::object();
  body["payload"] = std::move(payload);
  body["requestId"] = uuid::v4();
  return body;
}

Json control_body(const GoveeCloudDevice& device, std::string_view instance, std::uint64_t value) {
  Json body = state_body(device);  // the same payload and a request id, plus the capability
  Json capability = Json::object();
  capability["instance"] = std::string(instance);
  capability["type"] = std::string(capability_type(instance));
  capability["value"] = value;
  body["payload"]["capability"] = std::move(capability);
  return body;
}

// The power state is required: without it there is no state at all. The other values fall back to
// brightness 100, colour 0 and temperature 0, and any power value but 1 reads as off.
std::optional<GoveeCloudState> read_state(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto payload = reply.find("payload");
  if (payload == reply.end() || !payload->is_object()) return std::nullopt;
  auto caps = payload->find("capabilities");
  if (caps == payload->end() || !caps->is_array()) return std::nullopt;
  const auto power = unsigned_value(state_value(*caps, "powerSwitch"));
  if (!power) return std::nullopt;
  GoveeCloudState s;
  s.on = *power == 1;
  s.brightness = unsigned_value(state_value(*caps, "brightness")).value_or(100);
  s.color_rgb = unsigned_value(state_value(*caps, "colorRgb")).value_or(0);
  s.color_temperature_k = unsigned_value(state_value(*caps, "colorTemperatureK")).value_or(0);
  return s;
}

// The result is dropped and the pause follows even a failed request, so a run of calls stays
// spaced by at least CONTROL_PAUSE.
void control(std::string_view key, const GoveeCloudDevice& device, std::string_view instance, std::uint64_t value,
             CloudClock& clock) {
  (void)request(key, "/device/control", control_body(device, instance, value));
  clock.pause(CONTROL_PAUSE);
}

std::optional<GoveeCloudState> device_state(std::string_view key, const GoveeCloudDevice& device) {
  auto reply = request(key, "/device/state", state_body(device));
  if (!reply) return std::nullopt;
  return read_state(*reply);
}

// A store that cannot be read, a missing entry and an empty text all count as no key.
std::optional<std::string> api_key() {
  auto key = key_store::get(key_store::GOVEE_API_KEY);
  if (!key || !*key || (*key)->empty()) return std::nullopt;
  return std::move(**key);
}

// No key, or nothing but blanks, removes the stored one. Any other key is tried with a device
// listing first and stored only if that succeeds, so a rejected key or an unreachable cloud leaves
// the old one in place. The error texts are codes for the caller.
std::expected<void, std::string_view> check_and_store_key(const std::optional<std::string>& key) {
  const std::string trimmed = key ? std::string(utf8::trim(*key)) : std::string();
  if (trimmed.empty()) {
    if (!key_store::remove(key_store::GOVEE_API_KEY)) return std::unexpected("key_store");
    return {};
  }
  auto listed = list_devices(trimmed);
  if (!listed)
    return std::unexpected(listed.error() == GoveeCloudError::KeyRejected ? "govee_key_invalid"
                                                                           : "govee_cloud_unreachable");
  if (!key_store::set(key_store::GOVEE_API_KEY, trimmed)) return std::unexpected("key_store");
  return {};
}

// None means no key is stored and no request was made, which callers can tell apart from a failed
// listing.
std::optional<std::expected<DeviceList, GoveeCloudError>> probe() {
  auto key = api_key();
  if (!key) return std::nullopt;
  return list_devices(*key);
}

// One shared instance, built on first use; C++ makes that initialisation thread-safe.
CloudClock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace qm::lighting::govee_cloud
