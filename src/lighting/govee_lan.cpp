/*
 * Finds lights on the local network over UDP, reads their state, sends them commands and puts a
 * saved state back. open_socket binds one socket with a copy of the shared configuration, and
 * requests go out through it while collect_replies gathers the answers. An exchange runs under the
 * ExchangeLock, so that two exchanges in this process do not take each other's replies. scan
 * yields the lights that answered, lan_lights adds a status to each, and restore_lights sends that
 * status back until it reads the same or the passes run out.
 */
#include "lighting/govee.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "core/unique_fd.hpp"
#include "lighting/govee_json.hpp"

namespace qm::lighting::govee {

namespace {

// The mutex and the configuration are function-local statics, so they exist on first use, even
// during the static initialisation of another file.
std::mutex& config_mutex() {
  static std::mutex m;
  return m;
}
LanConfig& config_cell() {
  static LanConfig c;
  return c;
}

sockaddr_in socket_address(Ipv4 address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address.value);
  return a;
}

in_addr in_address(Ipv4 address) {
  in_addr a{};
  a.s_addr = htonl(address.value);
  return a;
}

using Fd = UniqueFd;

// The local address of the interface that reaches the route probe.
std::optional<Ipv4> learn_local_address(Ipv4 probe) {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  sockaddr_in any = socket_address(Ipv4{}, 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  // Connecting a UDP socket sends nothing: it only picks the route.
  sockaddr_in to = socket_address(probe, 53);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  // After the connect, the socket reports the source address the kernel chose for the route
  // instead of the wildcard it was bound to.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
  if (local.ss_family != AF_INET) return std::nullopt;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
  return Ipv4{ntohl(in->sin_addr.s_addr)};
}

// The reply of one datagram, when it answers `cmd`.
std::optional<Json> reply_data(std::string_view datagram, std::string_view cmd) {
  // Anything that fails to parse, or answers another command, gives nullopt, which makes
  // collect_replies go on listening.
  auto value = parse_json(datagram, JsonBounds{MAX_JSON_DEPTH, RECEIVE_BUFFER});
  if (!value || !value->is_object()) return std::nullopt;
  auto msg = value->find("msg");
  if (msg == value->end() || !msg->is_object()) return std::nullopt;
  auto c = msg->find("cmd");
  if (c == msg->end() || !c->is_string() || c->get_ref<const std::string&>() != cmd) return std::nullopt;
  auto data = msg->find("data");
  // A matching answer without data is still an answer: JSON null keeps it apart from the nullopt
  // of a datagram to be skipped.
  if (data == msg->end()) return Json(nullptr);
  return std::move(*data);
}

// The result refers into the object or to a static null, so the object must outlive its use.
const Json& member_or_null(const Json& object, const char* name) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(name);
  return it == object.end() ? null_value : *it;
}

Json scan_data() { return Json{{"account_topic", "reserve"}}; }

}  // namespace

// Accepts exactly four decimal parts of one to three digits, each at most 255. Leading zeros are
// allowed and stay decimal: "010" is 10.
std::optional<Ipv4> Ipv4::parse(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    std::uint32_t part = 0;
    // Reading stops after four digits, so part cannot overflow; a fourth digit is taken only so
    // that the check below can refuse it.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return std::nullopt;
    value = value << 8 | part;
    if (++parts == 4) break;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
  // Text left after the fourth part, as in "1.2.3.4.5", makes the whole address invalid.
  if (i != text.size()) return std::nullopt;
  return Ipv4{value};
}

std::string Ipv4::text() const {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out.push_back('.');
    out += std::to_string((value >> shift) & 0xFF);
  }
  return out;
}

LanConfig lan_config() {
  std::lock_guard l(config_mutex());
  return config_cell();
}

// A socket that is already open keeps the configuration it was opened with; a change counts from
// the next open_socket.
void set_lan_config(LanConfig config) {
  std::lock_guard l(config_mutex());
  config_cell() = config;
}

// One mutex serves the whole process. The functions that wait for replies ask for the returned
// lock as a parameter, which reminds the caller to hold it across sending and receiving.
ExchangeLock lock_exchanges() {
  static std::mutex exchanges;
  return ExchangeLock(std::unique_lock<std::mutex>(exchanges));
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
LanSocket::LanSocket(LanSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), local_(other.local_), config_(other.config_) {}

LanSocket& LanSocket::operator=(LanSocket&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten without this close; the self-assignment
    // test keeps the object from closing the one it goes on using.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    local_ = other.local_;
    config_ = other.config_;
  }
  return *this;
}

