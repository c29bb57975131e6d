// A stand-in iCUE SDK for the tests, loaded through ICUE_SDK_DLL. The test
// scripts it through the qm_fake_icue_* exports (the same library: the test
// opens the same path) and reads back every call it received. Variants
// built with QM_FAKE_WITHOUT_<FUNCTION> lack that export.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_common.hpp"
#include "lighting/icue_sdk.hpp"

using namespace qm::lighting::icue::sdk;

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Channel {
  std::vector<std::int32_t> counts;
  std::uint32_t reported = 0;  // the count the property claims; the array holds max(reported, counts)
  bool fail = false;
  bool null_items = false;
};

struct Device {
  DeviceInfo info{};
  std::vector<std::uint32_t> leds;
  std::optional<int> reported_leds;  // none: the real number
  std::vector<Channel> channels;
};

struct State {
  std::mutex m;
  std::vector<Device> devices;
  std::optional<int> reported_devices;
  std::int32_t connect_result = 0;
  std::int32_t connect_state = 6;
  int connect_delay_ms = 0;
  SessionStateCallback* callback = nullptr;
  void* context = nullptr;
  std::vector<std::thread> threads;
  std::string log;
  std::map<const void*, std::vector<std::int32_t>> properties;  // items handed out, not freed yet
  int bad_frees = 0;
};

State& state() {
  static State* s = new State;
  return *s;
}

void note(const std::string& line) {
  state().log += line;
  state().log += '\n';
}

std::string id_text(const char* id) { return id ? std::string(id) : std::string("(null)"); }

Device* find(const char* id) {
  if (!id) return nullptr;
  for (auto& d : state().devices)
    if (std::strncmp(d.info.id, id, TEXT_SIZE) == 0 && std::strlen(id) == strnlen(d.info.id, TEXT_SIZE)) return &d;
  return nullptr;
}

[[maybe_unused]] void post_later(std::int32_t s, int delay_ms) {  // not in the variant without CorsairConnect
  auto* cb = state().callback;
  void* ctx = state().context;
  state().threads.emplace_back([cb, ctx, s, delay_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const SessionStateChanged event{s};
    if (cb) cb(ctx, &event);
  });
}

void join_all(std::unique_lock<std::mutex>& lock) {
  auto threads = std::move(state().threads);
  state().threads.clear();
  lock.unlock();
  for (auto& t : threads) t.join();
  lock.lock();
}

}  // namespace

// ---- the SDK ----

#ifndef QM_FAKE_WITHOUT_CONNECT
EXPORT std::int32_t CorsairConnect(SessionStateCallback* callback, void* context) {
  std::lock_guard l(state().m);
  note("CorsairConnect context=" + std::string(context ? "set" : "null"));
  if (state().connect_result != 0) return state().connect_result;
  state().callback = callback;
  state().context = context;
  if (state().connect_state != 0) post_later(state().connect_state, state().connect_delay_ms);
  return 0;
}
#endif

EXPORT std::int32_t CorsairDisconnect() {
  std::unique_lock l(state().m);
  note("CorsairDisconnect");
  join_all(l);
  return 0;
}

#ifndef QM_FAKE_WITHOUT_GET_DEVICES
EXPORT std::int32_t CorsairGetDevices(const DeviceFilter* filter, std::int32_t size_max, DeviceInfo* devices,
                                      std::int32_t* size) {
  std::lock_guard l(state().m);
  note("CorsairGetDevices mask=" + std::to_string(filter ? filter->device_type_mask : 0) +
       " max=" + std::to_string(size_max) + " size=" + std::to_string(size ? *size : -999));
  const int n = std::min<int>(static_cast<int>(state().devices.size()), size_max);
  for (int i = 0; i < n; ++i) devices[i] = state().devices[i].info;
  if (size) *size = state().reported_devices.value_or(n);
  return 0;
}
#endif

#ifndef QM_FAKE_WITHOUT_PROPERTY
EXPORT std::int32_t CorsairReadDeviceProperty(const char* device_id, std::int32_t property, std::uint32_t index,
                                              Property* out) {
  std::lock_guard l(state().m);
  note("CorsairReadDeviceProperty id=" + id_text(device_id) + " property=" + std::to_string(property) +
       " index=" + std::to_string(index));
  Device* d = find(device_id);
  if (!d || property != 12 || index >= d->channels.size()) return 1;
  const Channel& c = d->channels[index];
  if (c.fail) return 1;
  out->type = 6;
  if (c.null_items) {
    out->value.array.items = nullptr;
    out->value.array.count = c.reported;
    return 0;
  }
  const std::size_t held = std::max<std::size_t>(c.reported, c.counts.size());
  std::vector<std::int32_t> items(held, 7);  // beyond the real counts: filler
  std::copy(c.counts.begin(), c.counts.end(), items.begin());
  auto* raw = new std::int32_t[held == 0 ? 1 : held];
  std::copy(items.begin(), items.end(), raw);
  state().properties[raw] = items;
  out->value.array.items = raw;
  out->value.array.count = c.reported ? c.reported : static_cast<std::uint32_t>(c.counts.size());
  return 0;
}

EXPORT std::int32_t CorsairFreeProperty(Property* property) {
  std::lock_guard l(state().m);
  note("CorsairFreeProperty");
  if (!property) return 1;
  const void* items = property->value.array.items;
  if (!items) return 0;
  auto it = state().properties.find(items);
  if (it == state().properties.end()) {
    ++state().bad_frees;
    return 1;
  }
  delete[] static_cast<const std::int32_t*>(items);
  state().properties.erase(it);
  return 0;
}
#endif

