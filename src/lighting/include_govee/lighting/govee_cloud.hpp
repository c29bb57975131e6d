#pragma once
// The Govee cloud API: the device list, device control and device state,
// the check of a new key before it is stored, and the cloud worker that
// drives the selected lights the LAN did not find.
//
// Requests go to the endpoint `govee_cloud` followed by "/router/api/v1"
// and the operation's path, with the key in the header "Govee-API-Key", on
// the shared HTTP client and on the calling thread: every function here
// blocks (the key command runs on the blocking pool, the rest on lighting
// threads). The key goes to the cloud's own origin only: it is never in a
// log, an error or an event, and a redirect to another origin is refused
// (unreachable) rather than followed with the key.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "lighting/theme.hpp"

namespace qm::lighting::govee_cloud {

// The path under the endpoint that every operation's path follows.
inline constexpr std::string_view API_PREFIX = "/router/api/v1";
// The most bytes of a reply that are read.
inline constexpr std::size_t MAX_REPLY_BYTES = 2u << 20;
// The one pacing of cloud commands: the pause after every control.
inline constexpr std::chrono::milliseconds CONTROL_PAUSE{550};
// Colours are applied once no newer list came for this long.
inline constexpr std::chrono::milliseconds DEBOUNCE{400};

enum class GoveeCloudError {
  KeyRejected,  // 401 or 403
  Unreachable,  // no answer, another status, a reply that is not JSON, a refused redirect
};

struct GoveeCloudDevice {
  std::string device;
  std::string sku;
  std::string device_name;
  bool operator==(const GoveeCloudDevice&) const = default;
};

struct GoveeGroup {
  std::string name;
  std::vector<std::string> members;
  bool operator==(const GoveeGroup&) const = default;
};

// The device list: the lights (items with a "colorRgb" capability) and the
// groups with at least one member, both in reply order.
struct DeviceList {
  std::vector<GoveeCloudDevice> lights;
  std::vector<GoveeGroup> groups;
};

// A light's state as the cloud reports it.
struct GoveeCloudState {
  bool on = false;
  std::uint64_t brightness = 100;
  std::uint64_t color_rgb = 0;
  std::uint64_t color_temperature_k = 0;
  bool operator==(const GoveeCloudState&) const = default;
};

// One request: GET without a body, POST with it. The reply's JSON, or
// KeyRejected (401, 403) or Unreachable (anything else that is not a 2xx
// with a JSON body).
std::expected<Json, GoveeCloudError> request(std::string_view key, std::string_view path,
                                             const std::optional<Json>& body);

// GET "/user/devices", read into lights and groups.
std::expected<DeviceList, GoveeCloudError> list_devices(std::string_view key);
// The device list read from a reply (for the tests of the reading rules).
DeviceList read_device_list(const Json& reply);

// The control body for one instance ("powerSwitch", "brightness",
// "colorRgb", "colorTemperatureK") and its value, with a new request id.
Json control_body(const GoveeCloudDevice& device, std::string_view instance, std::uint64_t value);
// The state body, with a new request id.
Json state_body(const GoveeCloudDevice& device);
// The state read from a reply: none when "payload"."capabilities" is no
// array or "powerSwitch" has no unsigned integer value.
std::optional<GoveeCloudState> read_state(const Json& reply);

// The time the cloud worker and its restore threads run on. The real one
// is steady time; tests give one they move by hand.
class CloudClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~CloudClock() = default;
  virtual time_point now() = 0;
  // Pauses the calling thread (the pause after a control).
  virtual void pause(std::chrono::steady_clock::duration d) = 0;
  // With `lock` held, waits on `cv` until `ready()` holds or,
  // with a deadline, until the clock reaches it; true when ready.
  virtual bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::optional<time_point> deadline, const std::function<bool()>& ready) = 0;
};
CloudClock& steady_clock();

// POST "/device/control" (the outcome is ignored), then the pause of 550 ms
// on `clock` that paces every cloud command.
void control(std::string_view key, const GoveeCloudDevice& device, std::string_view instance, std::uint64_t value,
             CloudClock& clock);