LanSocket::~LanSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Best effort: the call does not block and its result is dropped, so a datagram that was not sent
// shows only as a missing reply.
void LanSocket::send_to(Ipv4 address, std::uint16_t port, std::string_view datagram) const {
  const sockaddr_in to = socket_address(address, port);
  (void)::sendto(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::optional<LanSocket> open_socket() {
  const LanConfig config = lan_config();
  const auto local = learn_local_address(config.route_probe);
  if (!local) return std::nullopt;
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  const int on = 1;
  // Has to come before bind to affect it.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::nullopt;
  const sockaddr_in bind_to = socket_address(Ipv4{}, config.reply_port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&bind_to), sizeof bind_to) != 0) return std::nullopt;
  // Sending and joining are both tied to the learned interface; otherwise the kernel would pick
  // one, which on a host with several networks may be a different one.
  const in_addr interface = in_address(*local);
  if (::setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) != 0) return std::nullopt;
  ip_mreq join{};
  join.imr_multiaddr = in_address(config.group);
  join.imr_interface = interface;
  if (::setsockopt(fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return std::nullopt;
  // Until here each early return closes the socket through Fd; release passes the descriptor to
  // LanSocket, which closes it from now on.
  return LanSocket(fd.release(), *local, config);
}

// Wraps a command in its envelope: "turn" with a value of 1 becomes
// {"msg":{"cmd":"turn","data":{"value":1}}}.
std::string message(std::string_view cmd, const Json& data) {
  Json msg = Json::object();
  msg["cmd"] = std::string(cmd);
  msg["data"] = data;
  Json whole = Json::object();
  whole["msg"] = std::move(msg);
  return write_sorted(whole);
}

void send_command(const LanSocket& socket, Ipv4 address, std::string_view cmd, const Json& data) {
  socket.send_to(address, socket.config().command_port, message(cmd, data));
}

// Hands matching replies to on_reply until the wait is over, the callback returns false, stop_at
// has answered or the socket fails. Replies from senders other than stop_at reach the callback
// too, so it must check the sender if that matters.
void collect_replies(const LanSocket& socket, const ExchangeLock&, std::chrono::nanoseconds wait,
                     std::string_view cmd, std::optional<Ipv4> stop_at,
                     const std::function<bool(Reply&&)>& on_reply) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so unrelated datagrams cannot prolong the wait.
  const auto deadline = Clock::now() + wait;
  char buffer[RECEIVE_BUFFER];
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    // A partial millisecond counts as a whole one.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{socket.fd(), POLLIN, 0};
    // Rounded down, a remainder of 0.4 ms would poll with 0 and end the wait early. The upper
    // limit keeps a very long wait within the int that poll takes.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(remaining, std::numeric_limits<int>::max())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;  // the time-out, or an error
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    // MSG_TRUNC returns the full length of the datagram even when the buffer is shorter, which is
    // what the size check below relies on. MSG_DONTWAIT keeps the call from blocking past the
    // deadline if poll reported a datagram that is gone by now.
    const ssize_t n = ::recvfrom(socket.fd(), buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    if (static_cast<std::size_t>(n) > sizeof buffer) continue;  // cut off: not a message of ours
    if (from.ss_family != AF_INET) continue;
    const Ipv4 sender{ntohl(reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr)};
    auto data = reply_data(std::string_view(buffer, static_cast<std::size_t>(n)), cmd);
    if (!data) continue;
    // The callback runs before the stop_at test, so the awaited reply is delivered before the loop
    // ends.
    if (!on_reply(Reply{sender, std::move(*data)})) return;
    if (stop_at && sender == *stop_at) return;
  }
}

