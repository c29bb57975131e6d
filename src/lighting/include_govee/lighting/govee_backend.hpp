#pragma once
// The one backend of the source "govee": the selected lights that answer
// on the LAN, driven by one datagram each per frame, and the selected
// lights only the cloud knows, handed to the cloud worker. Its shutdown
// puts every light back as it was when the backend opened.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lighting/backend.hpp"
#include "lighting/govee.hpp"
#include "lighting/govee_cloud.hpp"

namespace qm::lighting::govee {

class GoveeBackend final : public LightingBackend {
 public:
  GoveeBackend(std::unique_ptr<govee_cloud::CloudWorker> cloud_worker, std::vector<std::string> cloud_ids,
               std::vector<GoveeLanDevice> lan_lights, std::optional<LanSocket> socket);
  // A backend dropped without its shutdown still ends the cloud worker
  // (it restores the cloud lights) and joins it.
  ~GoveeBackend() override;

  // One "colorwc" to each LAN light (never waiting), and the cloud lights'
  // colours to the worker.
  void apply(const LightingFrame& frame) override;
  // The cloud worker is stopped (and restores) on a second thread while
  // this one restores the LAN lights under the exchange lock; then the
  // socket is closed and the second thread joined.
  void shutdown() && override;

  const std::vector<GoveeLanDevice>& lan_lights() const { return lan_lights_; }
  const std::vector<std::string>& cloud_ids() const { return cloud_ids_; }
  bool has_cloud_worker() const { return cloud_worker_ != nullptr; }

 private:
  std::unique_ptr<govee_cloud::CloudWorker> cloud_worker_;
  std::vector<std::string> cloud_ids_;
  std::vector<GoveeLanDevice> lan_lights_;
  std::optional<LanSocket> socket_;
};

// The Govee family's open (the factory's govee step): the selection, the
// LAN socket, the scan and the status reads under the exchange lock, the
// cloud part when a selection exists and a key is stored, "turn" on to
// each LAN light; none when there is neither a LAN light nor a cloud
// worker (or the selection's lock is poisoned).
std::unique_ptr<LightingBackend> open_backend();

}  // namespace qm::lighting::govee
