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

#include "lighting/govee.hpp"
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

}  // namespace qm::test
