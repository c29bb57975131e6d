// The advertisement through the system's avahi-daemon. Everything Avahi
// calls back runs on the threaded poll's thread; before that thread starts
// and after it stopped, this object calls Avahi from its owner's thread.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

#include "core/ascii.hpp"
#include "platform/net.hpp"
#include "remote/mdns.hpp"

namespace qm::remote {

namespace {

// The service type as Avahi takes it: without the domain.
constexpr const char* AVAHI_SERVICE_TYPE = "_quillmarsh._tcp";
// Address changes come in bursts (an interface going up adds several);
// they are applied once the burst has settled.
constexpr int ADDRESS_SETTLE_MS = 250;

// One published host address: the interface index and the address text.
using HostAddress = std::pair<int, std::string>;

std::set<HostAddress> current_host_addresses() {
  std::set<HostAddress> out;
  const auto list = platform::interface_addresses();
  if (!list) return out;
  for (const auto& a : *list) {
    if (a.loopback || a.address.is_loopback() || a.address.is_unspecified()) continue;
    std::string text = a.address.is_v6() ? a.address.to_v6().to_string() : a.address.to_v4().to_string();
    // Avahi wants the bare address; the interface carries the scope.
    if (auto pct = text.find('%'); pct != std::string::npos) text.resize(pct);
    out.emplace(static_cast<int>(a.index), std::move(text));
  }
  return out;
}

class AvahiAdvertisement final : public Advertisement {
 public:
  AvahiAdvertisement(MdnsService service, OnAdvertisementLost on_lost)
      : service_(std::move(service)), on_lost_(std::move(on_lost)) {}

  ~AvahiAdvertisement() override { close(); }

  // Registers and waits for the outcome; the error text when it failed.
  std::optional<std::string> open(std::chrono::milliseconds wait) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return std::string("could not create the mDNS event loop");
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &client_callback, this, &error);
    if (!client_) return std::string(avahi_strerror(error));

    const char* daemon_host = avahi_client_get_host_name(client_);
    own_host_ = !(daemon_host && ascii::iequals(daemon_host, service_.host_label));
    if (own_host_) {
      host_fqdn_ = service_.host_label + ".local";
      if (auto e = watch_addresses()) return e;
    }
    prepared_ = true;
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) register_services();
    if (avahi_threaded_poll_start(poll_) < 0) return std::string("could not start the mDNS event loop");
    started_ = true;

