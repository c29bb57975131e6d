/*
 * Sends frames to Govee lights along two paths, LAN datagrams from a socket and a cloud worker,
 * either of which may be missing. open_backend picks the lights by the stored selection and
 * switches the LAN ones on; apply then feeds both paths, and shutdown restores the LAN lights
 * while the worker stops.
 */
#include "lighting/govee_backend.hpp"

#include <thread>

#include "lighting/devices.hpp"

namespace qm::lighting::govee {

// A null worker or an empty socket means that path is not in use; apply and shutdown test for
// both.
GoveeBackend::GoveeBackend(std::unique_ptr<govee_cloud::CloudWorker> cloud_worker, std::vector<std::string> cloud_ids,
                           std::vector<GoveeLanDevice> lan_lights, std::optional<LanSocket> socket)
    : cloud_worker_(std::move(cloud_worker)),
      cloud_ids_(std::move(cloud_ids)),
      lan_lights_(std::move(lan_lights)),
      socket_(std::move(socket)) {}

GoveeBackend::~GoveeBackend() = default;  // the worker's own destructor closes its channel and joins

void GoveeBackend::apply(const LightingFrame& frame) {
  if (socket_) {
    // Lights mostly share a colour: its datagram is written once.
    std::optional<Rgb> written;
    std::string datagram;
    for (const auto& light : lan_lights_) {
      const Rgb c = color_for_target(frame, light.device, 0);
      // `written` starts empty and so differs from any colour, which makes the first light build
      // the datagram. Red, red, blue builds two for three sends.
      if (written != c) {
        datagram = message("colorwc", Json{{"color", Json{{"r", c.r}, {"g", c.g}, {"b", c.b}}}, {"colorTemInKelvin", 0}});
        written = c;
      }
      socket_->send_to(light.address, socket_->config().command_port, datagram);
    }
  }
  if (cloud_worker_) {
    std::vector<govee_cloud::DeviceColor> colors;
    colors.reserve(cloud_ids_.size());
    for (const auto& id : cloud_ids_) colors.push_back({id, color_for_target(frame, id, 0)});
    cloud_worker_->send_colors(std::move(colors));
  }
}

void GoveeBackend::shutdown() && {
  // stop_cloud_worker: the worker's channel and thread belong to this thread alone.
  std::thread cloud([worker = std::move(cloud_worker_), ids = std::move(cloud_ids_)]() mutable {
    if (worker) worker->stop();
    worker.reset();
    ids.clear();
  });
  // Runs while the other thread stops the worker, so the two waits overlap.
  if (socket_) {
    const ExchangeLock lock = lock_exchanges();
    restore_lights(*socket_, lock, lan_lights_);
  }
  socket_.reset();
  // Joined last: destroying a joinable std::thread would end the process.
  cloud.join();
}

std::unique_ptr<LightingBackend> open_backend() {
  GoveeSelection selection;
  {
    // Copied so that the selection lock is not held during the network work below.
    auto cell = lock_govee_selection();
    if (!cell) return nullptr;
    selection = **cell;
  }

  std::optional<LanSocket> socket;
  std::vector<GoveeLanDevice> lan;
  {
    // One lock covers opening and scanning, so no other exchange takes the replies.
    const ExchangeLock lock = lock_exchanges();
    socket = open_socket();
    if (socket) lan = lan_lights(*socket, lock, scan(*socket, lock), selection);
  }
  std::vector<std::string> lan_ids;
  lan_ids.reserve(lan.size());
  for (const auto& light : lan) lan_ids.push_back(light.device);

  std::optional<govee_cloud::CloudPart> cloud;
  if (selection) {
    if (auto key = govee_cloud::api_key()) cloud = govee_cloud::open_cloud_part(*key, *selection, lan_ids);
  }

  if (socket)
    for (const auto& light : lan) send_command(*socket, light.address, "turn", Json{{"value", 1}});

  // One path is enough; with neither, the socket closes on return.
  if (lan.empty() && !cloud) return nullptr;
  std::unique_ptr<govee_cloud::CloudWorker> worker;
  std::vector<std::string> cloud_ids;
  if (cloud) {
    worker = std::move(cloud->worker);
    cloud_ids = std::move(cloud->device_ids);
  }
  return std::make_unique<GoveeBackend>(std::move(worker), std::move(cloud_ids), std::move(lan), std::move(socket));
}

}  // namespace qm::lighting::govee
