/*
 * Runs the loop that turns the game now playing into a lighting view. Each pass reads the
 * now-playing feed, computes the view off the coroutine's thread, offers it to the lighting feed
 * and sleeps. The pass logic takes its computation as a parameter, and the application's entry
 * point only binds the real one to it.
 */
#include "remote/lighting_bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "remote/now_playing.hpp"

namespace qm::remote::lighting {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::optional<std::uint32_t> steam_app_id(const std::optional<NowPlaying>& now_playing) {
  if (!now_playing || now_playing->source != "steam") return std::nullopt;
  return now_playing::parse_app_id(now_playing->id);
}

asio::awaitable<void> run_bridge_with(Compute compute, LightingFeed::Sender lighting,
                                      NowPlayingFeed::Receiver now_playing, ShutdownReceiver shutdown,
                                      std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The value is read under the feed's lock and let go at once.
    const auto app_id = now_playing.read([](const std::optional<NowPlaying>& v) { return steam_app_id(v); });
    std::optional<LightingSnapshot> view;
    try {
      // The lambda may refer to `compute` because this coroutine's frame owns it and stays
      // suspended here until the call returns.
      view = co_await runtime::on_blocking_pool(runtime::global(), [&compute, app_id] { return compute(app_id); });
    } catch (...) {
      view.reset();  // this publication is lost; the next pass tries again
    }
    if (view) lighting.send_if_changed(std::move(*view));
    timer.expires_after(pause);
    // Index 0 is the timer, 1 the shutdown channel. Shutdown is awaited only here, so a
    // computation under way is finished and published first. A 40 ms computation puts passes about
    // 540 ms apart.
    auto woke = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || shutdown.changed());
    if (woke.index() == 1) co_return;
  }
}

asio::awaitable<void> run_bridge(AppHandle& app, LightingFeed::Sender lighting, NowPlayingFeed::Receiver now_playing,
                                 ShutdownReceiver shutdown) {
  Compute compute = [&app](std::optional<std::uint32_t> app_id) { return compute_snapshot(app, app_id); };
  // Not a coroutine itself: the arguments move into the inner one's frame, while `app` stays a
  // reference and must outlive the task.
  return run_bridge_with(std::move(compute), std::move(lighting), std::move(now_playing), std::move(shutdown));
}

}  // namespace qm::remote::lighting
