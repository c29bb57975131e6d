#include "lighting/factory.hpp"

#include <utility>

#include "lighting/devices.hpp"
#include "lighting/dualsense.hpp"
#include "lighting/govee_backend.hpp"
#include "platform/hid.hpp"

namespace qm::lighting {

namespace {

std::unique_ptr<LightingBackend> try_family(const FamilyOpen& open) { return open ? open() : nullptr; }

std::unique_ptr<LightingBackend> open_icue(const Families& f) {
  if (auto sdk = try_family(f.icue_sdk)) return sdk;
  // While iCUE runs, the Lighting Node Core is iCUE's: no direct access.
  if (!f.icue_running || f.icue_running()) return nullptr;
  return try_family(f.node_core);
}

std::unique_ptr<LightingBackend> open_aura(const Families& f) {
  std::vector<std::unique_ptr<LightingBackend>> parts;
  auto cards = try_family(f.aura_nvapi);
  if (!cards) cards = try_family(f.aura_com);
  if (cards) parts.push_back(std::move(cards));
  if (auto board = try_family(f.aura_usb)) parts.push_back(std::move(board));
  if (parts.empty()) return nullptr;
  return std::make_unique<AuraBackend>(std::move(parts));
}

std::unique_ptr<LightingBackend> open_kind(LightingSource kind, const Families& f) {
  switch (kind) {
    case LightingSource::Icue: return open_icue(f);
    case LightingSource::Aura: return open_aura(f);
    case LightingSource::Chroma: return try_family(f.chroma);
    case LightingSource::Govee: return try_family(f.govee);
    case LightingSource::Dualsense: return try_family(f.dualsense);
  }
  return nullptr;
}

Families make_system_families() {
  Families f;
  f.icue_running = [] { return icue::is_running(); };

  // Corsair: the iCUE SDK, then the Lighting Node Core (icue_sdk, node_core).

  // ASUS: graphics cards over NvAPI or the Aura COM SDK, then the Aura USB
  // controller (aura_nvapi, aura_com, aura_usb).

  // Razer Chroma (chroma).

  // Govee on the LAN and in the cloud.
  f.govee = [] { return govee::open_backend(); };

  // DualSense light bars over HID.
  f.dualsense = []() -> std::unique_ptr<LightingBackend> {
    auto hid = platform::hid::system();
    if (!hid) return nullptr;
    return dualsense::open_backend(**hid);
  };
  return f;
}

}  // namespace

const Families& system_families() {
  static const Families families = make_system_families();
  return families;
}

std::optional<OpenedBackend> open_backend(LightingSource kind, const Families& families) {
  auto backend = open_kind(kind, families);
  if (!backend) return std::nullopt;
  return OpenedBackend{kind, std::move(backend)};
}

std::optional<OpenedBackend> open_backend(LightingSource kind) { return open_backend(kind, system_families()); }

BackendFactory backend_factory() {
  BackendFactory factory;
  factory.open = [](LightingSource kind) { return open_backend(kind); };
  factory.shutdown_before_open = {LightingSource::Govee};
  return factory;
}

AuraBackend::AuraBackend(std::vector<std::unique_ptr<LightingBackend>> parts) : parts_(std::move(parts)) {}

void AuraBackend::apply(const LightingFrame& frame) {
  for (auto& part : parts_) part->apply(frame);
}

void AuraBackend::shutdown() && {
  for (auto& part : parts_) shut_down(std::move(part));
  parts_.clear();
}

}  // namespace qm::lighting