// POST "/device/state": the state, or none (any error, or a reply without
// a readable power state).
std::optional<GoveeCloudState> device_state(std::string_view key, const GoveeCloudDevice& device);

// The key-store entry "govee-api-key": the key, or none when it is
// missing, empty or cannot be read.
std::optional<std::string> api_key();

// The key command's blocking step: the key trimmed of white space; none or
// blank deletes the stored key; otherwise the key must list the devices
// ("govee_key_invalid" when the cloud rejects it, "govee_cloud_unreachable"
// for any other failure) and is then stored. "key_store" when the store
// cannot write or delete the entry.
std::expected<void, std::string_view> check_and_store_key(const std::optional<std::string>& key);

// Discovery's view of the cloud: none without a stored key, else the
// device list with it.
std::optional<std::expected<DeviceList, GoveeCloudError>> probe();


// A light the worker drives, with the state it had when the backend opened.
struct CloudLight {
  GoveeCloudDevice device;
  GoveeCloudState saved;
};

// One colour per device id.
struct DeviceColor {
  std::string device;
  theme::Rgb color;
};

// The worker's channel, from the backend to the worker: colour lists, then
// stop; closing it (the backend gone) counts as stop. Sending never waits.
class CloudInbox {
 public:
  explicit CloudInbox(CloudClock& clock) : clock_(clock) {}
  CloudInbox(const CloudInbox&) = delete;
  CloudInbox& operator=(const CloudInbox&) = delete;

  // Queues a colour list; false once stop was sent or the channel closed.
  bool send(std::vector<DeviceColor> colors);
  void stop();
  void close();

  enum class Got { Colors, Ended, Timeout };
  // The next message: a colour list (into `colors`), Ended for stop or a
  // closed channel, or Timeout when the clock reached `deadline` first
  // (none: wait without limit).
  Got receive(std::optional<CloudClock::time_point> deadline, std::vector<DeviceColor>& colors);

 private:
  CloudClock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<DeviceColor>> queue_;  // oldest first
  std::size_t next_ = 0;
  bool stopped_ = false;  // stop queued behind the lists, or the channel closed
};

// The worker's body: switches the lights that were off on; then, for each
// colour list, waits until 400 ms pass without a newer one (stop ends the
// wait at once, the pending list unapplied) and sends "colorRgb" to each
// light whose colour differs from the last value sent to it; on stop or a
// closed channel restores every light and returns.
void run_worker(std::string_view key, const std::vector<CloudLight>& lights, CloudClock& clock, CloudInbox& inbox);

// The cloud worker on a thread of its own, owned by the backend.
class CloudWorker {
 public:
  CloudWorker(std::string key, std::vector<CloudLight> lights, CloudClock& clock = steady_clock());
  // Closes the channel, so the worker restores the lights and ends, and
  // joins its thread: a backend dropped without its shutdown still leaves
  // no thread behind.
  ~CloudWorker();
  CloudWorker(const CloudWorker&) = delete;
  CloudWorker& operator=(const CloudWorker&) = delete;

  // Queues a colour list; ignored once the worker is stopping.
  void send_colors(std::vector<DeviceColor> colors);
  // Sends stop and waits for the thread to end (the restore included).
  void stop();

 private:
  std::unique_ptr<CloudInbox> inbox_;
  std::thread thread_;
};

// Restores every light, each on a thread of its own, and waits for all.
void restore_all(std::string_view key, const std::vector<CloudLight>& lights, CloudClock& clock);
// At most two attempts of colour (colour temperature when the saved one is
// not 0, else RGB), brightness and power, each checked by a state read.
void restore_device(std::string_view key, const CloudLight& light, CloudClock& clock);

// The cloud part of opening the Govee backend: the listed lights that are
// selected and not on the LAN, those whose state reads, and a worker for
// them when any remain. `device_ids` are the selected cloud lights (those
// whose state did not read included), in list order.
struct CloudPart {
  std::unique_ptr<CloudWorker> worker;
  std::vector<std::string> device_ids;
};
std::optional<CloudPart> open_cloud_part(const std::string& key, const std::vector<std::string>& selection,
                                         const std::vector<std::string>& lan_ids);

}  // namespace qm::lighting::govee_cloud
