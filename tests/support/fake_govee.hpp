#pragma once
// Govee lights and the Govee cloud for tests.
//
// FakeGoveeLight: one light on an address of its own (127.0.0.X, or an
// address of a test's network namespace), on a thread of its own. It
// listens for scans on the group and on its own address (the scan port),
// for commands on its own address (the command port), answers "scan" and
// "devStatus" from its own address to the asker's reply port, keeps a
// status that follows "colorwc", "brightness" and "turn" (or stays as it
// is), and records every datagram with the time it arrived.
//
// FakeGoveeCloud: the cloud API on the shared loopback HTTP server, with
// lights whose state follows the controls (or not), scripted replies, and
// every request recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "support/http_server.hpp"

namespace qm::test {

// Three UDP ports the kernel found free (reply, scan, command), for the
// ports of one test.
struct GoveePorts {
  std::uint16_t reply = 0;
  std::uint16_t scan = 0;
  std::uint16_t command = 0;
  static GoveePorts free_ports();
};

struct GoveeDatagram {
  // When the kernel took it in (the socket's receive time stamp), so that
  // the spacing of datagrams is measured without the light thread's delays.
  std::chrono::system_clock::time_point time;
  bool to_group = false;      // arrived through the group (else on the light's own address)
  std::uint16_t port = 0;     // the light's port it arrived on
  std::string from;           // sender address
  std::string text;
  std::string cmd;            // "msg"."cmd" when the text is a message
  Json data;                  // "msg"."data"
};

class FakeGoveeLight {
 public:
  enum class Status {
    Follows,     // the commands change the status
    StaysWrong,  // answers, but the commands change nothing
    Silent,      // never answers "devStatus"
  };
  struct Options {
    std::string address;              // the light's own address, "127.0.0.5"
    std::string device;               // its id
    std::string sku = "H6199";
    Json status;                      // what "devStatus" answers at first
    Status mode = Status::Follows;
    std::string interface = "127.0.0.1";  // where the group is joined
    bool joins_group = true;
    bool answers_scan = true;
    // The "data" of each reply to one scan; default: one {"device","ip","sku"}
    // with the light's own address.
    std::optional<std::vector<Json>> scan_replies;
    // Texts sent as they are before the scan replies (not-JSON, oversized, ...).
    std::vector<std::string> raw_scan_replies;
    // How long the light waits before it answers a scan.
    std::chrono::milliseconds scan_delay{0};
  };

  FakeGoveeLight(Options options, GoveePorts ports);
  ~FakeGoveeLight();
  FakeGoveeLight(const FakeGoveeLight&) = delete;
  FakeGoveeLight& operator=(const FakeGoveeLight&) = delete;

  const std::string& address() const { return options_.address; }
  const std::string& device() const { return options_.device; }
  Json status() const;
  void set_status(Json status);
  void set_mode(Status mode);
  std::vector<GoveeDatagram> received() const;
  // The datagrams of one command, in arrival order.
  std::vector<GoveeDatagram> received(std::string_view cmd) const;
  std::size_t count(std::string_view cmd) const;
  // Waits (real time, up to 5 s) until `n` datagrams of `cmd` arrived.
  bool wait_for(std::string_view cmd, std::size_t n) const;
  void clear();

  // A status typical of a light: on, brightness 80, an RGB colour, no
  // colour temperature.
  static Json typical_status(int r = 10, int g = 20, int b = 30);

 private:
  void run();
  void handle(int fd, bool to_group, std::uint16_t port);
  void reply(const std::string& to, std::string_view cmd, const Json& data);

  Options options_;
  GoveePorts ports_;
  int group_fd_ = -1;
  int scan_fd_ = -1;
  int command_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Json status_;
  std::vector<GoveeDatagram> received_;
  std::thread thread_;
};

class FakeGoveeCloud {
 public:
  struct Light {
    std::string device;
    std::string sku = "H6008";
    std::string name;
    bool on = true;
    std::uint64_t brightness = 70;
    std::uint64_t rgb = 0x102030;
    std::uint64_t kelvin = 0;
    bool follows = true;      // the controls change the state
    bool state_known = true;  // "/device/state" answers a power state
  };

  explicit FakeGoveeCloud(std::string key = "KEY");

  HttpServer& server() { return server_; }
  // What the endpoint `govee_cloud` is set to.
  std::string base_url() const { return server_.base_url(); }

  void add_light(Light light);
  // Items of the device list besides the lights (groups, devices without
  // "colorRgb"), in the order given, after the lights.
  void add_item(Json item);
  Light light(const std::string& device) const;
  // Makes the next `n` state reads of `device` answer what they answer now
  // even when the controls changed it (the first restore attempt fails).
  void ignore_controls(const std::string& device, int n);

  // The requests to a path under "/router/api/v1", in order.
  std::vector<RecordedRequest> requests(std::string_view path) const;
  // The control requests' bodies, as (device, instance, value).
  struct Control {
    std::string device;
    std::string instance;
    std::uint64_t value = 0;
  };
  std::vector<Control> controls() const;
  // Waits (real time, up to 10 s) until `n` control requests arrived.
  bool wait_controls(std::size_t n) const;

 private:
  Reply devices_reply(const RecordedRequest& r);
  Reply control_reply(const RecordedRequest& r);
  Reply state_reply(const RecordedRequest& r);
  bool key_ok(const RecordedRequest& r) const;

  std::string key_;
  mutable std::mutex mutex_;
  std::vector<Light> lights_;
  std::vector<Json> items_;
  std::map<std::string, int> ignored_;
  HttpServer server_;
};

}  // namespace qm::test
