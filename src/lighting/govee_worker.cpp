// The cloud worker, its restore threads and the cloud part of opening the
// Govee backend.
#include <algorithm>

#include "lighting/govee_cloud.hpp"

namespace qm::lighting::govee_cloud {

namespace {

// Packs the colour as 0xRRGGBB: red 255, green 128, blue 0 gives 0xFF8000, or 16744448.
std::uint64_t rgb_value(theme::Rgb c) {
  return static_cast<std::uint64_t>(c.r) << 16 | static_cast<std::uint64_t>(c.g) << 8 | c.b;
}

// A state that could not be read counts as not restored. A saved colour temperature other than 0
// decides the comparison and the RGB value is ignored, matching the one command restore_device
// sends in that case.
bool restored(const std::optional<GoveeCloudState>& now, const GoveeCloudState& saved) {
  if (!now || now->on != saved.on || now->brightness != saved.brightness) return false;
  if (saved.color_temperature_k != 0) return now->color_temperature_k == saved.color_temperature_k;
  return now->color_rgb == saved.color_rgb;
}

}  // namespace

// Returns false once the inbox is stopped, and the colours are then dropped. The lock is released
// before the notify, so a woken receiver can take it at once.
bool CloudInbox::send(std::vector<DeviceColor> colors) {
  {
    std::lock_guard l(mutex_);
    if (stopped_) return false;
    queue_.push_back(std::move(colors));
  }
  cv_.notify_all();
  return true;
}

void CloudInbox::stop() {
  {
    std::lock_guard l(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void CloudInbox::close() { stop(); }

CloudInbox::Got CloudInbox::receive(std::optional<CloudClock::time_point> deadline, std::vector<DeviceColor>& colors) {
  std::unique_lock l(mutex_);
  const bool ready = clock_.wait(l, cv_, deadline, [&] { return next_ < queue_.size() || stopped_; });
  // Queued colours go before the stop flag: sets accepted before stop() are still handed out, and
  // only then does the caller get Ended.
  if (next_ < queue_.size()) {
    colors = std::move(queue_[next_++]);
    // Reading moves an index instead of erasing the front. Once all is read the vector is emptied
    // and the index starts at 0 again, so used entries do not pile up.
    if (next_ == queue_.size()) {
      queue_.clear();
      next_ = 0;
    }
    return Got::Colors;
  }
  if (stopped_) return Got::Ended;
  (void)ready;
  return Got::Timeout;
}

// Body of the worker thread. Lights that were saved as off are switched on first, then colours are
// sent until the inbox ends, and the saved states are put back last.
void run_worker(std::string_view key, const std::vector<CloudLight>& lights, CloudClock& clock, CloudInbox& inbox) {
  for (const auto& light : lights)
    if (!light.saved.on) control(key, light.device, "powerSwitch", 1, clock);

  // An empty entry equals no colour, so the first colour for each light is always sent.
  std::vector<std::optional<std::uint64_t>> last_sent(lights.size());
  std::vector<DeviceColor> pending;
  while (true) {
    if (inbox.receive(std::nullopt, pending) != CloudInbox::Got::Colors) break;
    bool ended = false;
    while (true) {
      std::vector<DeviceColor> newer;
      // Each newer set replaces the pending one and starts the wait again. If red, green and blue
      // arrive with gaps shorter than DEBOUNCE, only blue is sent.
      const auto got = inbox.receive(clock.now() + DEBOUNCE, newer);
      if (got == CloudInbox::Got::Timeout) break;
      if (got == CloudInbox::Got::Ended) {
        ended = true;
        break;
      }
      pending = std::move(newer);
    }
    // A set still pending at the end is not sent, since the restore would overwrite it anyway.
    if (ended) break;
    for (std::size_t i = 0; i < lights.size(); ++i) {
      auto entry = std::find_if(pending.begin(), pending.end(),
                                [&](const DeviceColor& c) { return c.device == lights[i].device.device; });
      if (entry == pending.end()) continue;
      const std::uint64_t value = rgb_value(entry->color);
      // An unchanged colour costs no request.
      if (last_sent[i] == value) continue;
      control(key, lights[i].device, "colorRgb", value, clock);
      last_sent[i] = value;
    }
  }
  restore_all(key, lights, clock);
}

// Sends the saved state and reads it back, twice at most; a light that still differs after that is
// left as it is.
void restore_device(std::string_view key, const CloudLight& light, CloudClock& clock) {
  const GoveeCloudState& saved = light.saved;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (saved.color_temperature_k != 0)
      control(key, light.device, "colorTemperatureK", saved.color_temperature_k, clock);
    else
      control(key, light.device, "colorRgb", saved.color_rgb, clock);
    control(key, light.device, "brightness", saved.brightness, clock);
    control(key, light.device, "powerSwitch", saved.on ? 1 : 0, clock);
    if (restored(device_state(key, light.device), saved)) return;
  }
}

// One thread per light, so a slow light does not hold up the others. The threads refer to the
// caller's lights, key and clock, which stay valid because the function returns only after all
// have joined.
void restore_all(std::string_view key, const std::vector<CloudLight>& lights, CloudClock& clock) {
  std::vector<std::jthread> threads;
  threads.reserve(lights.size());
  for (const auto& light : lights) threads.emplace_back([key, &light, &clock] { restore_device(key, light, clock); });
  // Each jthread joins as the vector goes.
}

// The thread uses the inbox through a plain pointer. It starts in the body, after inbox_ exists,
// and the destructor joins it before inbox_ goes; the clock must outlive the worker.
CloudWorker::CloudWorker(std::string key, std::vector<CloudLight> lights, CloudClock& clock)
    : inbox_(std::make_unique<CloudInbox>(clock)) {
  thread_ = std::thread([key = std::move(key), lights = std::move(lights), &clock, inbox = inbox_.get()] {
    run_worker(key, lights, clock, *inbox);
  });
}

CloudWorker::~CloudWorker() {
  inbox_->close();
  if (thread_.joinable()) thread_.join();
}

void CloudWorker::send_colors(std::vector<DeviceColor> colors) { (void)inbox_->send(std::move(colors)); }

// Blocks until the worker has restored the lights. The joinable test lets the destructor run after
// stop() without a second join.
void CloudWorker::stop() {
  inbox_->stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<CloudPart> open_cloud_part(const std::string& key, const std::vector<std::string>& selection,
                                         const std::vector<std::string>& lan_ids) {
  auto listed = list_devices(key);
  if (!listed) return std::nullopt;
  auto contains = [](const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  CloudPart part;
  std::vector<CloudLight> lights;
  for (auto& light : listed->lights) {
    // Lights that the local network already serves are left to it, so none is driven both ways.
    if (!contains(selection, light.device) || contains(lan_ids, light.device)) continue;
    // Copied before the light is moved below, and also for a light whose state cannot be read, so
    // device_ids can name more lights than the worker drives.
    part.device_ids.push_back(light.device);
    auto state = device_state(key, light);
    if (state) lights.push_back(CloudLight{std::move(light), *state});
  }
  if (lights.empty()) return std::nullopt;
  part.worker = std::make_unique<CloudWorker>(key, std::move(lights));
  return part;
}

}  // namespace qm::lighting::govee_cloud
