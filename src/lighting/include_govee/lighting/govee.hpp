#pragma once
// The Govee LAN protocol: one JSON message per UDP datagram,
// {"msg":{"cmd":…,"data":…}}. Lights answer on port 4002 of the asking
// host; discovery goes to the multicast group 239.255.255.250:4001 (or,
// when nobody answers there, to every host of the local /24); commands go
// to a light's own address on port 4003.
//
// Linux hands a unicast datagram to the newest socket bound to a reused
// port, so two sockets waiting for replies on 4002 at the same time steal
// each other's answers. Every exchange that waits for replies therefore
// holds the one process-wide `ExchangeLock`: a backend's open (its scan and
// status reads), its restore, and discovery's scan (from opening its socket
// to closing it). The functions that wait take the lock as a witness.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qm::lighting::govee {

// An IPv4 address, in host byte order.
struct Ipv4 {
  std::uint32_t value = 0;

  static constexpr Ipv4 of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4{static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
                static_cast<std::uint32_t>(c) << 8 | d};
  }
  // Exactly four decimal parts of one to three digits, each at most 255,
  // and nothing else ("192.168.1.20"); none for anything else.
  static std::optional<Ipv4> parse(std::string_view text);
  std::string text() const;
  auto operator<=>(const Ipv4&) const = default;
};

// The ports, addresses and waits of the protocol. The defaults are the
// protocol's; tests move the ports off the fixed numbers and keep
// everything on loopback (127.0.0.1 as `route_probe` makes the loopback
// interface the one the scan uses), and may shorten the waits.
struct LanConfig {
  std::uint16_t reply_port = 4002;   // the LAN socket's own port: replies arrive here
  std::uint16_t scan_port = 4001;    // where scans go (the group, or each host of the /24)
  std::uint16_t command_port = 4003; // where a light takes its commands
  Ipv4 group = Ipv4::of(239, 255, 255, 250);
  // A UDP socket is connected to this address (port 53) to learn the local
  // address of the interface that would reach it; nothing is sent.
  Ipv4 route_probe = Ipv4::of(8, 8, 8, 8);
  std::chrono::milliseconds scan_wait{2000};    // per scan round
  std::chrono::milliseconds status_wait{1500};  // for one "devStatus" reply
  std::chrono::milliseconds restore_pause{150}; // after each restore command
};

// The values in force (a copy) / replaced (tests).
LanConfig lan_config();
void set_lan_config(LanConfig config);

// The one receive buffer: a datagram longer than this is skipped whole.
inline constexpr std::size_t RECEIVE_BUFFER = 2048;
// A scan keeps at most this many lights, one per sender address, and skips
// entries whose device id is longer than MAX_DEVICE_ID bytes.
inline constexpr std::size_t MAX_SCAN_LIGHTS = 64;
inline constexpr std::size_t MAX_DEVICE_ID = 256;

// Held across every exchange that waits for replies (see above).
class ExchangeLock {
 public:
  ExchangeLock(ExchangeLock&&) noexcept = default;
  ExchangeLock& operator=(ExchangeLock&&) noexcept = default;

 private:
  friend ExchangeLock lock_exchanges();
  explicit ExchangeLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};
// Waits until no other exchange runs, then holds the lock.
[[nodiscard]] ExchangeLock lock_exchanges();

// The LAN socket: bound to 0.0.0.0 on the reply port with address reuse,
// multicast going out through, and the group joined on, the local address.
// Move-only; closed when dropped.
class LanSocket {
 public:
  LanSocket(LanSocket&& other) noexcept;
  LanSocket& operator=(LanSocket&& other) noexcept;
  LanSocket(const LanSocket&) = delete;
  LanSocket& operator=(const LanSocket&) = delete;
  ~LanSocket();

  // The address of the interface the scan uses.
  Ipv4 local() const { return local_; }
  // The ports and waits taken when the socket was opened.
  const LanConfig& config() const { return config_; }
  int fd() const { return fd_; }

  // Sends one datagram without waiting: a send that would block, or fails,
  // drops it.
  void send_to(Ipv4 address, std::uint16_t port, std::string_view datagram) const;

 private:
  friend std::optional<LanSocket> open_socket();
  LanSocket(int fd, Ipv4 local, LanConfig config) : fd_(fd), local_(local), config_(config) {}
  int fd_ = -1;
  Ipv4 local_;
  LanConfig config_;
};

// Learns the local address (see LanConfig::route_probe) and opens the LAN
// socket; none when there is no IPv4 route, the port cannot be bound or
// the group cannot be joined.
std::optional<LanSocket> open_socket();

// The datagram {"msg":{"cmd":cmd,"data":data}}, members sorted at every depth.
std::string message(std::string_view cmd, const Json& data);

// Sends `cmd` with `data` to address:command port; errors are ignored.
void send_command(const LanSocket& socket, Ipv4 address, std::string_view cmd, const Json& data);

// One reply: who sent it and its "msg"."data" (null when absent).
struct Reply {
  Ipv4 sender;
  Json data;
};

// Receives for `wait`: every datagram that parses as JSON (within the
// buffer and the JSON bounds) and whose "msg"."cmd" is the text `cmd` goes
// to `on_reply` in arrival order. The wait ends at its deadline, on any
// receive error, after a reply from `stop_at`, or when `on_reply` answers
// false.
void collect_replies(const LanSocket& socket, const ExchangeLock& lock, std::chrono::nanoseconds wait,
                     std::string_view cmd, std::optional<Ipv4> stop_at,
                     const std::function<bool(Reply&&)>& on_reply);

// What a scan found: each light's id mapped to the "data" of its "scan"
// reply, in ascending byte order of the ids.
using ScanResult = std::map<std::string, Json>;

// Sends "scan" to the group and collects replies for the scan wait; when
// nothing was entered, sends it to each host of the local /24 (the local
// address included) and collects again. A reply counts only when its "ip"
// is the dotted address it came from (a forged reply cannot aim our
// datagrams at another host), its "device" is at most MAX_DEVICE_ID bytes,
// its sender has no light yet and its id none (the first reply wins); the
// scan stops at MAX_SCAN_LIGHTS lights.
ScanResult scan(const LanSocket& socket, const ExchangeLock& lock);

// Asks the light for its "devStatus": the "data" of its reply within the
// status wait, or none.
std::optional<Json> device_status(const LanSocket& socket, const ExchangeLock& lock, Ipv4 address);

// A light driven on the LAN.
struct GoveeLanDevice {
  std::string device;
  Ipv4 address;
  // The "data" of its "devStatus" reply when the backend opened: what the
  // restore puts back.
  Json status;
};

// The scan's lights (ascending id order) that are selected (no selection:
// all), whose "ip" reads, and that answer their status.
std::vector<GoveeLanDevice> lan_lights(const LanSocket& socket, const ExchangeLock& lock, const ScanResult& found,
                                       const std::optional<std::vector<std::string>>& selection);

// True when the light does not answer "devStatus", or its "onOff",
// "color" or "brightness" differ from the saved status (a missing member
// counts as null; see same_json).
bool state_differs(const LanSocket& socket, const ExchangeLock& lock, const GoveeLanDevice& light);

// The restore at shutdown: up to three passes over the lights
// still differing, each sending "colorwc", "brightness" and "turn" with the
// saved values (a pause of the restore pause after each), pausing once
// more, then asking every light its state.
void restore_lights(const LanSocket& socket, const ExchangeLock& lock, std::span<const GoveeLanDevice> lights);

}  // namespace qm::lighting::govee