// Asks the multicast group first and addresses hosts one by one only if no usable reply came. With
// no light present it therefore takes two full scan waits.
ScanResult scan(const LanSocket& socket, const ExchangeLock& lock) {
  const LanConfig& config = socket.config();
  const std::string datagram = message("scan", scan_data());
  ScanResult found;
  std::vector<Ipv4> senders;
  // Returns true to go on listening, also for a reply it drops, and false once the result is full.
  auto enter = [&](Reply&& reply) {
    std::string device = json::field_as_string(reply.data, "device");
    if (device.size() > MAX_DEVICE_ID) return true;
    const auto ip = Ipv4::parse(json::field_as_string(reply.data, "ip"));
    // The address a light states must be the one its reply came from. This also means that each
    // stored entry has an "ip" that parses.
    if (!ip || *ip != reply.sender) return true;
    // The first reply wins: a sender or a device id that is already entered is not replaced by a
    // later one.
    if (std::find(senders.begin(), senders.end(), reply.sender) != senders.end()) return true;
    if (found.contains(device)) return true;
    senders.push_back(reply.sender);
    found.emplace(std::move(device), std::move(reply.data));
    return found.size() < MAX_SCAN_LIGHTS;
  };

  socket.send_to(config.group, config.scan_port, datagram);
  collect_replies(socket, lock, config.scan_wait, "scan", std::nullopt, enter);
  if (!found.empty()) return found;

  const std::uint32_t net = socket.local().value & 0xFFFFFF00u;
  for (std::uint32_t host = 1; host <= 254; ++host) socket.send_to(Ipv4{net | host}, config.scan_port, datagram);
  collect_replies(socket, lock, config.scan_wait, "scan", std::nullopt, enter);
  return found;
}

// Returns nullopt when the light did not answer in time, and JSON null when it answered without
// data.
std::optional<Json> device_status(const LanSocket& socket, const ExchangeLock& lock, Ipv4 address) {
  send_command(socket, address, "devStatus", Json::object());
  std::optional<Json> status;
  collect_replies(socket, lock, socket.config().status_wait, "devStatus", address, [&](Reply&& reply) {
    // A late answer of another light may arrive in this wait; it is passed over and the wait goes
    // on.
    if (reply.sender != address) return true;
    status = std::move(reply.data);
    return false;
  });
  return status;
}

std::vector<GoveeLanDevice> lan_lights(const LanSocket& socket, const ExchangeLock& lock, const ScanResult& found,
                                       const std::optional<std::vector<std::string>>& selection) {
  std::vector<GoveeLanDevice> lights;
  for (const auto& [id, data] : found) {
    std::string device = json::field_as_string(data, "device");
    // No selection admits each light found, while an empty selection admits none.
    if (selection && std::find(selection->begin(), selection->end(), device) == selection->end()) continue;
    const auto address = Ipv4::parse(json::field_as_string(data, "ip"));
    if (!address) continue;
    auto status = device_status(socket, lock, *address);
    // Without a status there would be nothing to restore later, so a silent light is left out.
    // Lights are asked in turn, and each silent one costs a full status wait.
    if (!status) continue;
    lights.push_back(GoveeLanDevice{std::move(device), *address, std::move(*status)});
  }
  return lights;
}

bool state_differs(const LanSocket& socket, const ExchangeLock& lock, const GoveeLanDevice& light) {
  const auto now = device_status(socket, lock, light.address);
  // Silence counts as a difference, so that restore_lights tries the light again.
  if (!now) return true;
  for (const char* name : {"onOff", "color", "brightness"})
    if (!same_json(member_or_null(*now, name), member_or_null(light.status, name))) return true;
  return false;
}

// Commands are not acknowledged, so each pass sends the saved state and then reads it back. Only
// lights that still differ get another pass, three at most; the function blocks through the pauses
// and status waits.
void restore_lights(const LanSocket& socket, const ExchangeLock& lock, std::span<const GoveeLanDevice> lights) {
  const auto pause = socket.config().restore_pause;
  // Points into the caller's span, which must stay in place until the function returns.
  std::vector<const GoveeLanDevice*> pending;
  for (const auto& light : lights) pending.push_back(&light);
  for (int pass = 0; pass < 3 && !pending.empty(); ++pass) {
    for (const auto* light : pending) {
      const Json& saved = light->status;
      send_command(socket, light->address, "colorwc",
                   Json{{"color", member_or_null(saved, "color")},
                        {"colorTemInKelvin", member_or_null(saved, "colorTemInKelvin")}});
      std::this_thread::sleep_for(pause);
      send_command(socket, light->address, "brightness", Json{{"value", member_or_null(saved, "brightness")}});
      std::this_thread::sleep_for(pause);
      // The power state goes last, so the saved on or off has the final word over the commands
      // before it.
      send_command(socket, light->address, "turn", Json{{"value", member_or_null(saved, "onOff")}});
      std::this_thread::sleep_for(pause);
    }
    std::this_thread::sleep_for(pause);
    std::erase_if(pending, [&](const GoveeLanDevice* light) { return !state_differs(socket, lock, *light); });
  }
}

}  // namespace qm::lighting::govee
