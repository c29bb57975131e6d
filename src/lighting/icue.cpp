/*
 * Drives lighting devices through the iCUE SDK, a library loaded at run time whose functions are
 * looked up by name. All sessions share one connection with a reference count: the first acquire
 * connects and waits for the state callback, later ones add a reference, and the last release
 * disconnects. open_backend takes a session, lists and records the devices and builds an
 * IcueBackend. That backend writes colours per frame until needs_reopen reports a change or
 * shutdown gives control back.
 */
#include "lighting/icue.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "core/guarded.hpp"

namespace qm::lighting::icue {

namespace {

// Gives null when the library lacks the function; callers test for that before the call.
template <class Fn>
Fn* function(LibraryHandle library, std::string_view name) {
  auto f = lookup_function<Fn>(library, name);
  return f ? *f : nullptr;
}

// Called by the SDK. It only stores the state, which acquire polls and needs_reopen reads.
void on_session_state(void*, const sdk::SessionStateChanged* event) {
  if (event) session_state.store(event->state);
}

void disconnect(LibraryHandle library) {
  if (auto* f = function<sdk::DisconnectFn>(library, "CorsairDisconnect")) (void)f();
}

// Drops one reference; the last one (or one too many) disconnects.
void release(LibraryHandle library) {
  // The lock is held through the disconnect, so no acquire can connect in between.
  auto count = lock_session();
  if (!count) return;
  // A count of 0 stays 0; the unsigned value would otherwise wrap to its maximum.
  const std::uint32_t was = **count;
  **count = was > 0 ? was - 1 : 0;
  if (was <= 1) disconnect(library);
}

}  // namespace

// ICUE_SDK_DLL takes precedence; without it the library is expected beside the executable.
std::optional<std::filesystem::path> sdk_path() {
  if (const char* env = std::getenv("ICUE_SDK_DLL")) return std::filesystem::path(env);
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path() / file_name(VendorLibrary::IcueSdk);
}

std::optional<LibraryHandle> load_sdk() {
  // Loading is tried once per process and a failure is kept as well, so a later change of the
  // variable or the file has no effect.
  static const std::optional<LibraryHandle> library = []() -> std::optional<LibraryHandle> {
    const auto path = sdk_path();
    if (!path) return std::nullopt;
    // Only a full path to a regular file: a relative value of ICUE_SDK_DLL
    // is not searched for, a folder or device is no library.
    auto opened = open_library_at(*path);
    if (!opened) return std::nullopt;
    return *opened;
  }();
  return library;
}

// The source no longer holds its reference, so each reference is given back only once.
Session::Session(Session&& other) noexcept
    : library_(other.library_), held_(std::exchange(other.held_, false)) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    release();
    library_ = other.library_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

Session::~Session() { release(); }

void Session::release() {
  // Clearing the flag first makes a second call do nothing, as when the destructor runs after
  // shutdown.
  if (!std::exchange(held_, false)) return;
  icue::release(library_);
}

// The session lock is held through the whole connect, so a second caller waits for the outcome and
// then shares the connection or makes its own attempt. On failure no reference is counted.
std::expected<Session, std::string_view> acquire(const ConnectTiming& timing) {
  const auto library = load_sdk();
  if (!library) return std::unexpected(SDK_MISSING);
  auto count = lock_session();
  if (!count) return std::unexpected(SDK_MISSING);
  if (**count > 0) {
    ++**count;
    return Session(*library);
  }
  if (!is_running()) return std::unexpected(NOT_RUNNING);
  auto* connect = function<sdk::ConnectFn>(*library, "CorsairConnect");
  if (!connect) return std::unexpected(SDK_MISSING);
  // Has to precede the connect: a connected state left from an earlier session would pass for
  // success, and a reset afterwards could wipe out what the callback has just reported.
  session_state.store(0);
  if (connect(&on_session_state, nullptr) != 0) return std::unexpected(NOT_RUNNING);
  const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  for (;;) {
    // The state is read before the deadline is tested, so at least one check takes place even with
    // a deadline of zero.
    const std::int32_t state = session_state.load();
    if (state == SESSION_CONNECTED) {
      ++**count;
      return Session(*library);
    }
    if (state == SESSION_FAILED || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(timing.poll);
  }
  // The connect call itself succeeded and must be undone. The count is still 0, so this goes
  // straight to disconnect and not through release.
  disconnect(*library);
  return std::unexpected(NOT_RUNNING);
}

std::uint32_t session_references() {
  auto count = lock_session();
  return count ? **count : 0;
}

// Besides returning the list, each call refreshes controls_board, which tells whether a
// motherboard or graphics card is among the devices.
std::vector<sdk::DeviceInfo> get_devices(LibraryHandle library) {
  auto* get = function<sdk::GetDevicesFn>(library, "CorsairGetDevices");
  if (!get) return {};
  std::vector<sdk::DeviceInfo> devices(sdk::MAX_DEVICES);  // zeroed
  const sdk::DeviceFilter filter{sdk::ALL_DEVICE_TYPES};
  std::int32_t count = 0;
  (void)get(&filter, sdk::MAX_DEVICES, devices.data(), &count);
  // The clamp keeps a negative or too large count from the SDK within the buffer; a count left at
  // 0 gives an empty list.
  devices.resize(static_cast<std::size_t>(std::clamp(count, 0, sdk::MAX_DEVICES)));
  const bool board = std::ranges::any_of(devices, [](const sdk::DeviceInfo& d) {
    return (d.type & (sdk::TYPE_MOTHERBOARD | sdk::TYPE_GRAPHICS_CARD)) != 0;
  });
  controls_board.store(board);
  return devices;
}

// DeviceId starts zeroed, so bytes beyond the copied TEXT_SIZE stay 0.
DeviceId terminated_id(const sdk::DeviceInfo& device) {
  DeviceId id{};
  std::memcpy(id.data(), device.id, sdk::TEXT_SIZE);
  return id;
}

// Lists the LED count of each fan, channel after channel: channels with 8, 8 and with 16 give {8,
// 8, 16}. A channel that cannot be read adds nothing.
std::vector<std::uint32_t> channel_fan_leds(LibraryHandle library, const sdk::DeviceInfo& device) {
  auto* read = function<sdk::ReadDevicePropertyFn>(library, "CorsairReadDeviceProperty");
  auto* free = function<sdk::FreePropertyFn>(library, "CorsairFreeProperty");
  // The free function is required up front, because each property read must be given back to the
  // SDK.
  if (!read || !free) return {};
  const DeviceId id = terminated_id(device);
  std::vector<std::uint32_t> fans;
  const std::int32_t channels = std::clamp(device.channel_count, 0, MAX_CHANNELS);
  for (std::int32_t channel = 0; channel < channels; ++channel) {
    sdk::Property property{};
    if (read(id.data(), sdk::PROPERTY_CHANNEL_LED_COUNTS, static_cast<std::uint32_t>(channel), &property) != 0)
      continue;
    if (const auto* items = static_cast<const std::int32_t*>(property.value.array.items)) {
      const std::uint32_t n = std::min(property.value.array.count, MAX_CHANNEL_DEVICES);
      // A count of zero or less is kept as 0 rather than skipped, so the fans after it keep their
      // place.
      for (std::uint32_t i = 0; i < n; ++i) fans.push_back(items[i] > 0 ? static_cast<std::uint32_t>(items[i]) : 0);
    }
    (void)free(&property);
  }
  return fans;
}

KnownDevice device_record(LibraryHandle library, const sdk::DeviceInfo& device) {
  return KnownDevice{cstr_to_string(device.model), cstr_to_string(device.serial), cstr_to_string(device.id),
                     channel_fan_leds(library, device)};
}

// Matches devices by id, adding new ones and replacing altered ones. Devices that are no longer
// connected stay listed, and changed is set only for a real difference.
void merge_known_devices(std::span<const KnownDevice> devices) {
  auto registry = lock_known_devices();
  if (!registry) return;
  for (const auto& d : devices) {
    auto& list = (*registry)->devices;
    auto it = std::ranges::find(list, d.id, &KnownDevice::id);
    if (it == list.end()) {
      list.push_back(d);
      (*registry)->changed = true;
    } else if (!(*it == d)) {
      *it = d;
      (*registry)->changed = true;
    }
  }
}

IcueBackend::IcueBackend(Session session, std::vector<IcueDevice> devices)
    : session_(std::move(session)), devices_(std::move(devices)) {
  // Room for the largest device is reserved once, so apply reuses the buffer without allocating
  // per frame.
  std::size_t most = 0;
  for (const auto& d : devices_) most = std::max(most, std::min(d.led_ids.size(), d.fan_numbers.size()));
  colors_.reserve(most);
}

void IcueBackend::apply(const LightingFrame& frame) {
  auto* set = function<sdk::SetLedColorsFn>(session_.library(), "CorsairSetLedColors");
  if (!set) return;
  for (const auto& d : devices_) {
    // LED ids and fan numbers are paired by index, so only the length they share can be used.
    const std::size_t n = std::min(d.led_ids.size(), d.fan_numbers.size());
    colors_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const Rgb c = color_for_target(frame, d.id, d.fan_numbers[i]);
      colors_.push_back(sdk::LedColor{d.led_ids[i], c.r, c.g, c.b, 255});
    }
    (void)set(d.raw_id.data(), static_cast<std::int32_t>(n), colors_.data());
  }
}

// Control is given back while the session is still connected; releasing first could close the
// connection these calls need. The backend is used up afterwards, with no devices left.
void IcueBackend::shutdown() && {
  if (auto* give_back = function<sdk::ReleaseControlFn>(session_.library(), "CorsairReleaseControl"))
    for (const auto& d : devices_) (void)give_back(d.raw_id.data());
  session_.release();
  devices_.clear();
}

bool IcueBackend::needs_reopen() {
  // The cheap checks come first, and the SDK is asked for its devices only while the session is
  // connected and iCUE runs.
  if (session_state.load() != SESSION_CONNECTED) return true;
  if (!is_running()) return true;
  std::vector<std::string> now;
  for (const auto& d : get_devices(session_.library())) now.push_back(cstr_to_string(d.id));
  std::vector<std::string> mine;
  mine.reserve(devices_.size());
  for (const auto& d : devices_) mine.push_back(d.id);
  // Both lists are sorted so that only a device added or removed counts, not a new order: {B, A}
  // against {A, B} needs no reopen.
  std::ranges::sort(now);
  std::ranges::sort(mine);
  return now != mine;
}

std::unique_ptr<LightingBackend> open_backend(const ConnectTiming& timing) {
  auto session = acquire(timing);
  if (!session) return nullptr;
  const LibraryHandle library = session->library();
  auto* request = function<sdk::RequestControlFn>(library, "CorsairRequestControl");
  auto* positions_of = function<sdk::GetLedPositionsFn>(library, "CorsairGetLedPositions");
  if (!request || !positions_of) return nullptr;  // the session reference goes with `session`

  const auto infos = get_devices(library);
  std::vector<KnownDevice> records;
  records.reserve(infos.size());
  for (const auto& info : infos) records.push_back(device_record(library, info));
  merge_known_devices(records);

  std::vector<IcueDevice> devices;
  devices.reserve(infos.size());
  std::vector<sdk::LedPosition> positions(sdk::MAX_LED_POSITIONS);
  for (const auto& info : infos) {
    IcueDevice d;
    d.raw_id = terminated_id(info);
    d.id = cstr_to_string(info.id);
    (void)request(d.raw_id.data(), sdk::ACCESS_EXCLUSIVE);
    // The buffer serves all devices in turn and is cleared, so that ids of the previous device
    // cannot remain in it.
    std::memset(positions.data(), 0, positions.size() * sizeof(sdk::LedPosition));
    std::int32_t count = 0;
    (void)positions_of(d.raw_id.data(), sdk::MAX_LED_POSITIONS, positions.data(), &count);
    // More than the room given is not settled: the first 512 are used.
    const auto n = static_cast<std::size_t>(std::clamp(count, 0, sdk::MAX_LED_POSITIONS));
    d.led_ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) d.led_ids.push_back(positions[i].id);
    const auto fans = channel_fan_leds(library, info);
    d.fan_numbers = led_fan_numbers(fans, n);
    devices.push_back(std::move(d));
  }
  // The moved session carries its reference into the backend, so leaving this function does not
  // release it.
  return std::make_unique<IcueBackend>(std::move(*session), std::move(devices));
}

}  // namespace qm::lighting::icue
