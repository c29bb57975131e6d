#pragma once
// The remote server's mDNS advertisement, so that phones find it on the
// local network. `MdnsAdvertiser` registers a service and hands back its
// `Advertisement`; the one the application uses speaks to the system's
// avahi-daemon (which owns mDNS on this machine: a responder of our own
// would fight it for port 5353 and the host name). Tests use a recording
// double.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::remote {

inline constexpr std::string_view MDNS_SERVICE_TYPE = "_quillmarsh._tcp.local.";

// What is advertised: the instance name (the machine name; the advertiser
// escapes what needs it), the host label (the host is "<label>.local."),
// the port, and the TXT properties in order.
struct MdnsService {
  std::string instance;
  std::string host_label;
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;
  bool operator==(const MdnsService&) const = default;
};

// A registered service. It runs on a thread of its own until `shutdown`
// (which withdraws the service and returns at once) or its destruction
// (which also joins the thread).
class Advertisement {
 public:
  virtual ~Advertisement() = default;
  // Withdraws the service and lets the thread end; never waits.
  virtual void shutdown() = 0;
  // True once the thread has nothing left to do (destruction is then quick).
  virtual bool ended() const = 0;
};

// Called at most once, on the advertisement's own thread, when a service
// that was established is lost (a name collision, the daemon gone); the
// text says why. It must not wait for anything.
using OnAdvertisementLost = std::function<void(std::string text)>;

class MdnsAdvertiser {
 public:
  virtual ~MdnsAdvertiser() = default;
  // Registers `service` and waits for its outcome; the advertiser's text on
  // failure, in which case nothing of it is left running.
  virtual std::expected<std::unique_ptr<Advertisement>, std::string> advertise(const MdnsService& service,
                                                                               OnAdvertisementLost on_lost) = 0;
};

// The system's avahi-daemon over D-Bus (libavahi-client, its threaded poll
// being the advertisement's thread). When the host label is the daemon's
// own host name the service names that host; otherwise the machine's
// non-loopback addresses are published under "<label>.local" too, and
// renewed when they change. A registration that is not established within
// `outcome_wait` fails with Avahi's time-out text.
std::shared_ptr<MdnsAdvertiser> avahi_advertiser(std::chrono::milliseconds outcome_wait = std::chrono::seconds(3));

}  // namespace qm::remote