    std::unique_lock l(m_);
    if (!cv_.wait_for(l, wait, [&] { return outcome_ != Outcome::Pending; })) {
      outcome_ = Outcome::Failed;  // later callbacks report nothing
      return std::string(avahi_strerror(AVAHI_ERR_TIMEOUT));
    }
    if (outcome_ == Outcome::Failed) return error_;
    return std::nullopt;
  }

  void shutdown() override {
    if (!started_ || shutdown_requested_.exchange(true)) return;
    // Withdraw and end inside the poll's own thread, so that nobody waits here.
    avahi_threaded_poll_lock(poll_);
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    timeval now{};
    api->timeout_new(api, avahi_elapse_time(&now, 0, 0), &teardown_callback, this);
    avahi_threaded_poll_unlock(poll_);
  }

  bool ended() const override { return !started_ || ended_.load(); }

 private:
  enum class Outcome { Pending, Established, Failed };

  // ---- on the poll's thread (or before it started) ----

  static void client_callback(AvahiClient* c, AvahiClientState state, void* self) {
    static_cast<AvahiAdvertisement*>(self)->on_client(c, state);
  }
  static void group_callback(AvahiEntryGroup*, AvahiEntryGroupState state, void* self) {
    static_cast<AvahiAdvertisement*>(self)->on_group(state);
  }
  static void teardown_callback(AvahiTimeout* t, void* self) {
    auto* a = static_cast<AvahiAdvertisement*>(self);
    avahi_threaded_poll_get(a->poll_)->timeout_free(t);
    a->teardown();
    avahi_threaded_poll_quit(a->poll_);
    a->ended_ = true;
  }
  static void netlink_callback(AvahiWatch*, int fd, AvahiWatchEvent, void* self) {
    auto* a = static_cast<AvahiAdvertisement*>(self);
    char buf[8192];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    const AvahiPoll* api = avahi_threaded_poll_get(a->poll_);
    timeval when{};
    avahi_elapse_time(&when, ADDRESS_SETTLE_MS, 0);
    if (a->settle_)
      api->timeout_update(a->settle_, &when);
    else
      a->settle_ = api->timeout_new(api, &when, &settle_callback, a);
  }
  static void settle_callback(AvahiTimeout* t, void* self) {
    auto* a = static_cast<AvahiAdvertisement*>(self);
    avahi_threaded_poll_get(a->poll_)->timeout_update(t, nullptr);  // disarmed until the next change
    if (a->group_ && current_host_addresses() != a->published_) a->renew();
  }

  void on_client(AvahiClient* c, AvahiClientState state) {
    if (!client_) client_ = c;  // the first call comes from inside avahi_client_new
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        if (prepared_ && (!group_ || reregister_)) register_services();
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon renames or re-registers its host: our records go with
        // it and are added again once it runs.
        if (group_) {
          avahi_entry_group_reset(group_);
          reregister_ = true;
        }
        break;
      case AVAHI_CLIENT_FAILURE:
        fail(avahi_strerror(avahi_client_errno(c)));
        break;
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  void on_group(AvahiEntryGroupState state) {
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED: {
        std::lock_guard l(m_);
        if (outcome_ == Outcome::Pending) outcome_ = Outcome::Established;
        cv_.notify_all();
        break;
      }
      case AVAHI_ENTRY_GROUP_COLLISION:
        fail(avahi_strerror(AVAHI_ERR_COLLISION));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        fail(avahi_strerror(avahi_client_errno(client_)));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }

  // Before the outcome: the registration failed. After it: the service is lost.
  void fail(std::string text) {
    bool lost = false;
    {
      std::lock_guard l(m_);
      if (outcome_ == Outcome::Pending) {
        outcome_ = Outcome::Failed;
        error_ = std::move(text);
      } else if (outcome_ == Outcome::Established && !lost_reported_ && !shutdown_requested_) {
        lost_reported_ = true;
        lost = true;
      }
      cv_.notify_all();
    }
    if (lost && on_lost_) on_lost_(std::move(text));
  }

  void register_services() {
    reregister_ = false;
    if (!group_) group_ = avahi_entry_group_new(client_, &group_callback, this);
    if (!group_) return fail(avahi_strerror(avahi_client_errno(client_)));
    if (auto e = add_records()) return fail(*e);
    if (avahi_entry_group_commit(group_) < 0) return fail(avahi_strerror(avahi_client_errno(client_)));
  }

  // The machine's addresses changed: publish the new set.
  void renew() {
    avahi_entry_group_reset(group_);
    if (auto e = add_records()) return fail(*e);
    if (avahi_entry_group_commit(group_) < 0) return fail(avahi_strerror(avahi_client_errno(client_)));
  }

  std::optional<std::string> add_records() {
    if (own_host_) {
      published_ = current_host_addresses();
      for (const auto& [index, text] : published_) {
        AvahiAddress address;
        if (!avahi_address_parse(text.c_str(), AVAHI_PROTO_UNSPEC, &address)) continue;
        // An address the daemon does not serve (an interface it ignores, IPv6
        // when it runs without) is left out; the others still name the host.
        (void)avahi_entry_group_add_address(group_, index > 0 ? index : AVAHI_IF_UNSPEC, address.proto,
                                            AVAHI_PUBLISH_NO_REVERSE, host_fqdn_.c_str(), &address);
      }
    }
    // Avahi's list puts the newest item first and sends the list from its
    // end: added in order, the properties go out in order.
    AvahiStringList* txt = nullptr;
    for (const auto& [k, v] : service_.txt) txt = avahi_string_list_add_pair(txt, k.c_str(), v.c_str());
    const int r = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), service_.instance.c_str(),
        AVAHI_SERVICE_TYPE, nullptr, own_host_ ? host_fqdn_.c_str() : nullptr, service_.port, txt);
    avahi_string_list_free(txt);
    if (r < 0) return std::string(avahi_strerror(r));
    return std::nullopt;
  }

  // Address changes arrive on a netlink socket watched by the poll.
  std::optional<std::string> watch_addresses() {
    netlink_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (netlink_ < 0) return std::string("cannot watch the network addresses");
    sockaddr_nl where{};
    where.nl_family = AF_NETLINK;
    where.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(netlink_, reinterpret_cast<sockaddr*>(&where), sizeof where) < 0)
      return std::string("cannot watch the network addresses");
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    watch_ = api->watch_new(api, netlink_, AVAHI_WATCH_IN, &netlink_callback, this);
    if (!watch_) return std::string("cannot watch the network addresses");
    return std::nullopt;
  }

  // Frees what talks to the daemon (withdrawing the service).
  void teardown() {
    const AvahiPoll* api = poll_ ? avahi_threaded_poll_get(poll_) : nullptr;
    if (settle_ && api) api->timeout_free(settle_);
    settle_ = nullptr;
    if (watch_ && api) api->watch_free(watch_);
    watch_ = nullptr;
    if (client_) avahi_client_free(client_);  // frees the entry group too
    client_ = nullptr;
    group_ = nullptr;
  }

  // ---- on the owner's thread ----

  void close() {
    if (poll_ && started_) avahi_threaded_poll_stop(poll_);  // joins the thread
    teardown();
    if (poll_) avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    if (netlink_ >= 0) ::close(netlink_);
    netlink_ = -1;
    ended_ = true;
  }

  const MdnsService service_;
  const OnAdvertisementLost on_lost_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  AvahiWatch* watch_ = nullptr;
  AvahiTimeout* settle_ = nullptr;
  int netlink_ = -1;
  bool own_host_ = false;  // the service names a host of its own, "<label>.local"
  std::string host_fqdn_;
  std::set<HostAddress> published_;
  bool reregister_ = false;
  bool prepared_ = false;  // the host is decided: the records can be added
  bool started_ = false;
  std::atomic<bool> shutdown_requested_{false};
  std::atomic<bool> ended_{false};

  std::mutex m_;
  std::condition_variable cv_;
  Outcome outcome_ = Outcome::Pending;
  std::string error_;
  bool lost_reported_ = false;
};

class AvahiAdvertiser final : public MdnsAdvertiser {
 public:
  explicit AvahiAdvertiser(std::chrono::milliseconds wait) : wait_(wait) {}
  std::expected<std::unique_ptr<Advertisement>, std::string> advertise(const MdnsService& service,
                                                                       OnAdvertisementLost on_lost) override {
    auto a = std::make_unique<AvahiAdvertisement>(service, std::move(on_lost));
    if (auto error = a->open(wait_)) return std::unexpected(std::move(*error));  // `a` goes with everything it made
    return std::unique_ptr<Advertisement>(std::move(a));
  }

 private:
  std::chrono::milliseconds wait_;
};

}  // namespace

std::shared_ptr<MdnsAdvertiser> avahi_advertiser(std::chrono::milliseconds outcome_wait) {
  return std::make_shared<AvahiAdvertiser>(outcome_wait);
}

}  // namespace qm::remote