#ifndef QM_FAKE_WITHOUT_REQUEST_CONTROL
EXPORT std::int32_t CorsairRequestControl(const char* device_id, std::int32_t level) {
  std::lock_guard l(state().m);
  note("CorsairRequestControl id=" + id_text(device_id) + " level=" + std::to_string(level));
  return 0;
}
#endif

#ifndef QM_FAKE_WITHOUT_LED_POSITIONS
EXPORT std::int32_t CorsairGetLedPositions(const char* device_id, std::int32_t size_max, LedPosition* positions,
                                           std::int32_t* size) {
  std::lock_guard l(state().m);
  note("CorsairGetLedPositions id=" + id_text(device_id) + " max=" + std::to_string(size_max) +
       " size=" + std::to_string(size ? *size : -999));
  Device* d = find(device_id);
  if (!d) {
    if (size) *size = 0;
    return 1;
  }
  const int n = std::min<int>(static_cast<int>(d->leds.size()), size_max);
  for (int i = 0; i < n; ++i) positions[i] = LedPosition{d->leds[i], 1.5 * i, 2.5};
  if (size) *size = d->reported_leds.value_or(n);
  return 0;
}
#endif

#ifndef QM_FAKE_WITHOUT_SET_LED_COLORS
EXPORT std::int32_t CorsairSetLedColors(const char* device_id, std::int32_t size, const LedColor* colors) {
  std::lock_guard l(state().m);
  std::string line = "CorsairSetLedColors id=" + id_text(device_id) + " n=" + std::to_string(size);
  for (std::int32_t i = 0; i < size; ++i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, " %u:%u,%u,%u,%u", colors[i].id, colors[i].r, colors[i].g, colors[i].b, colors[i].a);
    line += buf;
  }
  note(line);
  return 0;
}
#endif

#ifndef QM_FAKE_WITHOUT_RELEASE_CONTROL
EXPORT std::int32_t CorsairReleaseControl(const char* device_id) {
  std::lock_guard l(state().m);
  note("CorsairReleaseControl id=" + id_text(device_id));
  return 0;
}
#endif

// ---- the test's controls ----

// Adds a device; `info` is copied as it is (texts need not be terminated).
// Its index.
EXPORT int qm_fake_icue_add_device(const DeviceInfo* info, const std::uint32_t* leds, int led_count) {
  std::lock_guard l(state().m);
  Device d;
  d.info = *info;
  if (leds) d.leds.assign(leds, leds + led_count);
  state().devices.push_back(std::move(d));
  return static_cast<int>(state().devices.size() - 1);
}

// Removes every device.
EXPORT void qm_fake_icue_clear_devices() {
  std::lock_guard l(state().m);
  state().devices.clear();
}

// The channel `channel` of device `device`: its fan counts, the count its
// property claims (0: the real one), a failing read, or null items.
EXPORT void qm_fake_icue_set_channel(int device, int channel, const std::int32_t* counts, int n, std::uint32_t reported,
                                     int fail, int null_items) {
  std::lock_guard l(state().m);
  auto& channels = state().devices.at(device).channels;
  if (channels.size() <= static_cast<std::size_t>(channel)) channels.resize(channel + 1);
  channels[channel] = Channel{std::vector<std::int32_t>(counts, counts + n), reported, fail != 0, null_items != 0};
}

// What CorsairGetDevices and CorsairGetLedPositions claim to have filled
// (they fill no more than the room given).
EXPORT void qm_fake_icue_report_devices(int count) {
  std::lock_guard l(state().m);
  state().reported_devices = count;
}
EXPORT void qm_fake_icue_report_leds(int device, int count) {
  std::lock_guard l(state().m);
  state().devices.at(device).reported_leds = count;
}

// CorsairConnect's result, and the state it then reports from a thread of
// its own after `delay_ms` (0: none).
EXPORT void qm_fake_icue_connect(std::int32_t result, std::int32_t session_state, int delay_ms) {
  std::lock_guard l(state().m);
  state().connect_result = result;
  state().connect_state = session_state;
  state().connect_delay_ms = delay_ms;
}

// Reports a state change now, from a thread of its own (joined before return).
EXPORT void qm_fake_icue_post_state(std::int32_t session_state) {
  SessionStateCallback* cb;
  void* ctx;
  {
    std::lock_guard l(state().m);
    cb = state().callback;
    ctx = state().context;
  }
  std::thread([cb, ctx, session_state] {
    const SessionStateChanged event{session_state};
    if (cb) cb(ctx, &event);
  }).join();
}

// The calls received so far, one line each; `clear` empties the log.
EXPORT std::size_t qm_fake_icue_log(char* out, std::size_t capacity, int clear) {
  std::lock_guard l(state().m);
  return qm::test::fake_sdk::copy_log(state().log, out, capacity, clear);
}

// Properties handed out and not freed yet; frees of pointers never handed out.
EXPORT int qm_fake_icue_unfreed_properties() {
  std::lock_guard l(state().m);
  return static_cast<int>(state().properties.size());
}
EXPORT int qm_fake_icue_bad_frees() {
  std::lock_guard l(state().m);
  return state().bad_frees;
}
