#pragma once
// Roku TVs on the local network: finding them with the External Control
// Protocol (plain HTTP on port 8060) and launching the TV channel on one,
// which then reads the TV routes with the device token it was given.
//
// Requests go straight to the TV's address, never through a proxy, with
// Beast on the I/O pool: a scan is one strand with at most 256 probes in
// flight, no thread of its own. A TV's body is read up to 64 KiB (a longer
// one counts as unreadable) and no redirect is followed.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "core/json.hpp"
#include "remote/net.hpp"

namespace qm::remote::tvs {

inline constexpr std::uint16_t ECP_PORT = 8060;
// Each of the two time-outs is for one request; the second covers the whole
// request (connecting, sending and reading the answer).
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{2500};
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{2500};
inline constexpr std::size_t MAX_BODY_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_PROBES_IN_FLIGHT = 256;
// A network's prefix is clamped to this range for the scan.
inline constexpr unsigned SHORTEST_SCAN_PREFIX = 22;
inline constexpr unsigned LONGEST_SCAN_PREFIX = 30;
// The name of the developer channel that is ours.
inline constexpr std::string_view CHANNEL_NAME = "Quillmarsh";
// A registered TV's name is cut to this many characters.
inline constexpr std::size_t MAX_NAME_CHARS = 64;
inline constexpr std::string_view PLATFORM = "roku";

// One TV found; JSON {"ip", "name", "model", "hasChannel"}.
struct TvDevice {
  std::string ip;     // dotted decimal
  std::string name;   // the user's name for it, else its friendly name, else `ip`
  std::string model;  // empty when the TV reports none
  bool has_channel = false;
  bool operator==(const TvDevice&) const = default;
};

Json to_json(const TvDevice& tv);

// What a TV answered: the status and the body's bytes as sent.
struct Response {
  unsigned status = 0;
  std::string body;
};

// The HTTP client of one command call: plain HTTP/1.1 to port 8060 of an
// IPv4 address, with the time-outs above. Idle connections are kept per
// address (a probe's second request goes over its first's connection) and
// closed with the client. Its requests run on `executor()`, a strand, which
// serialises them (and the pool) on the I/O pool's threads.
class HttpClient {
 public:
  explicit HttpClient(boost::asio::any_io_executor executor);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const boost::asio::any_io_executor& executor() const { return executor_; }

  // GET `target`: the answer whatever its status, or none when the request
  // failed (refused, unreachable, timed out, not HTTP) or its body could not
  // be read whole within the limit.
  boost::asio::awaitable<std::optional<Response>> get(boost::asio::ip::address_v4 host, std::string target);
  // POST `target` with an empty body on a connection of its own: the status
  // once the answer's head is read (its body is not read), or none when the
  // request got no answer.
  boost::asio::awaitable<std::optional<unsigned>> post(boost::asio::ip::address_v4 host, std::string target);

  // Connections kept for reuse.
  std::size_t idle_connections() const;
  // Closes them; on `executor()`, as the end of a scan does.
  void close_idle();

 private:
  struct Pool;
  boost::asio::any_io_executor executor_;
  std::unique_ptr<Pool> pool_;
};

// A new client on a strand of the process's I/O pool.
std::shared_ptr<HttpClient> http_client();

// The addresses to probe: every host address of each network with its
// prefix clamped to 22..30, without the machine's own addresses, sorted
// and without duplicates.
std::vector<boost::asio::ip::address_v4> candidate_hosts(std::span<const PrivateNetwork> networks);

// The text of the first <tag>…</tag> (exact, no attributes) with white
// space trimmed and the five predefined entities decoded once; none when
// either tag is missing or the text is empty.
std::optional<std::string> xml_field(std::string_view body, std::string_view tag);

// True when the app with id="dev" in an apps list is named `CHANNEL_NAME`
// exactly (white space around the name trimmed, nothing decoded).
bool has_channel(std::string_view apps_body);

// Probes one address: its device-info and then its apps; none when the
// device-info request or its body fails.
boost::asio::awaitable<std::optional<TvDevice>> probe(HttpClient& client, boost::asio::ip::address_v4 host);

// Probes every candidate, at most `MAX_PROBES_IN_FLIGHT` at a time, and
// answers the TVs found sorted by their lower-cased names (stable, so equal
// names keep the order the probes finished in). Blocks the calling thread,
// which must not be one of the I/O pool; answers what was found so far
// (nothing) when the runtime stops first.
std::vector<TvDevice> find(const std::shared_ptr<HttpClient>& client,
                           std::vector<boost::asio::ip::address_v4> candidates);

// The outcome of a launch request.
enum class Launch { Ok, Unreachable, ControlOff, NoChannel, Failed };
Launch launch_outcome(std::optional<unsigned> status);

// "/launch/dev?host=…&port=…&token=…&id=…&name=…": token, host id and host
// name percent-encoded, the address and the port as they are.
std::string launch_target(std::string_view host_address, std::uint16_t port, std::string_view token,
                          std::string_view host_id, std::string_view host_name);

// The name a TV is registered under: white space trimmed at both ends, cut
// to its first 64 characters.
std::string device_name(std::string_view name);

}  // namespace qm::remote::tvs

namespace qm::remote {

// No arguments: the TVs on the machine's private networks (never fails).
commands::Outcome remote_tvs_find(commands::Call& call);
// "ip", "name": registers the TV as a paired device and launches the
// channel on it with a fresh token; null, or "remote_off",
// "tv_bad_address", "tv_other_network", "db_error", "tv_unreachable",
// "tv_control_off", "tv_no_channel", "tv_launch_failed".
commands::Outcome remote_tv_send(commands::Call& call);

}  // namespace qm::remote
