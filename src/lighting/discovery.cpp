/*
 * Finds which lighting sources are usable and which devices each one has, and turns the answer
 * into JSON. probe_all starts the five probes of a ProbeSet together, each on an OnThread, then
 * joins them in index order, so the reports keep a fixed order whichever finishes first. A probe
 * answers with a SourceReport, in which an absent source is a status and not an error. The Govee
 * probe also leaves its groups and LAN ids in two guarded globals. probe_all copies these after
 * the joins, because before them they would still hold the previous run's values.
 */
#include "lighting/discovery.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "core/utf8.hpp"
#include "lighting/aura.hpp"
#include "lighting/aura_usb.hpp"
#include "lighting/devices.hpp"
#include "lighting/govee.hpp"
#include "lighting/govee_json.hpp"
#include "lighting/hid_devices.hpp"
#include "lighting/icue.hpp"
#include "lighting/lnc.hpp"
#include "lighting/vendor.hpp"

namespace qm::lighting::discovery {

namespace {

// Replaced by each probe_govee run that can lock it; a run without a cloud list leaves it empty.
Guarded<std::vector<GoveeGroup>> g_govee_groups;
// Ids of the lights that answered the latest LAN scan, without their cloud names.
Guarded<std::vector<std::string>> g_govee_lan;

// `body` on a thread of its own, started at construction; `join` waits for
// it and gives its result, or none when it threw or the thread could not
// be started.
template <class T>
class OnThread {
 public:
  template <class Body>
  explicit OnThread(Body body) {
    // A failed start throws out of the std::thread constructor. thread_ then stays unjoinable and
    // result_ empty, so join returns none without waiting.
    try {
      thread_ = std::thread([this, body = std::move(body)]() mutable {
        try {
          // Written on the new thread without a lock: the owner reads result_ after the join,
          // which orders the two accesses.
          result_.emplace(body());
        } catch (...) {
          result_.reset();
        }
      });
    } catch (...) {
      // No thread: no result.
    }
  }
  // Destroying a joinable std::thread ends the process, and the body still writes to result_
  // through `this`, so an object dropped without join has to wait here.
  ~OnThread() {
    if (thread_.joinable()) thread_.join();
  }
  // The running thread holds `this`, so the object must stay where it was built; deleting the
  // copies also rules out implicit moves.
  OnThread(const OnThread&) = delete;
  OnThread& operator=(const OnThread&) = delete;

  // Meant to be called once: the value is moved out, and a second call would hand back a
  // moved-from one.
  std::optional<T> join() {
    if (thread_.joinable()) thread_.join();
    return std::move(result_);
  }

