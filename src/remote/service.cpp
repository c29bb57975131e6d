#include "remote/service.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <thread>

#include "core/runtime.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "remote/host.hpp"
#include "remote/host_label.hpp"
#include "remote/identity.hpp"
#include "remote/server.hpp"
#include "remote/store.hpp"
#include "settings/settings.hpp"

namespace qm::remote {

namespace asio = boost::asio;
using asio::ip::tcp;

// ---- the record ----

Remote::Remote(AppHandle& a, Options options, DeviceEvents::Sender events)
    : app(a),
      pending(std::make_shared<PendingSlot>()),
      device_events(std::move(events)),
      connected(std::make_shared<std::atomic<std::size_t>>(0)),
      options_(std::move(options)),
      owned_(std::make_shared<Owned>()) {
  if (!options_.mdns) options_.mdns = avahi_advertiser();
  if (!options_.clock) options_.clock = [] { return MonotonicClock::now(); };
  if (!options_.unix_ms)
    options_.unix_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
}

std::shared_ptr<Remote> Remote::create(AppHandle& app) { return create(app, Options{}); }

std::shared_ptr<Remote> Remote::create(AppHandle& app, Options options) {
  // The broadcast's first receiver goes at once: sessions subscribe from the sender.
  auto [events, first] = DeviceEvents::make(DEVICE_EVENTS_CAPACITY);
  { auto dropped = std::move(first); }
  return std::shared_ptr<Remote>(new Remote(app, std::move(options), std::move(events)));
}

Remote::~Remote() {
  exit();
  // What is left (a thread that outlived the bound) is joined by `owned_`
  // once the last task lets it go.
}

bool Remote::exit() {
  exiting_ = true;
  const auto until = std::chrono::steady_clock::now() + options_.exit_wait;
  // The slot is only ever tried. A start that holds it is told to stop and
  // not waited for; a short holder (a status read, a pairing start) is tried
  // again a few milliseconds later, within the exit's bound.
  for (;;) {
    if (auto guard = running.try_lock()) {
      auto& slot = **guard;
      if (slot.has_value()) {
        Running r = std::move(*slot);
        slot.reset();
        stop_running(std::move(r));
      }
      break;
    }
    std::shared_ptr<ShutdownSender> start_in_progress;
    if (auto s = starting_.lock()) start_in_progress = (*s)->lock();
    if (start_in_progress) {
      start_in_progress->send(true);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return owned_->wait_for(until - std::chrono::steady_clock::now());
}

void set_error(Remote& remote, std::optional<std::string> text) {
  auto g = remote.last_error.lock();
  if (!g) return;
  **g = std::move(text);
}

// ---- stop ----

void stop_running(Running running) {
  running.shutdown.send(true);
  if (running.advertiser) {
    running.advertiser->shutdown();
    if (running.owned)
      running.owned->retire(std::move(running.advertiser));
  }
  // The rest goes with `running`; the shutdown sender's end closes the channel.
}

// An established advertisement was lost: noted, and the server goes on
// without it. Runs on the blocking pool (the advertisement's own thread
// only posts it).
void on_advertisement_lost(const std::weak_ptr<Remote>& weak,
                           const std::shared_ptr<std::atomic<const Advertisement*>>& which, std::string text) {
  auto remote = weak.lock();
  if (!remote) return;
  auto guard = remote->running.lock();
  const Advertisement* lost_one = which->load();
  if (!guard->has_value() || !lost_one || (*guard)->advertiser.get() != lost_one) return;  // stopped, or a newer server
  auto lost = std::move((*guard)->advertiser);
  lost->shutdown();
  remote->owned()->retire(std::move(lost));
  error_log::record(ADVERTISEMENT_LOST, MODULE);
  set_error(*remote, std::string(ADVERTISEMENT_PREFIX) + text);
}

// ---- start ----

namespace {

std::string ports_text(std::string_view last_failure) {
  return fmt::format("ports {}\u2013{} are all in use: {}", FIRST_PORT, LAST_PORT, last_failure);
}

std::expected<tcp::acceptor, std::string> bind_first_free_port() {
  std::string last;
  for (std::uint32_t port = FIRST_PORT; port <= LAST_PORT; ++port) {
    boost::system::error_code ec;
    tcp::acceptor a(runtime::global().io());
    const tcp::endpoint where(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    a.open(where.protocol(), ec);
    // SO_REUSEADDR lets a restart bind while old connections linger in
    // TIME_WAIT; SO_REUSEPORT is never set, so no other program can share
    // the port.
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(where, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return a;
    last = ec.message();
  }
  return std::unexpected(ports_text(last));
}

std::string machine_name(AppHandle& app) {
  if (auto db = db::try_state(app)) {
    if (auto n = settings::machine_name(*db); n && n->has_value()) return std::move(**n);
  }
  return settings::default_machine_name();
}

template <class Awaitable>
void spawn_task(std::shared_ptr<Owned> owned, Awaitable task) {
  auto strand = asio::make_strand(runtime::global().io());
  asio::co_spawn(strand,
                 [owned, task = std::move(task)]() mutable -> asio::awaitable<void> {
                   auto running = Owned::enter(owned);
                   co_await std::move(task);
                 },
                 [](std::exception_ptr e) {
                   if (e) runtime::report_failure("remote", runtime::describe(e));
                 });
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> start(Remote& remote) {
  auto slot = co_await remote.running.async_lock();
  if (slot->has_value()) co_return std::expected<void, std::string>{};
  if (remote.exiting_) co_return std::unexpected(std::string("the application is ending"));
  remote.owned_->reap();

  // The shutdown channel first: exit reaches a start in progress through it.
  auto [shutdown_tx, shutdown_rx] = channel::Watch<bool>::make(false);
  auto shutdown = std::make_shared<ShutdownSender>(std::move(shutdown_tx));
  if (auto s = remote.starting_.lock()) **s = shutdown;

  const auto fail = [&](std::string text) -> std::expected<void, std::string> {
    if (auto s = remote.starting_.lock()) (*s)->reset();
    if (!remote.exiting_) {
      set_error(remote, text);
      error_log::record(START_FAILED, MODULE);
    }
    return std::unexpected(std::move(text));
  };
  const auto told_to_stop = [&] { return remote.exiting_ || shutdown_rx.has_changed(); };
  auto& rt = runtime::global();

  // 2. The identity, on the blocking pool.
  std::expected<ServerIdentity, std::string> identity = std::unexpected(std::string());
  try {
    identity = co_await runtime::on_blocking_pool(rt, [] { return load_or_create_identity(); });
  } catch (...) {
    co_return fail(runtime::describe(std::current_exception()));
  }
  if (!identity) co_return fail(identity.error());
  if (told_to_stop()) co_return fail("the application is ending");

  // 3. The first free port.
  auto listener = bind_first_free_port();
  if (!listener) co_return fail(listener.error());
  boost::system::error_code ec;
  const std::uint16_t port = listener->local_endpoint(ec).port();

  // 4. The name phones show.
  std::string name;
  try {
    name = co_await runtime::on_blocking_pool(rt, [&app = remote.app] { return machine_name(app); });
  } catch (...) {
    name = settings::default_machine_name();
  }

  // 5. The feeds and the media command channel.
  auto [now_playing_tx, now_playing_rx] = NowPlayingFeed::make(std::nullopt);
  auto [lighting_tx, lighting_rx] = LightingFeed::make(lighting::LightingSnapshot{});
  auto [media_tx, media_rx] = MediaFeed::make(std::nullopt);
  auto [media_art_tx, media_art_rx] = MediaArtFeed::make(std::nullopt);
  auto [achievements_tx, achievements_rx] = AchievementsFeed::make({});
  auto [commands_tx, commands_rx] = MediaCommands::make();

  ServerCtx::Idle idle;
  const Content& content = remote.options_.content;

  // 6. The media thread; a failure to start it is no failure of the start.
  if (content.media_reader) {
    auto inputs = std::make_shared<MediaThreadInputs>(
        MediaThreadInputs{std::move(commands_rx), std::move(media_tx), std::move(media_art_tx), shutdown_rx});
    (void)remote.owned_->start_thread("remote-media",
                                      [reader = content.media_reader, inputs] { reader(std::move(*inputs)); });
  } else {
    idle.media.emplace(std::move(media_tx));
    idle.media_art.emplace(std::move(media_art_tx));
  }

  // 7 and 8. The key and the TLS configuration.
  auto key = parse_private_key_pem(identity->key_pem);
  if (!key) co_return fail(key.error());
  auto tls = tls_context(*identity, *key);
  if (!tls) co_return fail(tls.error());

  // 10 (the producers' part). The feed tasks; a feed without its producer
  // keeps its sender in the context.
  AppHandle& app = remote.app;
  std::vector<asio::awaitable<void>> producers;
  if (content.now_playing)
    producers.push_back(content.now_playing(app, std::move(now_playing_tx), shutdown_rx));
  else
    idle.now_playing.emplace(std::move(now_playing_tx));
  if (content.achievements)
    producers.push_back(content.achievements(app, std::move(achievements_tx), now_playing_rx, shutdown_rx));
  else
    idle.achievements.emplace(std::move(achievements_tx));
  if (content.lighting_bridge)
    producers.push_back(content.lighting_bridge(app, std::move(lighting_tx), now_playing_rx, shutdown_rx));
  else
    idle.lighting.emplace(std::move(lighting_tx));

  // 9. The shared context.
  auto ctx = std::shared_ptr<ServerCtx>(new ServerCtx{
      .host_id = identity->host_id,
      .name = name,
      .tls = std::move(*tls),
      .pair_store = std::make_shared<host::AppPairStore>(remote.app),
      .command_handler = std::make_shared<host::AppCommandHandler>(remote.app, std::move(commands_tx)),
      .pending = remote.pending,
      .clock = remote.options_.clock,
      .unix_ms = remote.options_.unix_ms,
      .limits = remote.options_.limits,
      .now_playing = now_playing_rx,
      .lighting = lighting_rx,
      .media = media_rx,
      .media_art = media_art_rx,
      .achievements = achievements_rx,
      .device_events = remote.device_events,
      .connected = remote.connected,
      .shutdown = shutdown_rx,
      .last_seen = {},
      .admission = std::make_shared<server::Admission>(),
      .owned = remote.owned_,
      .idle = std::move(idle),
  });

  // 10. The accept loop first, then the feed tasks.
  spawn_task(remote.owned_, server::accept_loop(std::move(*listener), ctx));
  for (auto& p : producers) spawn_task(remote.owned_, std::move(p));
  ctx.reset();  // the tasks hold it now

  // 11. The mDNS advertisement; its failure is no failure of the start.
  MdnsService service{name, host_label(settings::default_machine_name()), port, {{"id", identity->host_id}, {"v", "1"}}};
  std::weak_ptr<Remote> weak = remote.weak_from_this();
  // Which advertisement a loss is about: known once it is registered, and
  // read by the loss's job only after it took the running slot.
  auto which = std::make_shared<std::atomic<const Advertisement*>>(nullptr);
  auto advertised = co_await runtime::on_blocking_pool(rt, [&] {
    // An advertisement still being withdrawn would collide with the new one.
    remote.owned_->wait_retired_for(std::chrono::seconds(1));
    return remote.options_.mdns->advertise(service, [weak, which](std::string text) {
      runtime::global().spawn_blocking([weak, which, text = std::move(text)]() mutable {
        on_advertisement_lost(weak, which, std::move(text));
      });
    });
  });
  std::unique_ptr<Advertisement> advertiser;
  if (advertised) {
    advertiser = std::move(*advertised);
    which->store(advertiser.get());
    set_error(remote, std::nullopt);
  } else {
    set_error(remote, std::string(ADVERTISEMENT_PREFIX) + advertised.error());
  }

  // 12. Running. Exit can no longer reach the shutdown channel through
  // `starting_` from here on; it has set `exiting_` before it looked.
  if (auto s = remote.starting_.lock()) (*s)->reset();
  Running r{identity->host_id, name, identity->fingerprint, std::move(advertiser), std::move(*shutdown), port,
            remote.owned_};
  if (told_to_stop()) {
    stop_running(std::move(r));
    co_return std::unexpected(std::string("the application is ending"));
  }
  *slot = std::move(r);
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> start_blocking(Remote& remote) {
  auto done = asio::co_spawn(runtime::global().io(), start(remote), asio::use_future);
  return done.get();
}

asio::awaitable<void> start_at_launch(AppHandle& app) {
  auto remote = try_state(app);
  if (!remote) co_return;
  (void)co_await start(*remote);
}

// ---- setup and exit ----

void manage(AppHandle& app) { manage(app, Remote::Options{}); }

void manage(AppHandle& app, Remote::Options options) { app.manage(Remote::create(app, std::move(options))); }

void on_exit(AppHandle& app) {
  if (auto remote = try_state(app)) remote->exit();
}

void start_if_enabled(AppHandle& app) {
  auto db = db::try_state(app);
  if (!db || !settings::read_bool(*db, "remote_enabled", false).value_or(false)) return;
  asio::co_spawn(runtime::global().io(), start_at_launch(app), [](std::exception_ptr e) {
    if (e) runtime::report_failure("remote", runtime::describe(e));
  });
}

}  // namespace qm::remote
