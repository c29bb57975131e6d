/*
 * Holds the lighting state shared across the process, and converts the known device list to and
 * from JSON text. Callers reach the guarded cells through lock functions that return a guard or a
 * poisoned error, while simple flags are plain atomics. Reading the device list is all or nothing.
 */
#include "lighting/devices.hpp"

#include "core/ascii.hpp"
#include "core/json.hpp"
#include "lighting/strict_json.hpp"
#include "platform/proc.hpp"

namespace qm::lighting {

namespace {

// A function-local static is built on first use, and that construction is thread-safe, so the cell
// does not depend on the initialisation order of other files. The two cells below work alike.
Guarded<KnownDevices>& known_devices() {
  static Guarded<KnownDevices> cell;
  return cell;
}
Guarded<GoveeSelection>& govee_selection() {
  static Guarded<GoveeSelection> cell;
  return cell;
}
Guarded<theme::Rgb>& board_rest() {
  static Guarded<theme::Rgb> cell;
  return cell;
}

// Gives nothing unless all four fields are present with the right type; unknown extra keys are
// ignored.
std::optional<KnownDevice> read_device(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> const std::string* {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
  };
  const std::string* model = text("model");
  const std::string* serial = text("serial");
  const std::string* id = text("id");
  auto fans = v.find("fans");
  if (!model || !serial || !id || fans == v.end() || !fans->is_array()) return std::nullopt;
  KnownDevice d{*model, *serial, *id, {}};
  d.fans.reserve(fans->size());
  for (const auto& f : *fans) {
    // Accepts unsigned numbers, plus a zero that the parser holds as a signed integer. Negative
    // numbers, fractions and text reject the device.
    if (!f.is_number_unsigned() && !(f.is_number_integer() && f.get<std::int64_t>() == 0)) return std::nullopt;
    const auto n = f.get<std::uint64_t>();
    // Checked before narrowing, since 4294967296 would otherwise wrap to fan 0.
    if (n > UINT32_MAX) return std::nullopt;
    d.fans.push_back(static_cast<std::uint32_t>(n));
  }
  return d;
}

}  // namespace

std::expected<KnownDevicesGuard, PoisonedError> lock_known_devices() { return known_devices().lock(); }
std::expected<Guarded<GoveeSelection>::Guard, PoisonedError> lock_govee_selection() {
  return govee_selection().lock();
}
std::expected<Guarded<theme::Rgb>::Guard, PoisonedError> lock_board_rest() { return board_rest().lock(); }

// The keys written here are the ones read_device looks up, so both have to change together.
std::string write_known_devices(std::span<const KnownDevice> devices) {
  Json out = Json::array();
  for (const auto& d : devices) {
    Json o = Json::object();
    o["model"] = d.model;
    o["serial"] = d.serial;
    o["id"] = d.id;
    o["fans"] = d.fans;
    out.push_back(std::move(o));
  }
  return dump_json(out);
}

std::optional<std::vector<KnownDevice>> read_known_devices(std::string_view text) {
  auto value = detail::parse_strict(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<KnownDevice> out;
  out.reserve(value->size());
  for (const auto& v : *value) {
    auto d = read_device(v);
    // One bad entry discards the whole list. An empty array is still a valid result, distinct from
    // nullopt.
    if (!d) return std::nullopt;
    out.push_back(std::move(*d));
  }
  return out;
}

namespace icue {

std::atomic<bool> controls_board{false};
std::atomic<std::int32_t> session_state{0};

std::expected<Guarded<std::uint32_t>::Guard, PoisonedError> lock_session() {
  static Guarded<std::uint32_t> references;
  return references.lock();
}

bool is_running() {
  const auto pids = platform::proc::read_pids();
  // If the process list cannot be read, the answer is yes, so callers treat the program as present
  // when in doubt. A single process whose name cannot be read is merely skipped.
  if (!pids) return true;
  for (const int pid : *pids) {
    const auto name = platform::proc::comm(pid);
    if (name && ascii::iequals(*name, "iCUE.exe")) return true;
  }
  return false;
}

}  // namespace icue

namespace aura {

// The guard carries no data and serves purely as mutual exclusion, so it has to be held for as
// long as the bus is in use.
std::expected<Guarded<std::monostate>::Guard, PoisonedError> i2c_lock() {
  static Guarded<std::monostate> bus;
  return bus.lock();
}

}  // namespace aura

namespace chroma {

std::atomic<std::uint8_t> apps_state{STATE_UNKNOWN};
std::atomic<std::uint8_t> access_state{STATE_UNKNOWN};

}  // namespace chroma
}  // namespace qm::lighting