 private:
  std::optional<T> result_;
  std::thread thread_;  // last: started once the result has its place
};

SourceReport report(LightingSource source, SourceStatus status, std::vector<DiscoveredDevice> devices = {}) {
  return SourceReport{source, std::move(status), std::move(devices)};
}

std::uint32_t sum(const std::vector<std::uint32_t>& counts) {
  std::uint32_t total = 0;
  for (auto c : counts) total += c;
  return total;
}

// The Lighting Node Core over HID, while iCUE does not run: its id and
// fans from the registry, the device closed again at once.
std::optional<DiscoveredDevice> node_core(const Reach& reach) {
  if (!reach.hid || icue::is_running()) return std::nullopt;
  auto opened = lnc::open_hid(*reach.hid);
  if (!opened) return std::nullopt;
  lnc::Layout layout = lnc::fans_from_registry(opened->serial);
  opened->device.reset();
  // Added up before layout.fans is moved away in the return. Fans of 8, 8 and 4 LEDs give 20.
  const std::uint32_t leds = sum(layout.fans);
  return DiscoveredDevice{std::move(layout.id), std::string(NODE_CORE_NAME), leds, std::move(layout.fans)};
}

}  // namespace

// NotInstalled leaves the switch and shares the final return with values outside the enum. With no
// default label, a compiler can warn about a state that was added but not handled here.
std::string_view state_word(SourceStatus::State state) {
  switch (state) {
    case SourceStatus::State::Connected: return "connected";
    case SourceStatus::State::NeedsAction: return "needs_action";
    case SourceStatus::State::NotInstalled: break;
  }
  return "not_installed";
}

// "reason" is written for needs_action alone. The lists start as Json::array(), so an empty one
// comes out as [] and not as null.
Json to_json(const LightingDiscovery& discovery) {
  Json sources = Json::array();
  for (const auto& r : discovery.sources) {
    Json status = Json::object();
    status["state"] = state_word(r.status.state);
    if (r.status.state == SourceStatus::State::NeedsAction) status["reason"] = r.status.reason;
    Json devices = Json::array();
    for (const auto& d : r.devices) {
      Json device = Json::object();
      device["id"] = d.id;
      device["name"] = d.name;
      device["led_count"] = d.led_count;
      device["fans"] = d.fans;
      devices.push_back(std::move(device));
    }
    Json source = Json::object();
    source["source"] = source_name(r.source);
    source["status"] = std::move(status);
    source["devices"] = std::move(devices);
    sources.push_back(std::move(source));
  }
  Json groups = Json::array();
  for (const auto& g : discovery.govee_groups) {
    Json group = Json::object();
    group["name"] = g.name;
    group["members"] = g.members;
    groups.push_back(std::move(group));
  }
  Json j = Json::object();
  j["supported"] = discovery.supported;
  j["sources"] = std::move(sources);
  j["govee_groups"] = std::move(groups);
  j["govee_lan"] = discovery.govee_lan;
  j["govee_key"] = discovery.govee_key;
  return j;
}

// When the system has no HID library, reach.hid keeps its default, and the probes test it before
// use: iCUE skips the node core, Aura skips the board, and DualSense reports not installed.
Reach system_reach() {
  Reach reach;
  if (auto hid = platform::hid::system()) reach.hid = *hid;
  return reach;
}

// Tries the SDK first and the node core second. `interim` remembers why the SDK gave no devices
// and is reported when the node core gives none either. For example, a session without devices
// ends in ICUE_NO_DEVICES unless node_core finds its device.
SourceReport probe_icue(const Reach& reach) {
  SourceStatus interim = SourceStatus::not_installed();
  if (icue::load_sdk()) {
    auto session = icue::acquire(icue::ConnectTiming{reach.icue_poll, reach.icue_deadline});
    if (!session) {
      interim = SourceStatus::needs_action(session.error());
    } else {
      const LibraryHandle library = session->library();
      std::vector<DiscoveredDevice> devices;
      // info.led_count is signed: a negative count becomes 0 here, where a bare cast would wrap to
      // a huge number.
      for (const auto& info : icue::get_devices(library))
        devices.push_back(DiscoveredDevice{cstr_to_string(info.id), cstr_to_string(info.model),
                                           info.led_count > 0 ? static_cast<std::uint32_t>(info.led_count) : 0u,
                                           icue::channel_fan_leds(library, info)});
      // Both loops query through the session's library, so they have to run before release().
      std::vector<KnownDevice> known;
      for (const auto& info : icue::get_devices(library)) known.push_back(icue::device_record(library, info));
      icue::merge_known_devices(known);
      session->release();  // the session stays open while the manager holds a reference of its own
      if (!devices.empty()) return report(LightingSource::Icue, SourceStatus::connected(), std::move(devices));
      interim = SourceStatus::needs_action(ICUE_NO_DEVICES);
    }
  }
  if (auto lnc = node_core(reach)) {
    std::vector<DiscoveredDevice> devices;
    devices.push_back(std::move(*lnc));
    return report(LightingSource::Icue, SourceStatus::connected(), std::move(devices));
  }
  return report(LightingSource::Icue, std::move(interim));
}

// Joins two independent finds, graphics cards and the USB board, into one report; either is enough
// for connected.
SourceReport probe_aura(const Reach& reach) {
  std::vector<DiscoveredDevice> devices;
  bool connected = false;
  // Assigns `connected` outright, so it has to run before the board check, which can only raise it
  // to true.
  auto add_cards = [&](const std::vector<aura::GraphicsCardSource>& cards) {
    for (const auto& c : cards) devices.push_back(DiscoveredDevice{c.id, c.name, c.led_count, {}});
    connected = !cards.empty();
  };
  // The cards under the ids their frames and calibration use: their
  // positions among all ASUS GPUs.
  const auto gpus = aura::find_nvidia_gpus();
  // A non-empty GPU list settles the cards by itself: the SDK is not asked then, even if
  // graphics_card_sources returns nothing for it.
  if (!gpus.empty()) {
    add_cards(aura::graphics_card_sources(gpus));
  } else {
    // The Aura SDK on a thread of its own: its apartment is entered and
    // left there.
    OnThread<std::expected<std::size_t, automation::Status>> sdk([] { return aura::count_cards(); });
    const auto count = sdk.join();
    // Three layers are checked in turn: the thread gave a result, the SDK call succeeded, and it
    // counted at least one card.
    if (count && *count && **count > 0) add_cards(aura::graphics_card_sources(**count));
  }
  if (reach.hid) {
    if (auto board = aura_usb::open(*reach.hid, reach.aura_usb_read)) {
      // The board is listed as a single device with the LEDs of its zones added up: zones of 3 and
      // 60 give 63.
      std::uint32_t leds = 0;
      for (const auto& zone : board->zones) leds += zone.led_count;
      board->device.reset();
      devices.push_back(DiscoveredDevice{std::string(BOARD_ID), std::string(BOARD_NAME), leds, {}});
      connected = true;
    }
  }
  return report(LightingSource::Aura, connected ? SourceStatus::connected() : SourceStatus::not_installed(),
                std::move(devices));
}

// Opens the library just to learn whether it is there and closes it again before reporting.
SourceReport probe_chroma() {
  auto library = open_library(VendorLibrary::ChromaSdk);
  const bool present = library.has_value();
  close_library(std::move(library));
  if (!present) return report(LightingSource::Chroma, SourceStatus::not_installed());
  std::vector<DiscoveredDevice> devices;
  devices.push_back(DiscoveredDevice{std::string(SYNAPSE_ID), std::string(SYNAPSE_NAME), 0, {}});
  // Only STATE_OFF asks for action; with any other value the source counts as connected. The
  // Synapse entry is listed in both cases.
  const bool apps_off = chroma::apps_state.load() == chroma::STATE_OFF;
  return report(LightingSource::Chroma,
                apps_off ? SourceStatus::needs_action(CHROMA_APPS_OFF) : SourceStatus::connected(),
                std::move(devices));
}

// Merges two views of the same lights, the LAN scan and the cloud list, matched by device id.
SourceReport probe_govee() {
  using CloudAnswer = std::optional<std::expected<govee_cloud::DeviceList, govee_cloud::GoveeCloudError>>;
  // Started before the scan so that the two waits overlap. An empty CloudAnswer means no stored
  // key, while an error inside it means the cloud was asked and the request failed.
  OnThread<CloudAnswer> cloud_thread([] { return govee_cloud::probe(); });

  // label, built as "sku (ip)", is the name shown when the cloud list has none for this light.
  struct LanLight {
    std::string id;
    std::string label;
  };
  std::vector<LanLight> lan;
  bool port_busy = false;
  {
    // From opening the socket to closing it: no other exchange on the
    // reply port (an open Govee backend's restore or status reads) runs,
    // so neither side takes the other's replies.
    const govee::ExchangeLock lock = govee::lock_exchanges();
    auto socket = govee::open_socket();
    if (!socket) {
      port_busy = true;
    } else {
      for (const auto& [id, data] : govee::scan(*socket, lock))
        lan.push_back({json::field_as_string(data, "device"), json::field_as_string(data, "sku") + " (" +
                                                                    json::field_as_string(data, "ip") + ")"});
    }
  }  // the socket is closed before the lock goes

  // A cloud thread that threw or never started counts the same as having no key.
  CloudAnswer cloud = cloud_thread.join().value_or(std::nullopt);
  // Points into `cloud`, which therefore must stay alive and unmoved until the end of the
  // function.
  const govee_cloud::DeviceList* listed = cloud && *cloud ? &**cloud : nullptr;

  std::vector<std::string> lan_ids;
  lan_ids.reserve(lan.size());
  for (const auto& l : lan) lan_ids.push_back(l.id);
  // A cell that cannot be locked is skipped and keeps its old content. Otherwise the ids are
  // replaced even when the scan found nothing, so lights that have gone do not linger.
  if (auto cell = lock_govee_lan()) **cell = lan_ids;
  if (auto cell = lock_govee_groups()) **cell = listed ? listed->groups : std::vector<GoveeGroup>{};

  std::vector<DiscoveredDevice> devices;
  for (const auto& l : lan) {
    std::string name = l.label;
    if (listed)
      for (const auto& c : listed->lights)
        if (c.device == l.id) {
          name = c.device_name + " (local network)";
          break;
        }
    devices.push_back(DiscoveredDevice{l.id, std::move(name), 0, {}});
  }
  // Adds the cloud lights that the scan did not see, so a light known to both sides appears once.
  // With A on the LAN and A and B in the cloud, the list is A, marked as local network, then B.
  if (listed)
    for (const auto& c : listed->lights)
      if (std::ranges::find(lan_ids, c.device) == lan_ids.end())
        devices.push_back(DiscoveredDevice{c.device, c.device_name, 0, {}});

  // The order of the tests sets what is reported. A rejected key wins even when LAN lights were
  // found; an unreachable cloud matters only when there are none. With no key, or with a good
  // cloud reply, an empty list is put down to the busy port if the socket did not open, and
  // otherwise to no LAN devices.
  SourceStatus status = SourceStatus::connected();
  const bool found = !devices.empty();
  if (cloud && !*cloud && (*cloud).error() == govee_cloud::GoveeCloudError::KeyRejected)
    status = SourceStatus::needs_action(GOVEE_KEY_INVALID);
  else if (cloud && !*cloud)
    status = found ? SourceStatus::connected() : SourceStatus::needs_action(GOVEE_CLOUD_UNREACHABLE);
  else if (!found)
    status = SourceStatus::needs_action(port_busy ? GOVEE_PORT_BUSY : GOVEE_NO_LAN_DEVICES);
  return report(LightingSource::Govee, std::move(status), std::move(devices));
}

// A missing HID library, a failed listing and an empty one all come out as not installed.
SourceReport probe_dualsense(const Reach& reach) {
  if (!reach.hid) return report(LightingSource::Dualsense, SourceStatus::not_installed());
  auto listed = reach.hid->enumerate();
  if (!listed) return report(LightingSource::Dualsense, SourceStatus::not_installed());
  const auto found = find_dualsense(*listed);
  if (found.empty()) return report(LightingSource::Dualsense, SourceStatus::not_installed());
  std::vector<DiscoveredDevice> devices;
  // Controllers that are not wired are left out. If that leaves nothing, the report asks for
  // action, since controllers do exist.
  for (const auto& f : found)
    if (f.wired) devices.push_back(DiscoveredDevice{utf8::lossy(f.device.path), std::string(DUALSENSE_NAME), 1, {}});
  if (devices.empty()) return report(LightingSource::Dualsense, SourceStatus::needs_action(DUALSENSE_BLUETOOTH));
  return report(LightingSource::Dualsense, SourceStatus::connected(), std::move(devices));
}

// The order must match ORDER in probe_all, which names a failed probe by its index. The lambdas
// copy reach, so they do not depend on the caller's object, but the HID library it points to has
// to outlive them.
ProbeSet probes(const Reach& reach) {
  return ProbeSet{
      [reach] { return probe_icue(reach); },
      [reach] { return probe_aura(reach); },
      [] { return probe_chroma(); },
      [] { return probe_govee(); },
      [reach] { return probe_dualsense(reach); },
  };
}

LightingDiscovery probe_all(const ProbeSet& set) {
  constexpr LightingSource ORDER[] = {LightingSource::Icue, LightingSource::Aura, LightingSource::Chroma,
                                      LightingSource::Govee, LightingSource::Dualsense};
  LightingDiscovery out;
  {
    // All five started before any is waited for.
    std::array<std::optional<OnThread<SourceReport>>, 5> running;
    // An empty slot throws inside the thread, so it ends as PROBE_FAILED for its source just like
    // a probe that threw, and the other four still report.
    for (std::size_t i = 0; i < running.size(); ++i)
      running[i].emplace([&probe = set[i]] { return probe ? probe() : throw std::bad_function_call(); });
    for (std::size_t i = 0; i < running.size(); ++i) {
      auto r = running[i]->join();
      out.sources.push_back(r ? std::move(*r) : report(ORDER[i], SourceStatus::needs_action(PROBE_FAILED)));
    }
  }
  // Read after the block above, when the Govee probe has finished writing. If a lock fails, that
  // list stays empty in the result.
  if (auto cell = lock_govee_groups()) out.govee_groups = **cell;
  if (auto cell = lock_govee_lan()) out.govee_lan = **cell;
  // Passes on whether a key is stored, never the key itself.
  out.govee_key = govee_cloud::api_key().has_value();
  return out;
}

// The temporary ProbeSet lives until the inner call returns, and by then its threads are joined.
LightingDiscovery probe_all() { return probe_all(probes(system_reach())); }

// The lock is held for as long as the returned guard lives, so callers keep it in an `if` just
// long enough to copy. In `**cell` the first star unwraps the expected and the second the guard.
std::expected<Guarded<std::vector<GoveeGroup>>::Guard, PoisonedError> lock_govee_groups() {
  return g_govee_groups.lock();
}

std::expected<Guarded<std::vector<std::string>>::Guard, PoisonedError> lock_govee_lan() { return g_govee_lan.lock(); }

}  // namespace qm::lighting::discovery
