/*
 * Simulates UDP lights and an HTTP cloud for tests. A light binds its sockets in the constructor
 * and then starts a thread that polls them; each datagram is parsed, may change the status, is
 * recorded under a mutex, and is then answered from the light's own address. Test code reads the
 * same record and status through locking accessors, and a condition variable wakes those waiting
 * for a command. The cloud side registers three routes whose handlers check the key and then read
 * or change the light list under its own mutex, while the history of requests comes from the HTTP
 * server's record.
 */
#include "support/fake_govee.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qm::test {

namespace {

// Takes dotted IPv4 text only; a host name or a malformed address throws, since inet_pton does no
// lookup.
sockaddr_in address_of(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::runtime_error("bad address " + ip);
  return a;
}

// Returns a descriptor the caller must close. Port 0 lets the kernel choose a free port, which
// free_ports relies on. The time stamp option makes the kernel attach a receive time to each
// datagram, which handle reads back from the control data.
int bound_socket(const std::string& ip, std::uint16_t port, bool reuse) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  // Several lights may bind the same group address and scan port; without this option the second
  // bind would fail.
  if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  const sockaddr_in a = address_of(ip, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("bind " + ip + ":" + std::to_string(port) + " failed");
  }
  return fd;
}

// Builds the envelope that handle also expects on input, for example
// {"msg":{"cmd":"scan","data":{...}}}.
std::string message_text(std::string_view cmd, const Json& data) {
  Json msg = Json::object();
  msg["cmd"] = std::string(cmd);
  msg["data"] = data;
  return dump_json(Json{{"msg", msg}});
}

// The group socket binds to this multicast address itself, so it takes in datagrams sent to the
// group and not those sent to a light's own address. That is how to_group can be told from the
// socket alone.
const std::string GROUP = "239.255.255.250";

}  // namespace

// Binds on all local addresses without address reuse, so a chosen port is free for whichever
// loopback address a light uses later.
GoveePorts GoveePorts::free_ports() {
  GoveePorts p;
  std::uint16_t* out[] = {&p.reply, &p.scan, &p.command};
  int fds[3];
  for (int i = 0; i < 3; ++i) {
    fds[i] = bound_socket("0.0.0.0", 0, false);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &len);
    *out[i] = ntohs(a.sin_port);
  }
  // Closed only after all three ports are known: were each socket closed within the loop, the
  // kernel could hand out the same port twice.
  for (int fd : fds) ::close(fd);
  return p;
}

Json FakeGoveeLight::typical_status(int r, int g, int b) {
  return Json{{"onOff", 1}, {"brightness", 80}, {"color", Json{{"r", r}, {"g", g}, {"b", b}}}, {"colorTemInKelvin", 0}};
}

