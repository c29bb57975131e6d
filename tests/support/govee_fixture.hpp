#pragma once
// A test with its own Govee ports and fake lights on 127.0.0.X: the LAN
// configuration points the protocol at the test's ports and keeps the
// scan on loopback (127.0.0.1 picks the interface), with the waits
// shortened; the lights and the configuration go with the test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/endpoints.hpp"
#include "key_store/key_store.hpp"
#include "lighting/govee.hpp"
#include "platform/secret_service.hpp"
#include "support/fake_govee.hpp"

namespace qm::test {

class GoveeLanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ports = GoveePorts::free_ports();
    config.reply_port = ports.reply;
    config.scan_port = ports.scan;
    config.command_port = ports.command;
    config.route_probe = lighting::govee::Ipv4::of(127, 0, 0, 1);
    config.scan_wait = std::chrono::milliseconds(400);
    config.status_wait = std::chrono::milliseconds(300);
    lighting::govee::set_lan_config(config);
  }
  void TearDown() override {
    lights.clear();
    lighting::govee::set_lan_config({});
  }

  // A light on 127.0.0.<host> answering with `status`.
  FakeGoveeLight& add_light(int host, std::string device, Json status = FakeGoveeLight::typical_status(),
                            const std::function<void(FakeGoveeLight::Options&)>& tweak = {}) {
    FakeGoveeLight::Options o;
    o.address = "127.0.0." + std::to_string(host);
    o.device = std::move(device);
    o.status = std::move(status);
    if (tweak) tweak(o);
    lights.push_back(std::make_unique<FakeGoveeLight>(std::move(o), ports));
    return *lights.back();
  }

  GoveePorts ports;
  lighting::govee::LanConfig config;
  std::vector<std::unique_ptr<FakeGoveeLight>> lights;
};

// For the life of a test: the endpoint `govee_cloud` on a fake cloud and
// the key store in memory.
struct GoveeCloudScope {
  explicit GoveeCloudScope(const FakeGoveeCloud& cloud) {
    endpoints::Endpoints e;
    e.govee_cloud = cloud.base_url();
    endpoints::set(e);
    key_store::set_backend_for_tests(secrets);
  }
  ~GoveeCloudScope() {
    key_store::set_backend_for_tests(nullptr);
    endpoints::reset();
  }
  GoveeCloudScope(const GoveeCloudScope&) = delete;
  GoveeCloudScope& operator=(const GoveeCloudScope&) = delete;

  // The stored "govee-api-key", read past the key store.
  std::optional<std::string> stored_key() const {
    auto items = secrets->items(key_store::SERVICE, key_store::GOVEE_API_KEY);
    if (items.empty()) return std::nullopt;
    return std::string(items.back().secret.view());
  }

  std::shared_ptr<platform::MemorySecretBackend> secrets = std::make_shared<platform::MemorySecretBackend>();
};

}  // namespace qm::test
