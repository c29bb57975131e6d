#pragma once
// The server side of a running remote server: the context its tasks share,
// the accept loop with its admission rules, and the connection task.
//
// Admission: only peers on a local network (`is_local_peer`), and a bound
// on connections that have not reached a session yet, so that a flood of
// silent connections costs bounded memory and cannot keep a phone out for
// long: at most 64 of them at once, at most 16 from one address. A
// connection beyond that is closed at accept with nothing written.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "remote/identity.hpp"
#include "remote/owned.hpp"
#include "remote/pairing.hpp"
#include "remote/protocol.hpp"
#include "remote/service.hpp"
#include "remote/store.hpp"

namespace qm::remote {

inline constexpr std::size_t MAX_PRE_SESSION = 64;
inline constexpr std::size_t MAX_PRE_SESSION_PER_ADDRESS = 16;
// Each waiting step of a connection has this long.
inline constexpr std::chrono::seconds STEP_LIMIT{10};
// A request head is read this much at a time, and holds at most this much.
inline constexpr std::size_t HEAD_READ = 1024;
inline constexpr std::size_t MAX_HEAD = 8192;
// The largest client frame or message; a larger one ends the connection.
inline constexpr std::size_t MAX_CLIENT_MESSAGE = 64u << 10;
// Accept pauses this long after the system ran out of descriptors or memory.
inline constexpr std::chrono::milliseconds ACCEPT_PAUSE{100};

namespace server {

// Counts the connections that are not in a session yet.
class Admission {
 public:
  // A held place; giving it up (destruction or `release`) frees it.
  class Place {
   public:
    Place(Place&& o) noexcept : owner_(std::move(o.owner_)), address_(std::move(o.address_)) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    Place& operator=(Place&&) = delete;
    ~Place() { release(); }
    // The connection has reached its session (or ended): the place is free.
    void release();

   private:
    friend class Admission;
    Place(std::shared_ptr<Admission> o, std::string address) : owner_(std::move(o)), address_(std::move(address)) {}
    std::shared_ptr<Admission> owner_;
    std::string address_;
  };

  // A place for a connection from `address`; none when either limit is reached.
  static std::optional<Place> admit(const std::shared_ptr<Admission>& admission, const boost::asio::ip::address& peer);
  std::size_t held() const;

 private:
  mutable std::mutex m_;
  std::size_t total_ = 0;
  std::map<std::string, std::size_t> per_address_;
};

}  // namespace server

// What the accept loop and every connection of one server share; freed
// with the last of them.
struct ServerCtx {
  std::string host_id;
  std::string name;
  std::shared_ptr<boost::asio::ssl::context> tls;
  std::shared_ptr<PairStore> pair_store;
  // The executor of device commands (it holds the media command sender).
  std::shared_ptr<CommandHandler> command_handler;
  std::shared_ptr<PendingSlot> pending;
  std::function<MonotonicClock::time_point()> clock;
  std::function<std::int64_t()> unix_ms;
  ConnectionLimits limits;
  NowPlayingFeed::Receiver now_playing;
  LightingFeed::Receiver lighting;
  MediaFeed::Receiver media;
  MediaArtFeed::Receiver media_art;
  AchievementsFeed::Receiver achievements;
  DeviceEvents::Sender device_events;
  std::shared_ptr<std::atomic<std::size_t>> connected;
  ShutdownReceiver shutdown;
  Guarded<std::map<std::string, MonotonicClock::time_point>> last_seen;
  std::shared_ptr<server::Admission> admission = std::make_shared<server::Admission>();
  std::shared_ptr<Owned> owned;
  // The feeds whose producer is not started: their senders stay here, so
  // that the feeds keep their first values instead of closing.
  struct Idle {
    std::optional<NowPlayingFeed::Sender> now_playing;
    std::optional<LightingFeed::Sender> lighting;
    std::optional<MediaFeed::Sender> media;
    std::optional<MediaArtFeed::Sender> media_art;
    std::optional<AchievementsFeed::Sender> achievements;
  } idle;
};

// The TLS server configuration: TLS 1.2 and 1.3 only (set here, whatever
// the system's OpenSSL configuration says), no renegotiation, no client
// certificate asked for, the certificate alone as its chain. The TLS
// library's or the PEM reader's text on failure.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> tls_context(const ServerIdentity& identity,
                                                                                  const PrivateKeyDer& key);

namespace server {

// Accepts until the shutdown channel changes or closes, then closes the
// listener. A refused peer, or one beyond the admission limits, is closed
// at once; the others get a connection task each.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener, std::shared_ptr<ServerCtx> ctx);

// One connection: the TLS handshake, the request head, then one TV route's
// response or the WebSocket session (pair or hello first).
boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerCtx> ctx,
                                               Admission::Place place);

}  // namespace server

}  // namespace qm::remote