// The status is copied from options_, not from the parameter, which has already been moved from;
// this needs options_ to stay declared before status_. Throws if a socket, the group join or the
// pipe fails.
FakeGoveeLight::FakeGoveeLight(Options options, GoveePorts ports)
    : options_(std::move(options)), ports_(ports), status_(options_.status) {
  if (options_.joins_group) {
    group_fd_ = bound_socket(GROUP, ports_.scan, true);
    ip_mreq join{};
    inet_pton(AF_INET, GROUP.c_str(), &join.imr_multiaddr);
    inet_pton(AF_INET, options_.interface.c_str(), &join.imr_interface);
    if (::setsockopt(group_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
      throw std::runtime_error("group join failed");
  }
  // Bound to the unicast address on the same port as the group socket, so a scan sent straight to
  // the light arrives here and is recorded with to_group false.
  scan_fd_ = bound_socket(options_.address, ports_.scan, true);
  command_fd_ = bound_socket(options_.address, ports_.command, true);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Started last, when every descriptor the thread polls is set. Datagrams sent right after
  // construction wait in the bound sockets until the thread reads them.
  thread_ = std::thread([this] { run(); });
}

// The byte in the pipe ends the endless poll. Descriptors are closed after the join because the
// thread may still be using them; a scan delay in progress is waited out first.
FakeGoveeLight::~FakeGoveeLight() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  for (int fd : {group_fd_, scan_fd_, command_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void FakeGoveeLight::run() {
  while (true) {
    // The group entry comes last so that a light outside the group can poll just the first three.
    pollfd fds[4] = {{wake_[0], POLLIN, 0}, {scan_fd_, POLLIN, 0}, {command_fd_, POLLIN, 0}, {group_fd_, POLLIN, 0}};
    const int n = ::poll(fds, group_fd_ >= 0 ? 4 : 3, -1);
    // A failed poll, such as one interrupted by a signal, is simply tried again.
    if (n < 0) continue;
    // Checked before the sockets, so datagrams still queued at shutdown are neither recorded nor
    // answered.
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) handle(scan_fd_, false, ports_.scan);
    if (fds[2].revents & POLLIN) handle(command_fd_, false, ports_.command);
    if (group_fd_ >= 0 && (fds[3].revents & POLLIN)) handle(group_fd_, true, ports_.scan);
  }
}

// Reads one datagram, records it, then answers it if it is a scan or a status query on the
// matching port. Runs on the light's thread.
void FakeGoveeLight::handle(int fd, bool to_group, std::uint16_t port) {
  // Larger than any IPv4 UDP payload, so the recorded text is not cut short.
  char buffer[65536];
  sockaddr_in from{};
  iovec iov{buffer, sizeof buffer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr mh{};
  mh.msg_name = &from;
  mh.msg_namelen = sizeof from;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  mh.msg_control = control;
  mh.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &mh, 0);
  if (n < 0) return;
  GoveeDatagram d;
  // Fallback for when the control data carries no kernel time stamp.
  d.time = std::chrono::system_clock::now();
  for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      d.time = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
    }
  }
  d.to_group = to_group;
  d.port = port;
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  d.from = ip;
  d.text.assign(buffer, static_cast<std::size_t>(n));
  // Text that is not a message is still recorded, with an empty cmd, so tests can see malformed
  // datagrams too.
  if (auto j = parse_json(d.text); j && j->is_object() && j->contains("msg") && (*j)["msg"].is_object()) {
    const Json& msg = (*j)["msg"];
    if (msg.contains("cmd") && msg["cmd"].is_string()) d.cmd = msg["cmd"].get<std::string>();
    if (msg.contains("data")) d.data = msg["data"];
  }
  // Copies for use after the lock is released, because d is moved into the record below.
  std::string cmd = d.cmd;
  Json data = d.data;
  Json status;
  Status mode;
  {
    std::lock_guard l(mutex_);
    mode = options_.mode;
    // The object check matters because the keyed lookups below need an object. A command sent to
    // the scan port is recorded but changes nothing.
    if (port == ports_.command && mode == Status::Follows && data.is_object()) {
      if (cmd == "colorwc") {
        // Both fields are replaced together; one missing from the command becomes null rather than
        // keeping its old value.
        status_["color"] = data.value("color", Json());
        status_["colorTemInKelvin"] = data.value("colorTemInKelvin", Json());
      } else if (cmd == "brightness") {
        status_["brightness"] = data.value("value", Json());
      } else if (cmd == "turn") {
        status_["onOff"] = data.value("value", Json());
      }
    }
    status = status_;
    // Recorded before any answer is sent, so a client that has its reply can already find its
    // request in received().
    received_.push_back(std::move(d));
  }
  cv_.notify_all();

  if (cmd == "scan" && port == ports_.scan && options_.answers_scan) {
    // Sleeps without holding the mutex, so accessors keep working. Other datagrams queue meanwhile
    // and keep their kernel receive times.
    if (options_.scan_delay.count() > 0) std::this_thread::sleep_for(options_.scan_delay);
    for (const auto& raw : options_.raw_scan_replies) {
      const sockaddr_in to = address_of(ip, ports_.reply);
      ::sendto(command_fd_, raw.data(), raw.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // An empty list is different from an unset one: empty sends no replies here, unset sends the
    // default reply.
    if (options_.scan_replies) {
      for (const auto& r : *options_.scan_replies) reply(ip, "scan", r);
    } else {
      reply(ip, "scan", Json{{"device", options_.device}, {"ip", options_.address}, {"sku", options_.sku}});
    }
  } else if (cmd == "devStatus" && port == ports_.command && mode != Status::Silent) {
    reply(ip, "devStatus", status);
  }
}

// Goes to the configured reply port at the asker's address, whatever port the question was sent
// from.
void FakeGoveeLight::reply(const std::string& to, std::string_view cmd, const Json& data) {
  const std::string text = message_text(cmd, data);
  const sockaddr_in a = address_of(to, ports_.reply);
  // From the light's own address (its command socket).
  ::sendto(command_fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

Json FakeGoveeLight::status() const {
  std::lock_guard l(mutex_);
  return status_;
}

void FakeGoveeLight::set_status(Json status) {
  std::lock_guard l(mutex_);
  status_ = std::move(status);
}

// Takes the lock because handle reads the mode under it; a change applies from the next datagram
// processed.
void FakeGoveeLight::set_mode(Status mode) {
  std::lock_guard l(mutex_);
  options_.mode = mode;
}

std::vector<GoveeDatagram> FakeGoveeLight::received() const {
  std::lock_guard l(mutex_);
  return received_;
}

std::vector<GoveeDatagram> FakeGoveeLight::received(std::string_view cmd) const {
  std::lock_guard l(mutex_);
  std::vector<GoveeDatagram> out;
  for (const auto& d : received_)
    if (d.cmd == cmd) out.push_back(d);
  return out;
}

// Locks through received(), so it must not be called with mutex_ held.
std::size_t FakeGoveeLight::count(std::string_view cmd) const { return received(cmd).size(); }

// Counts what is in the record now, including datagrams from before the call but not those removed
// by clear(). With two "turn" and one "scan" recorded, waiting for 2 "turn" returns true at once.
// The predicate counts by itself because the lock is already held.
bool FakeGoveeLight::wait_for(std::string_view cmd, std::size_t n) const {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, std::chrono::seconds(5), [&] {
    std::size_t k = 0;
    for (const auto& d : received_) k += d.cmd == cmd;
    return k >= n;
  });
}

// Empties the record but leaves the light's status as it is.
void FakeGoveeLight::clear() {
  std::lock_guard l(mutex_);
  received_.clear();
}

// ---------------------------------------------------------------------------
// The cloud

FakeGoveeCloud::FakeGoveeCloud(std::string key) : key_(std::move(key)) {
  // The handlers capture this and use the lists and mutex. server_ is declared last in the class
  // and so is destroyed before them; keep that order.
  server_.route("GET", "/router/api/v1/user/devices", [this](const RecordedRequest& r) { return devices_reply(r); });
  server_.route("POST", "/router/api/v1/device/control", [this](const RecordedRequest& r) { return control_reply(r); });
  server_.route("POST", "/router/api/v1/device/state", [this](const RecordedRequest& r) { return state_reply(r); });
}

bool FakeGoveeCloud::key_ok(const RecordedRequest& r) const { return r.header("govee-api-key") == key_; }

void FakeGoveeCloud::add_light(Light light) {
  std::lock_guard l(mutex_);
  lights_.push_back(std::move(light));
}

void FakeGoveeCloud::add_item(Json item) {
  std::lock_guard l(mutex_);
  items_.push_back(std::move(item));
}

// An unknown device gives a default Light, with an empty device but on and at brightness 70, so
// check device before trusting the rest.
FakeGoveeCloud::Light FakeGoveeCloud::light(const std::string& device) const {
  std::lock_guard l(mutex_);
  for (const auto& x : lights_)
    if (x.device == device) return x;
  return {};
}

// Counts control requests: with n = 2 the next two controls for the device get a success reply but
// change nothing, and the third applies. A new call replaces the remaining count.
void FakeGoveeCloud::ignore_controls(const std::string& device, int n) {
  std::lock_guard l(mutex_);
  ignored_[device] = n;
}

Reply FakeGoveeCloud::devices_reply(const RecordedRequest& r) {
  if (!key_ok(r)) return Reply::json(R"({"code":401,"message":"Invalid API Key"})", 401);
  std::lock_guard l(mutex_);
  Json data = Json::array();
  for (const auto& x : lights_) {
    Json caps = Json::array({Json{{"type", "devices.capabilities.on_off"}, {"instance", "powerSwitch"}},
                             Json{{"type", "devices.capabilities.color_setting"}, {"instance", "colorRgb"}}});
    data.push_back(Json{{"sku", x.sku}, {"device", x.device}, {"deviceName", x.name}, {"capabilities", caps}});
  }
  for (const auto& item : items_) data.push_back(item);
  return Reply::json(dump_json(Json{{"code", 200}, {"message", "success"}, {"data", data}}));
}

// Any body that parses gets a success reply, even when the device is unknown, is ignoring controls
// or does not follow them. A caller learns the real outcome by reading the state.
Reply FakeGoveeCloud::control_reply(const RecordedRequest& r) {
  if (!key_ok(r)) return Reply::json(R"({"code":401})", 401);
  auto body = parse_json(r.body);
  if (!body) return Reply::json(R"({"code":400})", 400);
  const Json payload = body->value("payload", Json::object());
  const std::string device = payload.value("device", "");
  const Json cap = payload.value("capability", Json::object());
  const std::string instance = cap.value("instance", "");
  // A missing, negative or non-integer value becomes 0, which for powerSwitch means off.
  const std::uint64_t value = cap.contains("value") && cap["value"].is_number_unsigned() ? cap["value"].get<std::uint64_t>() : 0;
  std::lock_guard l(mutex_);
  for (auto& x : lights_) {
    if (x.device != device) continue;
    if (auto it = ignored_.find(device); it != ignored_.end() && it->second > 0) {
      --it->second;
      break;
    }
    if (!x.follows) break;
    if (instance == "powerSwitch") x.on = value == 1;
    if (instance == "brightness") x.brightness = value;
    if (instance == "colorRgb") {
      // Setting a colour clears the colour temperature, while setting a temperature leaves rgb as
      // it was.
      x.rgb = value;
      x.kelvin = 0;
    }
    if (instance == "colorTemperatureK") x.kelvin = value;
  }
  return Reply::json(R"({"code":200,"message":"success"})");
}

Reply FakeGoveeCloud::state_reply(const RecordedRequest& r) {
  if (!key_ok(r)) return Reply::json(R"({"code":401})", 401);
  auto body = parse_json(r.body);
  if (!body) return Reply::json(R"({"code":400})", 400);
  const std::string device = body->value("payload", Json::object()).value("device", "");
  std::lock_guard l(mutex_);
  for (const auto& x : lights_) {
    if (x.device != device) continue;
    Json caps = Json::array();
    // With state_known false the power entry is left out altogether, while brightness and colour
    // are still reported.
    if (x.state_known)
      caps.push_back(Json{{"type", "devices.capabilities.on_off"}, {"instance", "powerSwitch"},
                          {"state", Json{{"value", x.on ? 1 : 0}}}});
    caps.push_back(Json{{"type", "devices.capabilities.range"}, {"instance", "brightness"},
                        {"state", Json{{"value", x.brightness}}}});
    caps.push_back(Json{{"type", "devices.capabilities.color_setting"}, {"instance", "colorRgb"},
                        {"state", Json{{"value", x.rgb}}}});
    caps.push_back(Json{{"type", "devices.capabilities.color_setting"}, {"instance", "colorTemperatureK"},
                        {"state", Json{{"value", x.kelvin}}}});
    return Reply::json(dump_json(
        Json{{"requestId", body->value("requestId", "")}, {"code", 200}, {"payload", Json{{"sku", x.sku}, {"device", x.device}, {"capabilities", caps}}}}));
  }
  return Reply::json(R"({"code":400,"message":"device not found"})", 400);
}

// The path needs its leading slash: "/device/state" is matched exactly against
// "/router/api/v1/device/state".
std::vector<RecordedRequest> FakeGoveeCloud::requests(std::string_view path) const {
  std::vector<RecordedRequest> out;
  const std::string full = "/router/api/v1" + std::string(path);
  for (auto& r : server_.requests())
    if (r.path == full) out.push_back(std::move(r));
  return out;
}

// Rebuilt from the recorded requests, so controls that changed nothing are listed too. Bodies that
// do not parse are skipped, and values are read by the same rule as in control_reply.
std::vector<FakeGoveeCloud::Control> FakeGoveeCloud::controls() const {
  std::vector<Control> out;
  for (const auto& r : requests("/device/control")) {
    auto body = parse_json(r.body);
    if (!body) continue;
    const Json payload = body->value("payload", Json::object());
    const Json cap = payload.value("capability", Json::object());
    out.push_back({payload.value("device", ""), cap.value("instance", ""),
                   cap.contains("value") && cap["value"].is_number_unsigned() ? cap["value"].get<std::uint64_t>() : 0});
  }
  return out;
}

// Polls every 5 ms and counts requests, not parsed bodies, so controls() can hold fewer than n
// entries after this returns true.
bool FakeGoveeCloud::wait_controls(std::size_t n) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (requests("/device/control").size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace qm::test
