#pragma once
// The backend factory: turns one source kind into at most one backend by
// trying the kind's device families in a fixed order.
//
//   icue       the iCUE SDK; when it gives nothing and iCUE does not run,
//              the Corsair Lighting Node Core over HID (delivered as icue)
//   aura       graphics cards over NvAPI, only when none is found there the
//              Aura COM SDK; then the motherboard's Aura USB controller;
//              whichever exist, in one AuraBackend (delivered as aura)
//   chroma     the Razer Chroma SDK
//   govee      the Govee lights on the LAN and in the cloud
//   dualsense  wired DualSense controllers over HID
//
// Each family is reached through one function that opens its backend, or
// gives none; it releases whatever it opened (devices, libraries, sessions,
// worker threads) before it gives none. The factory keeps no state between
// calls and reports no problem: discovery explains a missing source.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lighting/backend.hpp"

namespace qm::lighting {

// One device family's open: its backend, or null when the family gives none.
using FamilyOpen = std::function<std::unique_ptr<LightingBackend>()>;

// The device families the factory tries, one function each. A family left
// empty is not part of this build and gives nothing.
struct Families {
  FamilyOpen icue_sdk;    // IcueBackend
  FamilyOpen node_core;   // LncBackend
  FamilyOpen aura_nvapi;  // AuraGpuBackend: the graphics cards over NvAPI
  FamilyOpen aura_com;    // AuraComBackend: the graphics cards of the Aura COM SDK
  FamilyOpen aura_usb;    // AuraUsbBackend: the motherboard's controller
  FamilyOpen chroma;      // ChromaBackend
  FamilyOpen govee;       // GoveeBackend
  FamilyOpen dualsense;   // DualSenseBackend
  // Whether the Corsair iCUE software runs (icue::is_running); empty
  // counts as running, so the Lighting Node Core is left alone.
  std::function<bool()> icue_running;
};

// The families of the application: the real devices and SDKs.
const Families& system_families();

// Opens `kind` through `families` (see above); blocks as long as the open
// takes. The delivered kind is always `kind`.
std::optional<OpenedBackend> open_backend(LightingSource kind, const Families& families);
// The same with the application's families.
std::optional<OpenedBackend> open_backend(LightingSource kind);

// The factory setup hands the lighting manager: `open_backend` on the
// application's families. A Govee backend binds the LAN port its successor
// needs, so its shutdown finishes before the next Govee open.
BackendFactory backend_factory();

// The aura kind's backend: the graphics-card backend first and the
// motherboard's second, each only when present. Frames and the shutdown go
// to each in that order; `needs_reopen` and `problem` keep the defaults.
class AuraBackend final : public LightingBackend {
 public:
  explicit AuraBackend(std::vector<std::unique_ptr<LightingBackend>> parts);
  void apply(const LightingFrame& frame) override;
  void shutdown() && override;

  // The contained backends, in order.
  const std::vector<std::unique_ptr<LightingBackend>>& parts() const { return parts_; }

 private:
  std::vector<std::unique_ptr<LightingBackend>> parts_;
};

}  // namespace qm::lighting
